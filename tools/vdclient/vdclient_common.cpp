// What vdclient's commands share: the connection to the realm's file
// service, the messages, paths and their names, container entries, dates and
// the progress line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vovestatus.h"
#include "platform/vove/wire/fswire.h"
#include "tools/vdclient/vdclient.h"

namespace {

// Holds the steps that the commands build on, from finding the root to printing a failure. Connect
// comes first: it records the client for later messages, sets the requesting user and fills in the
// root that MapPath and StatPath start from. Library calls report failure as a negative status,
// which is passed up unchanged until a command hands it to Fail for wording. The stop flag is
// shared state between the signal callback and the transfer loops, which poll it through Stopped.
constexpr size_t kRootRealmAt = 158;  // the realm's name in the find-root record
constexpr size_t kRootRealmUnits = 64;
constexpr uint64_t kProgressFrom = 4u << 20;  // transfers shorter than this show none
constexpr int64_t kProgressEveryMs = 250;

// The client of the running command, for the hint that a failure adds.
const Client* activeClient = nullptr;

// The exit code of the stop signal that came (0: none yet).
std::atomic<int> stoppedExit{0};

// Only the first signal counts, because the exchange succeeds only while the code is still 0.
// Ctrl-C followed by SIGTERM therefore still ends with 130.
void NoteStop(StopSignal sig) {
    const int code = sig == StopSignal::kInterrupt ? 130 : sig == StopSignal::kHangUp ? 129 : 143;
    int none = 0;
    stoppedExit.compare_exchange_strong(none, code);
}

// The user the requests are made as: the given id, else the node's
// administrator when this host runs a node (the shared system area is there),
// else 0.
void SetUser(const std::string& given) {
    uint32_t id = 0;
    if (!given.empty()) {
        // Base 0 lets the prefix choose the number base, so 0x10 means 16.
        id = static_cast<uint32_t>(std::strtoul(given.c_str(), nullptr, 0));
    } else if (CoreInit() == 0) {
        CoreGetSysAdminUserId(&id);
    }
    // Word 0 of the system user is also what copy and move put into their request as the user, so
    // this must run before a request is built.
    ReturnsysUserPtr()[0] = id;
}

int64_t NowMs() {
    using namespace std::chrono;
    // The steady clock does not jump when the host's time is set, which keeps the rate and the
    // redraw interval right.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string MiB(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1u << 20));
    return text;
}

}  // namespace

void CatchStops() {
    for (const StopSignal sig :
         {StopSignal::kInterrupt, StopSignal::kTerminate, StopSignal::kHangUp}) {
        StopSignalCatch(sig, NoteStop);
    }
}

bool Stopped() {
    return stoppedExit.load() != 0;
}

// Meaningful only once Stopped is true; before that it gives 0, which equals kExitOk.
int StoppedExit() {
    return stoppedExit.load();
}

bool Connect(Client& client) {
    // Set before anything can fail, so that Fail can add the no-node hint. Only the pointer is
    // kept, so the client must outlive the command.
    activeClient = &client;
    SetUser(client.user);
    if (VdUserInitialize() < 0) {
        std::fprintf(stderr,
                     "vdclient: the node's address settings are not usable (ZORLO_HOST_ADDR, "
                     "ZORLO_PORT_BASE)\n");
        return false;
    }
    // With --root given the root record is not requested, and the realm name stays empty; code
    // that needs the name must have another source for it.
    if (client.root != 0) return true;
    uint8_t record[kS411RootRecordBytes] = {};
    if (S411FindRootFS(0, record) != 0) {
        NoNodeHint(client);
        return false;
    }
    client.root = GetLe32(record, 0);
    client.realm.clear();
    // Unit i lies at byte 158 + 2 * i, so the last one, i = 63, is at 284. The name ends at a null
    // or after all 64 units, whichever comes first.
    for (size_t i = 0; i < kRootRealmUnits; ++i) {
        const char16_t unit = GetLe16(record, kRootRealmAt + 2 * i);
        if (unit == 0) break;
        client.realm.push_back(unit);
    }
    return true;
}

void NoNodeHint(const Client& client) {
    std::fprintf(stderr, "vdclient: %s\n",
                 VdNoServerText(client.serverGiven ? &client.server : nullptr).c_str());
}

int Fail(const char* what, const std::string& path, int32_t status) {
    std::fprintf(stderr, "vdclient: %s '%s': %s\n", what, path.c_str(),
                 VdStatusWords(status).c_str());
    // The pointer is still null when a failure is reported before Connect has run.
    if (status == kFsNoAnswer && activeClient != nullptr) NoNodeHint(*activeClient);
    return kExitFailed;
}

int Refuse(const char* what, const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "vdclient: %s '%s': %s\n", what, path.c_str(), reason.c_str());
    return kExitFailed;
}

std::string HostError(int error) {
    return std::strerror(error);
}

bool CheckName(const char* what, const std::string& path, const std::string& name) {
    std::u16string wide;
    if (!MStrFromUtf8Strict(name, &wide)) {
        Refuse(what, path,
               "the name '" + name +
                   "' holds a character beyond U+FFFF (or text that is not UTF-8), which the "
                   "file system's 16-bit names cannot hold");
        return false;
    }
    // The length is counted in 16-bit units after conversion, not in UTF-8 bytes, so an accented
    // letter of two bytes counts once.
    if (wide.size() > static_cast<size_t>(kDirNameChars)) {
        Refuse(what, path,
               VdStatusWords(kFsNameTooLong) + ": a name has " + std::to_string(wide.size()));
        return false;
    }
    return true;
}

bool CheckPath(const char* what, const std::string& path) {
    std::u16string wide;
    // The added 1 is the terminating null. Text that does not convert skips this test on purpose:
    // CheckName below refuses it and can say which name is at fault.
    if (MStrFromUtf8Strict(path, &wide) && wide.size() + 1 > kFsPathUnits) {
        Refuse(what, path,
               "a path has at most " + std::to_string(kFsPathUnits - 1) +
                   " characters; this one has " + std::to_string(wide.size()));
        return false;
    }
    // Checks "a|b" as "a" and then "b". An empty path is one empty name and passes, which lets it
    // stand for the root.
    size_t from = 0;
    for (;;) {
        const size_t bar = path.find('|', from);
        const std::string name = path.substr(from, bar == std::string::npos ? bar : bar - from);
        if (!CheckName(what, path, name)) return false;
        if (bar == std::string::npos) return true;
        from = bar + 1;
    }
}

void SplitLast(const std::string& path, std::string* container, std::string* name) {
    // "a|b|c" splits at its last bar, while a path without a bar is all name with an empty
    // container. JoinPath reverses this except for a single leading bar: "|a" splits into "" and
    // "a", which join to "a".
    const size_t bar = path.rfind('|');
    *container = bar == std::string::npos ? std::string() : path.substr(0, bar);
    *name = bar == std::string::npos ? path : path.substr(bar + 1);
}

std::string JoinPath(const std::string& container, const std::string& name) {
    return container.empty() ? name : container + "|" + name;
}

int32_t MapPath(const Client& client, const std::string& path) {
    if (path.empty()) return static_cast<int32_t>(client.root);
    return VdMMapName(client.root, path.c_str());
}

int32_t StatPath(const Client& client, const std::string& path, FileStatus* st) {
    const int32_t fid = MapPath(client, path);
    // Success returns the file id rather than 0, so a caller can open the file without mapping the
    // path again.
    if (fid < 0) return fid;
    const int32_t rc = VdGetFileStatus(static_cast<FileId>(fid), st);
    return rc < 0 ? rc : fid;
}

bool FlagAndPath(const Args& args, const char* flag, const char* longFlag, bool* set,
                 std::string* path) {
    *set = false;
    // The flag may stand before or after the path. Two paths or an empty one give false, and by
    // then the outputs may already have been written, so they count only when the result is true.
    size_t plain = 0;
    for (const std::string& a : args) {
        if (a == flag || a == longFlag) {
            *set = true;
        } else {
            *path = a;
            ++plain;
        }
    }
    return plain == 1 && !path->empty();
}

int32_t ForEachEntry(FileId container, const std::function<bool(const DirEntry&)>& fn,
                     uint32_t entriesARead) {
    const int32_t h = VdOpen(container, nullptr);
    if (h < 0) return h;
    // Whole entries only.
    const uint32_t chunk = entriesARead * kDirEntryWireBytes;
    std::vector<uint8_t> data(chunk);
    int32_t rc = 0;
    // Ends on a failed read, when fn returns false or on a short read. Stopping through fn is not
    // an error and leaves rc at 0.
    for (bool more = true; more;) {
        const int32_t got = VdRead(h, data.data(), chunk);
        if (got < 0) {
            rc = got;
            break;
        }
        // Bytes at the end that do not fill an entry are ignored.
        for (size_t at = 0; more && at + kDirEntryWireBytes <= static_cast<size_t>(got);
             at += kDirEntryWireBytes) {
            const DirEntry e = DirEntryWireDecode(data.data() + at);
            // A file id of 0 marks an unused slot, which is skipped without calling fn.
            if (e.fileId != 0) more = fn(e);
        }
        // A read shorter than asked means the end. A container of exactly 256 entries, read 256 at
        // a time, fills the first read and needs a second one that returns 0.
        if (static_cast<uint32_t>(got) < chunk) break;
    }
    VdClose(h);
    return rc;
}

bool IsContainer(const FileStatus& st) {
    return (st.flags & kFdKindMask) == kFdKindContainer;
}

std::string LocalTime(uint32_t seconds) {
    if (seconds == 0) return "-";
    return TvLocalTimeText(seconds);
}

Progress::Progress(uint64_t total) : total_(total) {
    // An unknown total may turn out large, so it turns the line on as well; Add still holds it
    // back until more than 4 MiB are done.
    on_ = ZoErrorIsTerminal() && (total == 0 || total > kProgressFrom);
    // Starting both times together keeps the first drawing at least 250 ms away.
    startMs_ = drawnMs_ = NowMs();
}

Progress::~Progress() {
    // The last drawing ignores the interval, so the final count is shown, and it ends the line so
    // that later messages start on a fresh one.
    if (on_ && done_ > kProgressFrom) Draw(true);
}

void Progress::Add(uint64_t bytes) {
    done_ += bytes;
    if (!on_ || done_ <= kProgressFrom) return;
    const int64_t now = NowMs();
    if (now - drawnMs_ < kProgressEveryMs) return;
    drawnMs_ = now;
    Draw(false);
}

void Progress::Draw(bool last) {
    const double seconds = static_cast<double>(NowMs() - startMs_) / 1000.0;
    const std::string rate =
        seconds > 0 ? MiB(static_cast<uint64_t>(static_cast<double>(done_) / seconds)) + "/s" : "";
    const std::string of = total_ != 0 ? " of " + MiB(total_) : "";
    // The carriage return goes back to the start of the line, and the escape sequence erases what
    // a longer earlier text left behind it.
    std::fprintf(stderr, "\r%s%s  %s\033[K%s", MiB(done_).c_str(), of.c_str(), rate.c_str(),
                 last ? "\n" : "");
    std::fflush(stderr);
}
