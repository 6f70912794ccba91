// Software imports from a file server: the disk-service client library's
// part of a node's automatic software update. A node keeps its programs in
// the folders of its installation; the realm's file server keeps the newer
// copies in a folder of its System disk ("System|Overlays|nt"). These calls
// compare the two and copy what is newer.
//
// Results (the import family): 0 nothing to do (or done); 9000 no memory;
// 9001 the installation folder (ZORLO_DIR) is not known; 9002 not a
// directory; 9003 not a flat file; 9004 not found; 9005 read-only (no right
// to write); 9006 in use; 9007 any other failure (the code out holds the
// underlying status); 9008 imported; 9009 the file service does not answer
// (try later); 9011 not enough disk space. Where a call has a name out, it
// receives the path the result is about.
//
// Thread safe: the folder FtImportInit mapped is one value of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/sysarea/assetinfo.h"

inline constexpr int32_t kFtOk = 0;
inline constexpr int32_t kFtNoMemory = 9000;
inline constexpr int32_t kFtNoInstallDir = 9001;
inline constexpr int32_t kFtNotDirectory = 9002;
inline constexpr int32_t kFtNotFlatFile = 9003;
inline constexpr int32_t kFtNotFound = 9004;
inline constexpr int32_t kFtReadOnly = 9005;
inline constexpr int32_t kFtInUse = 9006;
inline constexpr int32_t kFtFailed = 9007;
inline constexpr int32_t kFtImported = 9008;
inline constexpr int32_t kFtBusy = 9009;
inline constexpr int32_t kFtDiskFull = 9011;

// Room for the paths a name out receives.
inline constexpr size_t kFtNameBytes = 481;

// Checks that the installation folder (GetTvPath) and its UPDATE folder
// exist as folders this program may write: 0, or 9001 (no installation
// folder), 9004 (missing), 9002 (not a folder), 9005 (not writable), with
// `name` (may be null, `nameBytes` its room) the folder concerned and *code
// (may be null) the host's error number.
int32_t FtInit(char* name, size_t nameBytes, int32_t* code);

// Maps `folder` (a '|' path from the system root, CoreGetSysRootFileId) on
// the root's file service and keeps it for FtImportFile: 0; 9004 when it is
// not there; 9002 when it is no container; 9009 while the file service does
// not answer (or no root is known yet); 9007 for other failures (*code the
// file service's status).
int32_t FtImportInit(const char* folder, int32_t* code);

// Imports the file `record.name` of the mapped folder when the server's copy
// is newer than `destination` (its modification date against the local
// file's time; a missing local file is older): it is copied to `target`
// (the destination itself, or a file of the update folder when the
// destination cannot be replaced while the system runs).
// - 0 when the folder holds no such file or its copy is not newer;
// - 9008 after the copy: the bytes are written to a temporary file beside
//   the target, made durable and renamed into its place, so the target is
//   never a half-written program; the copy keeps the mode of the file it
//   replaces, a new file in the EXE folder is made executable (others are
//   readable by all, writable by the owner), and its time is set to the
//   server's date, so that a second check of the same destination imports
//   nothing;
// - 9009 while the file service does not answer; 9004 when the target's
//   folder is missing; 9003 when the server's entry is a container; 9005,
//   9006, 9011 and 9000 for the local failures they name (`name` the
//   target); 9007 for other failures (*code the status).
// FtImportInit must have mapped the folder (else 9007).
int32_t FtImportFile(const AssetFileRecord& record, const std::string& destination,
                     const std::string& target, char* name, size_t nameBytes, int32_t* code);
