// Console result codes: the outcome of a slot operation, kept in the result
// field of a SlotRequest (slotrequest.h) and turned into text by the result
// reporter. 0 and 1 are success (done; started, the outcome shows in the
// slot's status); the negative codes say why an operation was refused or
// failed. Codes the views set as their own results (-1 an unknown slot on a
// server, -2, -3) share the family.
#pragma once

#include <cstdint>

inline constexpr int32_t kConsoleInProgress = 1;        // "remote operation is in progress."
inline constexpr int32_t kConsoleDone = 0;              // "done."
inline constexpr int32_t kConsoleUnknownSlot = -1;      // a view's slot could not be read
inline constexpr int32_t kConsoleBadServer = -2;        // server letter out of range
inline constexpr int32_t kConsoleNoServer = -3;         // no such server present
inline constexpr int32_t kConsoleBadSlot = -4;          // "invalid drive name."
inline constexpr int32_t kConsoleSystemNotReady = -5;   // "system not ready."
inline constexpr int32_t kConsoleNotReady = -6;         // "file server not ready."
inline constexpr int32_t kConsoleSlotEmpty = -7;        // "drive empty."
inline constexpr int32_t kConsoleSlotBlank = -8;        // "drive blank."
inline constexpr int32_t kConsoleNotStreamer = -9;      // a disk where a streamer is needed
inline constexpr int32_t kConsoleNotDisk = -10;         // a streamer where a disk is needed
inline constexpr int32_t kConsoleUnknownKind = -11;     // unknown module kind
inline constexpr int32_t kConsoleDuplicateName = -12;   // "duplicate disk name."
inline constexpr int32_t kConsoleSystemFirst = -13;     // the System disk must be online first
inline constexpr int32_t kConsoleSlotStopped = -14;     // "drive stopped."
inline constexpr int32_t kConsoleRootNotLinked = -15;   // done, the System root entry not updated
inline constexpr int32_t kConsoleSaFailed = -16;        // detail and status copy say why
inline constexpr int32_t kConsoleAlreadyOffline = -17;  // "already offline."
inline constexpr int32_t kConsoleOthersFirst = -18;     // the other disks must go offline first
inline constexpr int32_t kConsoleStreamerEmpty = -19;   // the tape holds no header
inline constexpr int32_t kConsoleDiagnosticTape = -20;
inline constexpr int32_t kConsoleInstallationTape = -21;
inline constexpr int32_t kConsoleUpdateTape = -22;
inline constexpr int32_t kConsoleCartridgeError = -23;  // the tape could not be positioned
inline constexpr int32_t kConsoleNotBackupTape = -24;
inline constexpr int32_t kConsoleNotFirstTape = -25;
inline constexpr int32_t kConsoleNotOffline = -26;   // the disk must be offline
inline constexpr int32_t kConsoleAllOffline = -27;   // all disks offline to erase "System"
inline constexpr int32_t kConsoleNumberRange = -28;  // volume number out of range
inline constexpr int32_t kConsoleNumberTaken = -29;  // volume number not unique
inline constexpr int32_t kConsoleNameTaken = -30;    // volume name not unique
inline constexpr int32_t kConsoleShareRange = -31;   // descriptor share out of range
inline constexpr int32_t kConsoleTapeAtEnd = -32;    // at end of data or erased
inline constexpr int32_t kConsoleNothingToContinue = -33;
inline constexpr int32_t kConsoleStreamerNotPrimary = -34;
inline constexpr int32_t kConsoleSpawnFailed = -35;
inline constexpr int32_t kConsoleNoUsableTape = -36;
inline constexpr int32_t kConsoleNoSystemDisk = -37;
inline constexpr int32_t kConsoleTapeBusy = -38;  // (in the detail) the streamer is in use
inline constexpr int32_t kConsoleWrongTapeType = -39;
inline constexpr int32_t kConsoleOldTape = -40;
inline constexpr int32_t kConsoleStreamerOpenFailed = -41;
inline constexpr int32_t kConsoleTapeEraseFailed = -42;
inline constexpr int32_t kConsoleRewindFailed = -43;
inline constexpr int32_t kConsoleHeaderWriteFailed = -44;
inline constexpr int32_t kConsoleTapeWriteFailed = -45;
inline constexpr int32_t kConsoleFilesLost = -46;
inline constexpr int32_t kConsoleNotLocal = -47;     // the slot is not on this server
inline constexpr int32_t kConsoleBlockUnread = -48;  // the block could not be read
inline constexpr int32_t kConsoleSystemKeepsName = -49;
inline constexpr int32_t kConsoleSystemByErase = -50;  // "System" is given only by erase
inline constexpr int32_t kConsoleNotErased = -51;
inline constexpr int32_t kConsoleBusy = -52;  // the disk or streamer is busy
inline constexpr int32_t kConsoleIdle = -53;  // the streamer is idle
inline constexpr int32_t kConsoleFileOpenFailed = -54;
inline constexpr int32_t kConsoleFileReadFailed = -55;
inline constexpr int32_t kConsoleFileWriteFailed = -56;
inline constexpr int32_t kConsoleFilesNotDone = -57;  // files not written or not restored
