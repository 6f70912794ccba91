// vdclient's put and get. Neither loses what it replaces: a put writes the
// new data to a fresh file beside the old one and lets it take the old one's
// place only when every byte is written and acknowledged; a get writes a
// fresh host file and renames it over the old one at the end. A stop signal
// (Ctrl-C, SIGTERM, SIGHUP) during either removes the fresh file first.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel/hostfile.h"
#include "platform/vove/wire/freshname.h"
#include "tools/vdclient/vdclient.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCopyChunk = 16u << 20;
constexpr uint64_t kLargestFile = UINT32_MAX;  // file sizes are 32-bit
constexpr int kNameTries = 8;
constexpr size_t kHostNameChars = 120;  // well within a host file name's 255 bytes
constexpr int32_t kInputWaitMs = 200;   // how long a read of the source waits between looks
// WriteAll's results besides the statuses: a host read failure (printed),
// and a stop signal.
constexpr int32_t kSourceFailed = 1;
constexpr int32_t kStoppedBySignal = 2;

// The fresh name of a get's host file beside its target (a put's fresh file
// on the node is kPutFreshPrefix's).
constexpr char16_t kGetFreshPrefix[] = u".~get ";

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != stdout) std::fclose(f);
    }
};
using StdFile = std::unique_ptr<std::FILE, FileCloser>;

// A test's hold on a get, for tests that must stop one while it is under
// way: while the file that ZORLO_TEST_GET_HOLD names exists, a get waits
// after each part it wrote, until a stop signal comes. Unset, nothing is
// looked at.
void WaitWhileHeld() {
    static const char* const hold = std::getenv("ZORLO_TEST_GET_HOLD");
    if (hold == nullptr || hold[0] == '\0') return;
    std::error_code ec;
    while (!Stopped() && fs::exists(hold, ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A name for a fresh file or host file beside `name`: the prefix and a
// random tag in front, `name` cut so that the whole stays within `maxUnits`
// characters.
std::string FreshName(const char16_t* prefix, const std::string& name, size_t maxUnits) {
    static std::mt19937 random{std::random_device{}()};
    char tag[8];
    std::snprintf(tag, sizeof tag, "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    std::u16string wide;
    MStrFromUtf8Strict(name, &wide);
    const std::u16string tag16(tag, tag + std::char_traits<char>::length(tag));
    return MStrToUtf8(FreshEntryName(prefix, tag16, wide, maxUnits).c_str());
}

// True when `entry` is the fresh name of a put of `name` (any tag).
bool IsFreshPutName(const std::string& entry, const std::string& name) {
    std::u16string wideEntry, wideName;
    MStrFromUtf8Strict(entry, &wideEntry);
    MStrFromUtf8Strict(name, &wideName);
    const std::u16string_view tag = FreshEntryTag(kPutFreshPrefix, wideEntry);
    return !tag.empty() && wideEntry == FreshEntryName(kPutFreshPrefix, tag, wideName);
}

// The open local source of a put: the file (or standard input for "-") and
// its size (0 when not known), or a refusal before anything is made.
struct Source {
    HostFile file;
    uint64_t size = 0;
    Source() = default;
    ~Source() { HostFileClose(&file); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
};
bool OpenSource(const std::string& local, const std::string& path, Source* src) {
    if (local == "-") {
        src->file = HostFileStandardInput();
        return true;
    }
    std::error_code ec;
    if (fs::is_directory(local, ec)) {
        Refuse("put", path, "cannot read '" + local + "': " + HostError(EISDIR));
        return false;
    }
    if (const int32_t rc = HostFileOpen(local.c_str(), &src->file); rc != 0) {
        Refuse("put", path, "cannot read '" + local + "': " + HostFileErrorText(rc));
        return false;
    }
    const uintmax_t size = fs::file_size(local, ec);
    if (!ec) src->size = size;
    if (src->size > kLargestFile) {
        Refuse("put", path,
               "'" + local + "' is larger than a file of the disk service can be (4 GiB)");
        return false;
    }
    return true;
}

// Fills `buf` from the source up to `bytes` or its end, looking for a stop
// signal whenever the source keeps it waiting: 0 with *got the bytes,
// kStoppedBySignal, or the host's status.
int32_t ReadSource(Source& src, uint8_t* buf, size_t bytes, size_t* got) {
    *got = 0;
    while (*got < bytes) {
        if (Stopped()) return kStoppedBySignal;
        size_t n = 0;
        const int32_t rc = HostFileReadSome(&src.file, buf + *got, bytes - *got, &n, kInputWaitMs);
        if (rc == kHostFileTimeout) continue;
        if (rc != 0) return rc;
        if (n == 0) break;  // the end of the source
        *got += n;
    }
    return 0;
}

// Where a put goes: the container, the name in it and the file that has the
// name now (0 for none).
struct Target {
    FileId container = 0;
    std::string containerPath;
    std::string name;
    FileId old = 0;
};

// A path that names a folder means "into it, under the local file's name",
// as cp does; a path that names a file, or nothing yet, is the file itself.
int ResolveTarget(const Client& client, const std::string& local, const std::string& path,
                  Target* t) {
    FileStatus st;
    const int32_t fid = StatPath(client, path, &st);
    if (fid < 0 && fid != kFsNotFound) return Fail("put", path, fid);
    if (fid > 0 && IsContainer(st)) {
        if (local == "-") return Refuse("put", path, "is a folder: give the new file's name");
        t->container = static_cast<FileId>(fid);
        t->containerPath = path;
        t->name = fs::path(local).filename().string();
        if (!CheckName("put", path, t->name)) return kExitFailed;
    } else {
        SplitLast(path, &t->containerPath, &t->name);
        if (t->name.empty()) return Refuse("put", path, "no file name");
        const int32_t container = MapPath(client, t->containerPath);
        if (container < 0) return Fail("put", t->containerPath, container);
        t->container = static_cast<FileId>(container);
        if (fid > 0) t->old = static_cast<FileId>(fid);
    }
    if (t->old == 0 && fid > 0) {
        // Into a folder: what has the local file's name there now.
        const int32_t old = VdMMapName(t->container, t->name.c_str());
        if (old < 0 && old != kFsNotFound) return Fail("put", JoinPath(path, t->name), old);
        if (old > 0) t->old = static_cast<FileId>(old);
    }
    if (t->old != 0) {
        if (const int32_t rc = VdGetFileStatus(t->old, &st); rc < 0)
            return Fail("put", JoinPath(t->containerPath, t->name), rc);
        if (IsContainer(st))
            return Refuse("put", JoinPath(t->containerPath, t->name), "is a folder");
    } else {
        if (const int32_t rc = VdGetFileStatus(t->container, &st); rc < 0)
            return Fail("put", t->containerPath, rc);
        if (!IsContainer(st)) return Fail("put", t->containerPath, kFsNotContainer);
    }
    return kExitOk;
}

// Makes the fresh file in the target's container, with the old file's icon.
int32_t MakeFresh(const Target& t, std::string* name) {
    IconInfo icon;
    const IconInfo* iconOf = nullptr;
    if (t.old != 0 && VdGetIconInfo(t.container, t.old, &icon) == 0) iconOf = &icon;
    for (int i = 0; i < kNameTries; ++i) {
        *name = FreshName(kPutFreshPrefix, t.name, static_cast<size_t>(kDirNameChars));
        const int32_t taken = VdMMapName(t.container, name->c_str());
        if (taken == kFsNotFound) return VdMCreate(t.container, name->c_str(), iconOf, 0);
        if (taken < 0) return taken;
    }
    return kFsDiskFull;  // every fresh name taken: not expected
}

// Writes the whole source into `fresh`: 0, a status, kSourceFailed for a
// host read failure (printed), or kStoppedBySignal.
int32_t WriteAll(FileId fresh, Source& src, const std::string& local, const std::string& path) {
    const int32_t h = VdOpen(fresh, nullptr);
    if (h < 0) return h;
    std::vector<uint8_t> buf(kCopyChunk);
    Progress progress(src.size);
    int32_t rc = 0;
    uint64_t written = 0;
    while (rc == 0) {
        size_t n = 0;
        if (const int32_t read = ReadSource(src, buf.data(), kCopyChunk, &n); read != 0) {
            if (read != kStoppedBySignal)
                Refuse("put", path, "cannot read '" + local + "': " + HostFileErrorText(read));
            rc = read == kStoppedBySignal ? read : kSourceFailed;
            break;
        }
        if (n > 0 && written + n > kLargestFile) {
            Refuse("put", path, "'" + local + "' is larger than a file can be (4 GiB)");
            rc = kSourceFailed;
            break;
        }
        if (n > 0) {
            const int32_t w = VdWrite(h, buf.data(), static_cast<uint32_t>(n));
            if (w < 0) {
                rc = w;
                break;
            }
            written += n;
            progress.Add(n);
        }
        if (n < kCopyChunk) break;
    }
    const int32_t closed = VdClose(h);
    if (rc == 0 && closed < 0) rc = closed;
    // The server counts what it took: the whole file, or the put fails.
    FileStatus st;
    if (rc == 0 && (rc = VdGetFileStatus(fresh, &st)) == 0 && st.size != written) rc = kFsIoError;
    return rc;
}

// After "no room": the fresh files of earlier puts of this name that were
// killed before they could remove them, and how to remove each.
void NameLeftovers(const Target& t) {
    ForEachEntry(t.container, [&](const DirEntry& e) {
        const std::string name = MStrToUtf8(e.name);
        if (!IsFreshPutName(name, t.name)) return true;
        const std::string leftover = JoinPath(t.containerPath, name);
        std::fprintf(stderr,
                     "vdclient: '%s' is left by an earlier put that was killed; "
                     "vdclient rm '%s' removes it\n",
                     leftover.c_str(), leftover.c_str());
        return true;
    });
}

// The old file's options, owner, protection and creation date go with its
// name. The options must (a program may keep its state there); the rest is
// set where the user may set it, and said when not.
int32_t TakeOver(FileId old, FileId fresh, const std::string& path) {
    FileStatus was;
    int32_t rc = VdGetFileStatus(old, &was);
    if (rc < 0) return rc;
    if (was.optionsSize > 0) {
        std::vector<uint8_t> options(was.optionsSize);
        rc = VdMGetOptions(old, options.data(), was.optionsSize);
        if (rc < 0) return rc;
        if (rc > 0 && (rc = VdMSetOptions(fresh, options.data(), static_cast<uint32_t>(rc))) < 0)
            return rc;
    }
    FileStatus now;
    if ((rc = VdGetFileStatus(fresh, &now)) < 0) return rc;
    now.owner = was.owner;
    now.created = was.created;
    now.protection = was.protection;
    for (int i = 0; i < 2; ++i) {
        now.rwKeys[i] = was.rwKeys[i];
        now.roKeys[i] = was.roKeys[i];
    }
    now.statusFlags = 0;
    if (VdSetFileStatus(fresh, &now) < 0)
        std::fprintf(stderr,
                     "vdclient: put '%s': the new file keeps its folder's owner and protection "
                     "(the old file's could not be set)\n",
                     path.c_str());
    return 0;
}

// A host file's standard output or a fresh host file beside the one asked for.
struct Sink {
    StdFile file;
    std::string target;  // the host file asked for
    std::string fresh;   // the file written, renamed to `target` at the end ("" : direct)
};
bool OpenSink(const std::string& local, const std::string& remoteName, const std::string& path,
              Sink* sink) {
    if (local == "-") {
        sink->file.reset(stdout);
        return true;
    }
    std::error_code ec;
    sink->target = local;
    if (fs::is_directory(local, ec)) {
        if (remoteName.find('/') != std::string::npos) {
            Refuse("get", path, "the name holds '/': give a host file name");
            return false;
        }
        sink->target = (fs::path(local) / remoteName).string();
    }
    const fs::file_status st = fs::status(sink->target, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) {
        // A device or a pipe is written as it is.
        sink->file.reset(std::fopen(sink->target.c_str(), "wb"));
    } else {
        const fs::path target(sink->target);
        for (int i = 0; i < kNameTries && !sink->file; ++i) {
            sink->fresh = (target.parent_path() /
                           FreshName(kGetFreshPrefix, target.filename().string(), kHostNameChars))
                              .string();
            sink->file.reset(std::fopen(sink->fresh.c_str(), "wbx"));
            if (!sink->file && errno != EEXIST) break;
        }
    }
    if (!sink->file) {
        Refuse("get", path, "cannot write '" + sink->target + "': " + HostError(errno));
        return false;
    }
    return true;
}

// Ends a sink: the fresh file takes the target's place (keeping the target's
// permissions) when `ok`, else it goes. True when the data are in place.
bool CloseSink(Sink& sink, bool ok, const std::string& path) {
    if (sink.file.get() == stdout) {
        sink.file.release();
        return std::fflush(stdout) == 0 && ok;
    }
    const bool closed = std::fclose(sink.file.release()) == 0;
    if (!closed && ok)
        Refuse("get", path, "cannot write '" + sink.target + "': " + HostError(errno));
    ok = ok && closed;
    if (sink.fresh.empty()) return ok;
    std::error_code ec;
    if (!ok) {
        fs::remove(sink.fresh, ec);
        return false;
    }
    const fs::file_status old = fs::status(sink.target, ec);
    if (fs::exists(old)) fs::permissions(sink.fresh, old.permissions(), ec);
    fs::rename(sink.fresh, sink.target, ec);
    if (ec) {
        Refuse("get", path, "cannot write '" + sink.target + "': " + ec.message());
        fs::remove(sink.fresh, ec);
        return false;
    }
    return true;
}

}  // namespace

int PutCommand(Client& client, const Args& args) {
    if (args.size() != 2) return CommandUsage("put");
    CatchStops();
    const std::string& local = args[0];
    const std::string& path = args[1];
    if (!CheckPath("put", path)) return kExitFailed;
    Source src;
    if (!OpenSource(local, path, &src) || !Connect(client)) return kExitFailed;
    Target t;
    if (const int rc = ResolveTarget(client, local, path, &t); rc != kExitOk) return rc;
    const std::string finalPath = JoinPath(t.containerPath, t.name);

    std::string freshName;
    const int32_t fresh = MakeFresh(t, &freshName);
    if (fresh < 0) {
        Fail("put", finalPath, fresh);
        if (fresh == kFsDiskFull) NameLeftovers(t);
        return kExitFailed;
    }
    const FileId freshId = static_cast<FileId>(fresh);
    int32_t rc = WriteAll(freshId, src, local, finalPath);
    if (rc == 0 && t.old != 0) rc = TakeOver(t.old, freshId, finalPath);
    // Once the old file is deleted the new one must take its name: a stop
    // signal is looked at last before that.
    if (rc == 0 && Stopped()) rc = kStoppedBySignal;
    if (rc == 0 && t.old != 0) rc = VdDelete(t.old);
    if (rc != 0) {
        // The old file, if any, is as it was; the fresh one goes.
        VdDelete(freshId);
        if (rc == kStoppedBySignal) {
            std::fprintf(stderr, "vdclient: put '%s': stopped by a signal; nothing was changed\n",
                         finalPath.c_str());
            return StoppedExit();
        }
        if (rc == kSourceFailed) return kExitFailed;
        Fail("put", finalPath, rc);
        if (rc == kFsDiskFull) NameLeftovers(t);
        return kExitFailed;
    }
    if ((rc = VdMRename(freshId, t.name.c_str())) < 0) {
        Fail("put", finalPath, rc);
        return Refuse(
            "put", finalPath,
            "the new data are complete in '" + JoinPath(t.containerPath, freshName) + "'");
    }
    return kExitOk;
}

int GetCommand(Client& client, const Args& args) {
    if (args.size() != 2) return CommandUsage("get");
    CatchStops();
    const std::string& path = args[0];
    const std::string& local = args[1];
    if (!CheckPath("get", path) || !Connect(client)) return kExitFailed;
    FileStatus st;
    const int32_t fid = StatPath(client, path, &st);
    if (fid < 0) return Fail("get", path, fid);
    if (IsContainer(st)) return Refuse("get", path, "is a folder (use ls)");
    const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    if (h < 0) return Fail("get", path, h);
    std::string container, name;
    SplitLast(path, &container, &name);
    Sink sink;
    if (!OpenSink(local, name, path, &sink)) {
        VdClose(h);
        return kExitFailed;
    }
    std::vector<uint8_t> buf(kCopyChunk);
    bool ok = true;
    bool stopped = false;
    {
        Progress progress(st.size);
        for (;;) {
            if (Stopped()) {
                ok = false;
                stopped = true;
                break;
            }
            const int32_t got = VdRead(h, buf.data(), kCopyChunk);
            if (got < 0) {
                Fail("get", path, got);
                ok = false;
                break;
            }
            const size_t n = static_cast<size_t>(got);
            if (n > 0 && std::fwrite(buf.data(), 1, n, sink.file.get()) != n) {
                Refuse("get", path, "cannot write '" + sink.target + "': " + HostError(errno));
                ok = false;
                break;
            }
            progress.Add(n);
            if (n < kCopyChunk) break;
            WaitWhileHeld();
        }
    }
    VdClose(h);
    if (CloseSink(sink, ok, path)) return kExitOk;
    if (!stopped) return kExitFailed;
    std::fprintf(stderr, "vdclient: get '%s': stopped by a signal; '%s' is as it was\n",
                 path.c_str(), sink.target.empty() ? "-" : sink.target.c_str());
    return StoppedExit();
}
