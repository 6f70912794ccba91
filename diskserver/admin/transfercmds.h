// The FS console's transfer commands: BACKUP (id 2) of a disk to a streamer
// or a host file and RESTORE (id 31) from either onto a disk, with their
// switches, confirmations and the report of the request's outcome; and what
// the listing and image commands share with them: the scope switches, the
// host-file half of a request, the search for a tape volume header and the
// report of an outcome.
//
// Host files are names in the backup folder (backuppath.h). A command checks
// a name with the operations' own check before it asks anything or sends
// anything, refuses one that would leave the folder with the reporter's -54
// ("unable to open file"), and shows the host path the operation will use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diskserver/admin/transferrequest.h"

struct FsConsoleContext;

// BACKUP source destination [/f] [/i[:d|:w|:days]] [/d:name] [/l:name] [/s]
// and RESTORE source destination [/c] [/t] [/s] [/d:name] [/l:name]. 1.
int32_t ConsoleBackupCommand(FsConsoleContext* context);
int32_t ConsoleRestoreCommand(FsConsoleContext* context);

// A request of the command's console: both halves and the request name it;
// flags 0, a new backup (start 1), one week, no scope.
TransferRequest ConsoleTransferRequest(FsConsoleContext* context);

// The longest scope: the body of an SA request carries 200 characters of
// path (and its end), and a scope cut to fit would name another subtree.
inline constexpr size_t kConsoleScopeChars = 199;

// The scope switch (`text` follows the switch letter; ':' characters at its
// start are skipped). Only while the request has no scope yet: the scope is
// `prefix` and the text, or the text alone when it begins with the prefix
// (compared case-sensitively); then `bit` is set in the flags when the
// scope is not empty. False, with the scope left empty, when it would be
// longer than kConsoleScopeChars.
bool ConsoleScopeSwitch(const char* text, const char* prefix, TransferRequest& t, uint32_t bit);

// What reading a command's switches refused.
enum class SwitchRefusal {
    kNone,
    kScopeTooLong,  // a scope switch beyond kConsoleScopeChars
    kDaysTooLarge,  // a number of days that does not fit 32 bits
};

// The switches of BACKUP (on a request whose flags are the default 0x2)
// and of RESTORE, each by its first character in either case; switches of
// other letters are skipped. The first refusal ends the reading.
SwitchRefusal ConsoleBackupSwitches(const std::vector<const char*>& switches, TransferRequest& t);
SwitchRefusal ConsoleRestoreSwitches(const std::vector<const char*>& switches, TransferRequest& t);

// The line that says why (nothing for kNone).
void ConsolePrintRefusal(FsConsoleContext* context, SwitchRefusal refusal);

// The half `half` names the host file `text` (kind 6, slot A1): true with
// *hostPath where the operation will find it. False when the name is
// refused (BackupHostPath): the half then carries -54 with the host's
// "permission denied", and the refusal is reported with the typed name.
bool ConsoleHostFile(SlotRequest& half, const char* text, std::string* hostPath);

// The disk half of RESTORE and of the backup listing: the slot or the disk
// that `text` names. False after the range message ("Destination should be
// disk name or pod name in the range from A1 to" the last slot).
bool ConsoleTransferDestination(FsConsoleContext* context, SlotRequest& half, const char* text);

// The report of one half: the result reporter, with the host file's name
// for a half that names one.
void ConsoleReportHalf(const SlotRequest& half);

// The outcome of an operation on the request: -1 reports the source, -2
// the destination, any other negative value is printed with
// `errorFormat` (one %d). True for an outcome of 0 or above.
bool ConsoleReportOutcome(const TransferRequest& t, const char* errorFormat);

// The search for the next tape volume header of the request's streamer at
// its tape position: `reader` reads it into the request's tape header text.
// A header found is shown and `question` asked.
inline constexpr int32_t kHeaderAccepted = 0;
inline constexpr int32_t kHeaderDeclined = 1;
inline constexpr int32_t kHeaderUnread = 2;  // the read failed; its report was printed
using TapeHeaderReader = void (*)(SlotRequest& request);
int32_t ConsoleFindTapeHeader(SlotRequest& request, const char* question, TapeHeaderReader reader);
