// The workers behind the FS console's file commands.
#include "diskserver/admin/fileworkers.h"

#include <cstdio>
#include <cstring>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/store/dircopy.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirmove.h"
#include "diskserver/store/dirrename.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/pathmap.h"
#include "platform/vove/wire/fsrecords.h"
#include "platform/vove/wire/fsstatus.h"

static_assert(kFileRequestTextBytes == kConsolePathBytes);

namespace {

constexpr char kCreatedFolder[] = "Created intermediate directory %s (%08x).\r\n";
constexpr char kFolderFailed[] = "Failed to create intermediate directory %s.\r\n";
constexpr char kCreatedFile[] = "Created file %s (File ID= %08x).\r\n";
constexpr char kFileFailed[] = "Failed to create file %s%s.\r\n";
constexpr char kInRoot[] = "A file or directory cannot be created in the root container.";
constexpr char kNoFolder[] = "Directory %s does not exist.\r\n";

// A resolution that names no container, as a file-system status.
int32_t ResolveStatus(int32_t rc) {
    return rc == kPathNotContainer ? kFsNotContainer : kFsNotFound;
}

// The file a path names (name empty) or the entry `name` in the container
// `path` names: its id (>= 0), or a negative status.
int32_t FileOf(const char* path, const char* name) {
    if (name[0] == '\0') return ConsolePathToId(path);
    char cwd[kConsolePathBytes];
    ConsoleCommandCwd(cwd);
    char text[kConsolePathBytes];
    const int32_t rc = ConsoleResolvePath(cwd, path, text);
    if (rc != 0) return ResolveStatus(rc);
    char joined[kConsolePathBytes];
    return ConsolePathToId(ConsoleJoinPath(joined, text, name));
}

// The container a destination text names: its id, or a negative status.
int32_t ContainerOf(const char* path) {
    char cwd[kConsolePathBytes];
    ConsoleCommandCwd(cwd);
    char text[kConsolePathBytes];
    const int32_t rc = ConsoleResolvePath(cwd, path, text);
    if (rc != 0) return ResolveStatus(rc);
    return ConsolePathToId(text);
}

// The file a request names, on a volume that is online: its id, or a
// negative status.
int32_t RequestFile(const FileCommandRequest& request) {
    const int32_t fid = FileOf(request.path, request.name);
    if (fid < 0) return fid;
    const int32_t online = FsCheckVolumeOnline(static_cast<FileId>(fid));
    return online < 0 ? online : fid;
}

int32_t RequestTarget(const FileCommandRequest& request) {
    const int32_t target = ContainerOf(request.destinationPath);
    if (target < 0) return target;
    const int32_t online = FsCheckVolumeOnline(static_cast<FileId>(target));
    return online < 0 ? online : target;
}

// An 8-bit name for the store; the store cuts it to 80 characters.
void WideName(MChar out[kConsolePathBytes], const char* name) {
    char cut[kConsolePathBytes];
    std::strncpy(cut, name, kConsolePathBytes - 1);
    cut[kConsolePathBytes - 1] = '\0';
    MStrFrCs(out, cut);
}

int32_t Rename(FileId fid, const char* name) {
    MChar wide[kConsolePathBytes];
    WideName(wide, name);
    const int32_t rc = DirRename(fid, wide, kSuperUser);
    return rc < 0 ? rc : 0;
}

ConsoleSession* SessionOf(const FileCommandRequest& request) {
    return &request.console->session;
}

// The '|'-separated components of a path, one at a time.
struct Components {
    const char* at;
    // The next component into `out` (at most its first 480 characters):
    // false at the end.
    bool Next(char out[kConsolePathBytes]) {
        while (*at == '|')
            ++at;
        if (*at == '\0') return false;
        const char* end = std::strchr(at, '|');
        if (end == nullptr) end = at + std::strlen(at);
        size_t n = static_cast<size_t>(end - at);
        if (n > kConsolePathChars) n = kConsolePathChars;
        std::memcpy(out, at, n);
        out[n] = '\0';
        at = end;
        return true;
    }
    bool AtEnd() const {
        const char* p = at;
        while (*p == '|')
            ++p;
        return *p == '\0';
    }
};

// Appends `text` to the running path when the result stays within the
// longest path the store maps (481 units with the terminator).
bool Append(char running[kConsolePathBytes], const char* text) {
    const size_t have = std::strlen(running);
    const size_t add = std::strlen(text);
    if (have + add >= static_cast<size_t>(kPathMaxChars)) return false;
    std::memcpy(running + have, text, add + 1);
    return true;
}

// Says what a failed creation in the root container means.
void ReportRoot(const FileCommandRequest& request, int32_t rc) {
    if (rc == kCreateInRoot) ConsolePrintLine(SessionOf(request), kInRoot);
}

// The path form of create: every missing folder on the way, then the last
// component, each step on the console.
int32_t CreateAlongPath(FileCommandRequest* request, int32_t type) {
    ConsoleSession* session = SessionOf(*request);
    // The walk reads a terminated copy, whatever the command left in the field.
    char path[kConsolePathBytes];
    const size_t length = strnlen(request->path, kConsolePathChars);
    std::memcpy(path, request->path, length);
    path[length] = '\0';
    char running[kConsolePathBytes] = "|";
    FileId folder = ConsoleRootId();
    Components parts{path};
    char component[kConsolePathBytes];
    bool have = parts.Next(component);
    if (!have) {
        ConsolePrintf(session, kFileFailed, running, "");
        return kFsNotFound;
    }
    while (!parts.AtEnd()) {
        if (!Append(running, component)) {
            ConsolePrintf(session, kFolderFailed, running);
            return kFsNameTooLong;
        }
        const int32_t found = ConsolePathToId(running);
        if (found >= 0) {
            folder = static_cast<FileId>(found);
        } else {
            FileId made = 0;
            const int32_t rc = CreateEntry(folder, 1, component, &made);
            if (rc < 0) {
                ConsolePrintf(session, kFolderFailed, running);
                ReportRoot(*request, rc);
                return rc;
            }
            ConsolePrintf(session, kCreatedFolder, running, made);
            folder = made;
        }
        if (std::strcmp(running, "|") != 0 && !Append(running, "|")) {
            ConsolePrintf(session, kFolderFailed, running);
            return kFsNameTooLong;
        }
        parts.Next(component);
    }
    FileId made = 0;
    const int32_t rc = CreateEntry(folder, type, component, &made);
    if (rc < 0) {
        ConsolePrintf(session, kFileFailed, running, component);
        ReportRoot(*request, rc);
        return rc;
    }
    char full[2 * kConsolePathBytes];
    std::snprintf(full, sizeof full, "%s%s", running, component);
    ConsolePrintf(session, kCreatedFile, full, made);
    request->createdId = made;
    return 0;
}

}  // namespace

int32_t DeleteByPath(FileCommandRequest* request) {
    const int32_t fid = RequestFile(*request);
    if (fid < 0) return fid;
    return DirDelete(static_cast<FileId>(fid), kSuperUser, 0);
}

int32_t RenameByPath(FileCommandRequest* request) {
    const int32_t fid = RequestFile(*request);
    if (fid < 0) return fid;
    return Rename(static_cast<FileId>(fid), request->newName);
}

int32_t CopyByPath(FileCommandRequest* request) {
    const int32_t fid = RequestFile(*request);
    if (fid < 0) return fid;
    const int32_t target = RequestTarget(*request);
    if (target < 0) return target;
    // The copies belong to the system user, dated now.
    const int32_t copy = DirCopy(static_cast<FileId>(fid), static_cast<FileId>(target), kSuperUser,
                                 false);
    if (copy < 0) return copy;
    if (request->newName[0] == '\0' || std::strcmp(request->newName, request->name) == 0) return 0;
    return Rename(static_cast<FileId>(copy), request->newName);
}

int32_t MoveByPath(FileCommandRequest* request) {
    const int32_t fid = RequestFile(*request);
    if (fid < 0) return fid;
    const int32_t target = RequestTarget(*request);
    if (target < 0) return target;
    const int32_t moved =
        DirMove(static_cast<FileId>(fid), static_cast<FileId>(target), kSuperUser, 0);
    return moved < 0 ? moved : 0;
}

int32_t CreateEntry(FileId folder, int32_t type, const char* name, FileId* created) {
    if (folder == ConsoleRootId()) return kCreateInRoot;
    if (const int32_t online = FsCheckVolumeOnline(folder); online < 0) return online;
    MChar wide[kConsolePathBytes];
    WideName(wide, name);
    const IconInfo icon{};
    const int32_t fid = DirCreate(folder, type == 1 ? 1 : 0, icon, wide, kSuperUser);
    if (fid < 0) return fid;
    *created = static_cast<FileId>(fid);
    return 0;
}

int32_t CreateByPath(FileCommandRequest* request) {
    const int32_t type = (request->createFlags & kCreateContainer) != 0 ? 1 : 0;
    if (request->argumentKind != kRequestFileIdText) return CreateAlongPath(request, type);
    const int32_t folder = ConsolePathToId(request->path);
    if (folder < 0 || ConsolePathKind(request->path) == kPathNotFound) {
        ConsolePrintf(SessionOf(*request), kNoFolder, request->path);
        return kFsNotFound;
    }
    FileId made = 0;
    const int32_t rc = CreateEntry(static_cast<FileId>(folder), type, request->name, &made);
    if (rc < 0) {
        ReportRoot(*request, rc);
        return rc;
    }
    request->createdId = made;
    return 0;
}

int32_t ReadFileChunk(FileId file, int32_t offset, uint8_t area[kFileChunkBytes]) {
    uint32_t access = 0;
    const int32_t handle = SVdOpen(file, &access);
    if (handle < 0) return kChunkCannotOpen;
    int32_t result = kChunkNoReadAccess;
    if ((access & kModeRead) != 0) {
        const int32_t got = RRead(handle, offset, area, static_cast<int32_t>(kFileChunkBytes));
        result = got < 0 ? kChunkReadFailed : got;
    }
    Close(handle);
    return result;
}

int32_t MapAsSuperuser(FileId container, const MChar* path) {
    return DirMapName(container, path, kSuperUser);
}
