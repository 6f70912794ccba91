// vdclient's commands on files and folders: stat, ls, mkdir and rm.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/vove/vovestatus.h"
#include "tools/vdclient/vdclient.h"

namespace {

// The protection bits by name, "none" when no bit is set.
std::string ProtectionNames(uint16_t bits) {
    struct Bit {
        uint16_t bit;
        const char* name;
    };
    constexpr Bit kBits[] = {{kProtPublicRO, "PublicRO"},
                             {kProtPublicRW, "PublicRW"},
                             {kProtInheritsRO, "InheritsRO"},
                             {kProtInheritsRW, "InheritsRW"}};
    std::string names;
    for (const Bit& b : kBits) {
        if ((bits & b.bit) == 0) continue;
        names += names.empty() ? "" : " ";
        names += b.name;
    }
    if ((bits & ~kProtValidMask) != 0) {
        char other[16];
        std::snprintf(other, sizeof other, "0x%04x", static_cast<unsigned>(bits & ~kProtValidMask));
        names += names.empty() ? other : std::string(" ") + other;
    }
    return names.empty() ? "none" : names;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

// A name as a listing shows it: in quotes when it is empty or begins or ends
// with a blank, which a plain listing would hide.
std::string Shown(const std::string& name) {
    if (!name.empty() && name.front() != ' ' && name.back() != ' ') return name;
    return "'" + name + "'";
}

// One line of a listing: (with `id` non-zero, the file id,) kind, size,
// modification time and name.
void ListLine(FileId id, const std::string& name, const FileStatus* st) {
    if (id != 0) std::printf("%s ", Hex(id).c_str());
    if (st == nullptr) {
        std::printf("%-6s %12s  %-19s  %s\n", "?", "?", "?", Shown(name).c_str());
        return;
    }
    const bool folder = IsContainer(*st);
    const std::string size = folder ? "-" : std::to_string(st->size);
    std::printf("%-6s %12s  %-19s  %s\n", folder ? "folder" : "file", size.c_str(),
                LocalTime(st->modified).c_str(), Shown(name).c_str());
}

// Entries of a listing whose statuses are asked at once.
constexpr size_t kListBatch = 1024;

// Prints the lines of `batch` in order (with `ids`, each entry's file id
// first), their statuses asked all at once (many requests in flight), and
// empties it.
void ListBatch(std::vector<DirEntry>* batch, bool ids) {
    const size_t n = batch->size();
    std::vector<FileId> files(n);
    for (size_t i = 0; i < n; ++i)
        files[i] = (*batch)[i].fileId;
    std::vector<FileStatus> statuses(n);
    std::vector<int32_t> results(n, kFsBadArgument);
    VdGetFileStatusMany(files.data(), static_cast<uint32_t>(n), statuses.data(), results.data());
    for (size_t i = 0; i < n; ++i)
        ListLine(ids ? files[i] : 0, MStrToUtf8((*batch)[i].name),
                 results[i] == 0 ? &statuses[i] : nullptr);
    batch->clear();
}

bool HasEntries(FileId container, int32_t* status) {
    bool any = false;
    *status = ForEachEntry(container, [&any](const DirEntry&) {
        any = true;
        return false;
    });
    return any;
}

}  // namespace

int StatCommand(Client& client, const Args& args) {
    if (args.size() != 1) return CommandUsage("stat");
    const std::string& path = args[0];
    if (!CheckPath("stat", path) || !Connect(client)) return kExitFailed;
    FileStatus st;
    const int32_t fid = StatPath(client, path, &st);
    if (fid < 0) return Fail("stat", path, fid);
    std::printf("path        %s\n", path.c_str());
    std::printf("id          %s\n", Hex(static_cast<uint32_t>(fid)).c_str());
    std::printf("kind        %s\n", IsContainer(st) ? "folder" : "file");
    std::printf("size        %u bytes\n", st.size);
    std::printf("options     %u bytes\n", st.optionsSize);
    std::printf("owner       user %u\n", st.owner);
    std::printf("container   %s\n", Hex(st.container).c_str());
    std::printf("created     %s\n", LocalTime(st.created).c_str());
    std::printf("modified    %s\n", LocalTime(st.modified).c_str());
    std::printf("read        %s\n", LocalTime(st.lastRead).c_str());
    std::printf("protection  %s\n", ProtectionNames(st.protection).c_str());
    std::printf("keys        read-write %s %s, read-only %s %s\n", Hex(st.rwKeys[0]).c_str(),
                Hex(st.rwKeys[1]).c_str(), Hex(st.roKeys[0]).c_str(), Hex(st.roKeys[1]).c_str());
    return kExitOk;
}

int ListCommand(Client& client, const Args& args) {
    // [-i] [PATH]: PATH may be empty (the root).
    bool ids = false;
    std::string path;
    size_t paths = 0;
    for (const std::string& a : args) {
        if (a == "-i" || a == "--ids") {
            ids = true;
        } else {
            path = a;
            ++paths;
        }
    }
    if (paths > 1) return CommandUsage("ls");
    if (!CheckPath("ls", path) || !Connect(client)) return kExitFailed;
    FileStatus st;
    const int32_t fid = StatPath(client, path, &st);
    if (fid < 0) return Fail("ls", path, fid);
    if (!IsContainer(st)) {
        std::string container, name;
        SplitLast(path, &container, &name);
        ListLine(ids ? static_cast<FileId>(fid) : 0, name, &st);
        return kExitOk;
    }
    std::vector<DirEntry> batch;
    const int32_t rc = ForEachEntry(
        static_cast<FileId>(fid),
        [&batch, ids](const DirEntry& e) {
            batch.push_back(e);
            if (batch.size() == kListBatch) ListBatch(&batch, ids);
            return true;
        },
        kEntriesAListing);
    ListBatch(&batch, ids);
    return rc < 0 ? Fail("ls", path, rc) : kExitOk;
}

int MakeDirCommand(Client& client, const Args& args) {
    bool duplicate = false;
    std::string path;
    if (!FlagAndPath(args, "--duplicate", "--duplicate", &duplicate, &path))
        return CommandUsage("mkdir");
    if (!CheckPath("mkdir", path) || !Connect(client)) return kExitFailed;
    std::string containerPath, name;
    SplitLast(path, &containerPath, &name);
    const int32_t container = MapPath(client, containerPath);
    if (container < 0) return Fail("mkdir", containerPath, container);
    // The file system keeps two entries of one name apart; a second folder of
    // the same name is made only when asked for.
    const int32_t existing = VdMMapName(static_cast<FileId>(container), name.c_str());
    if (existing > 0 && !duplicate)
        return Refuse("mkdir", path,
                      "a file or folder of that name exists (--duplicate makes another)");
    if (existing < 0 && existing != kFsNotFound) return Fail("mkdir", path, existing);
    const int32_t fid = VdMCreate(static_cast<FileId>(container), name.c_str(), nullptr, 1);
    return fid < 0 ? Fail("mkdir", path, fid) : kExitOk;
}

int RemoveCommand(Client& client, const Args& args) {
    bool recursive = false;
    std::string path;
    if (!FlagAndPath(args, "-r", "--recursive", &recursive, &path)) return CommandUsage("rm");
    if (!CheckPath("rm", path) || !Connect(client)) return kExitFailed;
    FileStatus st;
    const int32_t fid = StatPath(client, path, &st);
    if (fid < 0) return Fail("rm", path, fid);
    // The server removes a folder with everything in it: only rm -r asks it to
    // when the folder holds anything.
    if (IsContainer(st) && !recursive) {
        int32_t rc = 0;
        if (HasEntries(static_cast<FileId>(fid), &rc))
            return Refuse("rm", path, "the folder is not empty (rm -r removes it with its files)");
        if (rc < 0) return Fail("rm", path, rc);
    }
    const int32_t rc = VdDelete(static_cast<FileId>(fid));
    if (rc < 0) return Fail("rm", path, rc);
    if (rc == 1) return Refuse("rm", path, "some of the folder's files could not be removed");
    return kExitOk;
}
