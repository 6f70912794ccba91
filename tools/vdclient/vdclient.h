// vdclient's modules: the command line and its table (vdclient_main.cpp),
// the connection, messages, paths and entries shared by the commands
// (vdclient_common.cpp), the file and folder commands (vdclient_tree.cpp),
// put and get (vdclient_transfer.cpp), the 911 log (vdclient_911.cpp), and
// the transfers between two servers (vdclient_servers.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vove/vove.h"

// Exit codes: done, failed (the reason on standard error), misused; a put or
// get stopped by a signal ends as a shell reports that signal (StoppedExit).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Ctrl-C, SIGTERM and SIGHUP during a put or a get: CatchStops makes the
// signals only set a flag, which the transfer loops look at between their
// calls, so that a transfer removes what it made before vdclient ends.
void CatchStops();
bool Stopped();
// 128 and the number of the signal that stopped the command (130 for
// Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
int StoppedExit();

// What the global options chose and what the connection found.
struct Client {
    bool serverGiven = false;
    TvNetAddr server;      // the file service of --server
    FileId root = 0;       // --root, else the realm's root once connected
    std::string user;      // --user, else empty
    std::u16string realm;  // the realm's name from the root's record, if any
};

// A command's arguments after its name.
using Args = std::vector<std::string>;

// One command of the table: its name, its arguments as --help shows them,
// the lines that explain it, and the function that runs it.
struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    int (*run)(Client& client, const Args& args);
};

// Prints the command's usage to standard error: kExitUsage.
int CommandUsage(const char* name);

// Sets the user and finds the root: true, or false after printing why (the
// no-node hint when nothing answers).
bool Connect(Client& client);

// Messages on standard error, in the form "vdclient: <what> '<path>': <reason>".
// Both give kExitFailed. Fail words the status and adds the no-node hint to
// kFsNoAnswer.
int Fail(const char* what, const std::string& path, int32_t status);
int Refuse(const char* what, const std::string& path, const std::string& reason);
// The hint for a node that does not answer.
void NoNodeHint(const Client& client);

// The host error text of errno value `error`.
std::string HostError(int error);

// Paths join names with '|'. CheckPath refuses (with the reason printed) a
// path with a name that the 16-bit name field cannot hold: not UTF-8, a
// character beyond U+FFFF, or more than 80 units; or a path of more than 480.
bool CheckPath(const char* what, const std::string& path);
bool CheckName(const char* what, const std::string& path, const std::string& name);
// "a|b|c" into "a|b" and "c".
void SplitLast(const std::string& path, std::string* container, std::string* name);
std::string JoinPath(const std::string& container, const std::string& name);
// The file id of `path` below the root (the root itself for ""), or a status.
int32_t MapPath(const Client& client, const std::string& path);
// The same, with the file's status in *st.
int32_t StatPath(const Client& client, const std::string& path, FileStatus* st);

// A command's arguments of one path and an optional flag (`flag` or
// `longFlag`): false when they are not that.
bool FlagAndPath(const Args& args, const char* flag, const char* longFlag, bool* set,
                 std::string* path);

// Entries a read of a container takes: a look at a few entries reads
// little; a listing of the whole container reads many at a time, with many
// transactions in flight.
inline constexpr uint32_t kEntriesALook = 256;
inline constexpr uint32_t kEntriesAListing = 4096;

// Runs `fn` on each used entry of a container in order until it returns
// false, reading `entriesARead` entries at a time: 0 or a status.
int32_t ForEachEntry(FileId container, const std::function<bool(const DirEntry&)>& fn,
                     uint32_t entriesARead = kEntriesALook);

bool IsContainer(const FileStatus& st);
// "2026-12-19 08:48:01" in local time; "-" for 0.
std::string LocalTime(uint32_t seconds);

// A progress line on standard error for transfers of more than a few MiB,
// drawn only when standard error is a terminal: bytes done, the total (when
// known) and the rate, rewritten in place at most a few times a second.
class Progress {
  public:
    // `total` 0: not known.
    explicit Progress(uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void Add(uint64_t bytes);

  private:
    void Draw(bool last);
    bool on_ = false;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    int64_t startMs_ = 0;
    int64_t drawnMs_ = 0;
};

// Commands.
int StatCommand(Client& client, const Args& args);
int ListCommand(Client& client, const Args& args);
int MakeDirCommand(Client& client, const Args& args);
int RemoveCommand(Client& client, const Args& args);
int GetCommand(Client& client, const Args& args);
int PutCommand(Client& client, const Args& args);
int Log911Command(Client& client, const Args& args);
int CopyCommand(Client& client, const Args& args);
int MoveCommand(Client& client, const Args& args);
int RemoteCopyCommand(Client& client, const Args& args);
int RemoteCopy8Command(Client& client, const Args& args);
int ReverseCopyCommand(Client& client, const Args& args);
int ReverseCopy8Command(Client& client, const Args& args);
