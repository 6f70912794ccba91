/*
 * Copies newer files from a file server's folder onto this machine. FtInit checks the local
 * folders on its own; FtImportInit turns a server path into a file id kept in gFolder, and
 * FtImportFile, which fails while gFolder is 0, looks its record up under that id. An import runs
 * from a date comparison through CopyTo into a temporary file, which then gets its mode and time
 * before a rename puts it in place. Host errors and service statuses have separate translations
 * into the kFt results.
 */
#include "platform/vove/voveimport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/kernel/hostfile.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"

namespace {

constexpr mode_t kProgramMode = 0755;
constexpr mode_t kFileMode = 0644;

// 0 means no folder is mapped; FtImportInit stores only ids above 0.
std::atomic<FileId> gFolder{0};
// Keeps temporary names apart between imports of one process, which share the process id.
std::atomic<uint32_t> gTempSerial{0};

// Text that does not fit is cut to leave room for the NUL: with nameBytes 4, "abcdef" becomes
// "abc". Callers may pass a null or zero-sized buffer straight through.
void SetName(char* name, size_t nameBytes, const std::string& text) {
    if (name == nullptr || nameBytes == 0) return;
    const size_t n = text.size() < nameBytes ? text.size() : nameBytes - 1;
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
}

void SetCode(int32_t* code, int32_t value) {
    if (code != nullptr) *code = value;
}

// Works on the text alone: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A host error (negated errno) as an import result.
int32_t LocalFailure(int32_t status) {
    // Negating restores the errno, so -ENOSPC becomes kFtDiskFull. A caller holding a plain errno
    // must negate it first, as FtImportFile does after chmod.
    switch (-status) {
        case ENOSPC:
        case EDQUOT:
            return kFtDiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return kFtReadOnly;
        case ETXTBSY:
        case EBUSY:
            return kFtInUse;
        case ENOENT:
        case ENOTDIR:
            return kFtNotFound;
        case ENOMEM:
            return kFtNoMemory;
        default:
            return kFtFailed;
    }
}

// A file-service status as an import result.
int32_t ServiceFailure(int32_t status) {
    if (status == kFsNoAnswer) return kFtBusy;
    if (status == kKernNoMemory) return kFtNoMemory;
    return kFtFailed;
}

// 0 when `dir` is a folder this program may write, else the result.
int32_t CheckFolder(const std::string& dir, int32_t* code) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) {
        SetCode(code, errno);
        return errno == ENOENT ? kFtNotFound : kFtFailed;
    }
    if (!S_ISDIR(st.st_mode)) return kFtNotDirectory;
    // Creating and renaming entries in a folder takes both write and search permission.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        SetCode(code, errno);
        return kFtReadOnly;
    }
    return kFtOk;
}

// The server's file into `temp`: 0, or the result.
int32_t CopyTo(FileId file, const std::string& temp, int32_t* code) {
    uint32_t size = 0;
    const int32_t handle = VdOpenAndSize(file, nullptr, &size);
    if (handle <= 0) {
        SetCode(code, handle);
        return ServiceFailure(handle);
    }
    HostFile out;
    int32_t rc = HostFileCreate(temp.c_str(), &out);
    if (rc != 0) {
        VdClose(handle);
        SetCode(code, rc);
        return LocalFailure(rc);
    }
    std::vector<uint8_t> buf;
    try {
        buf.resize(kVdReadChunk);
    } catch (const std::bad_alloc&) {
        // Kept in rc instead of returned, so that the loop is skipped but the handle and the
        // output file are still closed below.
        rc = -ENOMEM;
    }
    int32_t result = kFtOk;
    // A read may bring less than was asked, so `at` moves by the bytes received; full reads of 10
    // bytes with a chunk of 4 would ask for 4, 4 and 2.
    for (uint32_t at = 0; rc == 0 && result == kFtOk && at < size;) {
        const uint32_t want = size - at < kVdReadChunk ? size - at : kVdReadChunk;
        const int32_t got = VdRRead(handle, at, buf.data(), want);
        // Zero bytes before `size` is reached is a failure too, since the loop would otherwise
        // repeat the same read without progress.
        if (got <= 0) {
            SetCode(code, got);
            result = got == 0 ? kFtFailed : ServiceFailure(got);
            break;
        }
        rc = HostFileWrite(&out, buf.data(), static_cast<size_t>(got));
        at += static_cast<uint32_t>(got);
    }
    VdClose(handle);
    if (rc == 0) rc = HostFileSync(&out);
    // Closes the file whatever went wrong before. rc keeps the first host error, and a service
    // failure already in `result` takes precedence over it.
    const int32_t closed = HostFileClose(&out);
    if (rc == 0) rc = closed;
    if (result == kFtOk && rc != 0) {
        SetCode(code, rc);
        result = LocalFailure(rc);
    }
    return result;
}

}  // namespace

int32_t FtInit(char* name, size_t nameBytes, int32_t* code) {
    SetCode(code, 0);
    const std::string dir = GetTvPath();
    if (dir.empty()) {
        SetName(name, nameBytes, "ZORLO_DIR");
        return kFtNoInstallDir;
    }
    // The installation folder comes first, so it is the one named when both fail.
    for (const std::string& folder : {dir, GetUpdatePath()}) {
        if (const int32_t rc = CheckFolder(folder, code); rc != kFtOk) {
            SetName(name, nameBytes, folder);
            return rc;
        }
    }
    return kFtOk;
}

int32_t FtImportInit(const char* folder, int32_t* code) {
    SetCode(code, 0);
    uint32_t root = 0;
    if (folder == nullptr) return kFtFailed;
    if (CoreGetSysRootFileId(&root) != kCoreOk || root == 0) return kFtBusy;
    const int32_t fid = VdMMapName(static_cast<FileId>(root), folder);
    if (fid <= 0) {
        SetCode(code, fid);
        return fid == kFsNotFound ? kFtNotFound : ServiceFailure(fid);
    }
    FileStatus st;
    if (const int32_t rc = VdGetFileStatus(static_cast<FileId>(fid), &st); rc != 0) {
        SetCode(code, rc);
        return ServiceFailure(rc);
    }
    if ((st.flags & kFdKindMask) != kFdKindContainer) return kFtNotDirectory;
    // Stored only after every check has passed; a failed call leaves the earlier mapping in force.
    gFolder.store(static_cast<FileId>(fid));
    return kFtOk;
}

int32_t FtImportFile(const AssetFileRecord& record, const std::string& destination,
                     const std::string& target, char* name, size_t nameBytes, int32_t* code) {
    SetCode(code, 0);
    const FileId folder = gFolder.load();
    if (folder == 0) return kFtFailed;
    const int32_t fid = VdMMapName(folder, record.name);
    if (fid == kFsNotFound) return kFtOk;  // the server has no newer software for it
    if (fid <= 0) {
        SetCode(code, fid);
        return ServiceFailure(fid);
    }
    FileStatus st;
    if (const int32_t rc = VdGetFileStatus(static_cast<FileId>(fid), &st); rc != 0) {
        SetCode(code, rc);
        return ServiceFailure(rc);
    }
    SetName(name, nameBytes, target);
    if ((st.flags & kFdKindMask) != kFdKindFile) return kFtNotFlatFile;
    // The destination is dated, not the target: while an update waits elsewhere, the destination
    // stays old and another call copies again. Equal times count as current, so server 1000
    // against local 1000 imports nothing, and 1001 does.
    struct stat local{};
    if (stat(destination.c_str(), &local) == 0 &&
        static_cast<int64_t>(st.modified) <= static_cast<int64_t>(local.st_mtime)) {
        return kFtOk;  // ours is as new
    }
    const std::string dir = FolderOf(target);
    struct stat dirSt{};
    if (stat(dir.c_str(), &dirSt) != 0) return kFtNotFound;
    if (!S_ISDIR(dirSt.st_mode)) return kFtNotDirectory;

    // Being in the target's own folder keeps the rename within one directory. Process 42 with
    // serial 0 makes "<target>.import-42-0".
    const std::string temp = target + ".import-" + std::to_string(getpid()) + "-" +
                             std::to_string(gTempSerial.fetch_add(1));
    int32_t rc = CopyTo(static_cast<FileId>(fid), temp, code);
    if (rc == kFtOk) {
        struct stat old{};
        mode_t mode = kFileMode;
        if (stat(target.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
        } else if (dir == GetEXEPath()) {
            mode = kProgramMode;
        }
        const timespec times[2] = {{static_cast<time_t>(st.modified), 0},
                                   {static_cast<time_t>(st.modified), 0}};
        // Done before the rename, so the target never appears under its name with the wrong mode
        // or date. chmod sets the exact bits, whatever the umask took away at creation.
        if (chmod(temp.c_str(), mode) != 0 || utimensat(AT_FDCWD, temp.c_str(), times, 0) != 0) {
            SetCode(code, errno);
            rc = LocalFailure(-errno);
        }
    }
    if (rc == kFtOk) {
        if (const int32_t moved = HostFileRename(temp.c_str(), target.c_str()); moved != 0) {
            SetCode(code, moved);
            rc = LocalFailure(moved);
        }
    }
    // Covers failures of the copy, the attributes and the rename alike, so no partial temporary
    // file is left to pile up beside the target.
    if (rc != kFtOk) {
        HostFileRemove(temp.c_str());
        return rc;
    }
    return kFtImported;
}
