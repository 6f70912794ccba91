// Core's result codes: 0 is success, every failure of Core's own operations
// and of the network library's system-area, table and Core calls is one of
// these positive codes. The one place the family is named.
#pragma once

#include <cstdint>

inline constexpr int32_t kCoreOk = 0;
inline constexpr int32_t kCoreFailed = 8000;          // internal error; not attached; lock time-out
inline constexpr int32_t kCoreNoMemory = 8001;        // memory exhausted
inline constexpr int32_t kCoreNotFound = 8002;        // service (or asset) not found
inline constexpr int32_t kCoreAlreadyRunning = 8004;  // the system area's creator still lives
inline constexpr int32_t kCoreBadArg = 8007;          // command-line usage error, bad argument
inline constexpr int32_t kCoreCloseFailed = 8008;     // a file could not be closed
inline constexpr int32_t kCoreFileNotFound = 8010;    // file or directory not found
inline constexpr int32_t kCoreNotDirectory = 8011;
inline constexpr int32_t kCoreNotFlatFile = 8012;
inline constexpr int32_t kCoreMkdirFailed = 8013;   // a directory could not be created
inline constexpr int32_t kCoreCreateFailed = 8014;  // a file could not be created
inline constexpr int32_t kCoreReadFailed = 8015;    // a file could not be read or is not valid
inline constexpr int32_t kCoreWriteFailed = 8016;
inline constexpr int32_t kCoreAccessDenied = 8017;
inline constexpr int32_t kCoreReadOnly = 8018;
inline constexpr int32_t kCoreInUse = 8019;
inline constexpr int32_t kCoreDeleteFailed = 8020;
inline constexpr int32_t kCoreFsTrouble = 8021;       // trouble communicating with the file service
inline constexpr int32_t kCoreEnvUndefined = 8022;    // environment variable not defined
inline constexpr int32_t kCoreEnvEmpty = 8023;        // environment variable empty
inline constexpr int32_t kCoreEndOfFile = 8024;       // end of file (configuration reader only)
inline constexpr int32_t kCoreBadValue = 8027;        // bad value in the configuration
inline constexpr int32_t kCoreIllegalKeyword = 8028;  // keyword not allowed in the section
inline constexpr int32_t kCoreBadFormat = 8029;       // incorrect format
inline constexpr int32_t kCoreStartFailed = 8031;     // a service could not be started
inline constexpr int32_t kCoreImported = 8032;        // software was imported (callers make it 0)
inline constexpr int32_t kCoreUpdateFailed = 8033;     // a service's software could not be updated
inline constexpr int32_t kCoreNoExecutable = 8034;    // no executable for a service
inline constexpr int32_t kCoreSvcRunning = 8035;      // runs already, or the start does not apply
inline constexpr int32_t kCoreKdatError = 8036;
inline constexpr int32_t kCoreStopFailed = 8037;      // a service could not be stopped
inline constexpr int32_t kCoreTableFull = 8038;       // too many services on the node
inline constexpr int32_t kCoreIdTaken = 8039;         // service id taken
inline constexpr int32_t kCoreNameTaken = 8040;       // service name taken
inline constexpr int32_t kCoreNotInFormat = 8041;     // file not in the expected format
inline constexpr int32_t kCoreNoAssetManager = 8042;  // the asset manager cannot be reached
inline constexpr int32_t kCoreDiskFull = 8043;        // not enough disk space
inline constexpr int32_t kCoreRealmLookup = 8044;     // a realm name could not be resolved
inline constexpr int32_t kCoreRestartUpdate = 8048;   // restart for a software update (exit 20004)

// Core's exit codes as its parent reads them.
inline constexpr int32_t kCoreExitStop = 20003;
inline constexpr int32_t kCoreExitRestart = 20004;
