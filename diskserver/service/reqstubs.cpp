// The in-process request stubs, their handle table and the local data paths.
#include "diskserver/service/reqstubs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "diskserver/service/fileservice.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dircopy.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirmove.h"
#include "diskserver/store/dirrename.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsoptions.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/iconinfo.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/treesize.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/vove/vovelocal.h"
#include "platform/vove/wire/fswire.h"

namespace {

// Serves file operations inside the server process: a stub counts and traces the call, checks
// arguments and volumes, then calls the directory or file layer. Opening yields a handle into one
// locked table; reads and writes copy the entry out, transfer without the lock and store the new
// offset afterwards. Bulk data goes through ReadCore and DoWrite, which cut it into steps carried
// as buffer chains. Where the name and file stubs need a user they take localUser, whatever record
// they receive, while the options stubs take the user from the record. kStubOps offers the same
// operations to the client library.
std::atomic<int64_t> localCalls{0};

// --- tracing and checks

// Counts the call and traces `fmt` with the file ids.
void Enter(const char* fmt, uint32_t a, uint32_t b = 0) {
    localCalls.fetch_add(1);
    zotrace(1, fmt, a, b);
}

// Counts the call and traces `fmt` with an id and a name, cut for the trace.
void EnterNamed(const char* fmt, uint32_t id, const MChar* name) {
    // Counted before the trace level is tested, so the call count does not depend on tracing.
    localCalls.fetch_add(1);
    if (!ZoTraceOn(1)) return;
    // The callers trace before they check the name, so this loop must cope with a null or overlong
    // one. The zeroed array and the bound of kStubPathUnits - 1 keep the text terminated; each
    // unit is reduced to its low byte.
    char text[kStubPathUnits] = {};
    for (int32_t i = 0; name != nullptr && i < kStubPathUnits - 1 && name[i] != 0; ++i)
        text[i] = static_cast<char>(name[i]);
    zotrace(1, fmt, id, text);
}

// -107 when `s` and its terminator take more than `units`; -110 for null.
// Looks at no more than `units` units.
int32_t CheckLength(const MChar* s, int32_t units) {
    if (s == nullptr) return kFsBadArgument;
    // With units 4, "abc" passes because its terminator is at index 3, while "abcd" has none in
    // s[0] to s[3] and gives -107.
    for (int32_t i = 0; i < units; ++i)
        if (s[i] == 0) return 0;
    return kFsNameTooLong;
}

// Folds every nonzero result of the volume check into the one status the stubs report.
int32_t Online(FileId fid) {
    return FsCheckVolumeOnline(fid) == 0 ? 0 : kFsVolumeOffline;
}

int32_t BothOnline(FileId a, FileId b) {
    return Online(a) == 0 && Online(b) == 0 ? 0 : kFsVolumeOffline;
}

// The user of an options stub: words 0, 11 and 12 of the record.
UserAccess RecordUser(const uint32_t* user) {
    // A null record gives a default UserAccess; any other must have at least 13 words, since word
    // 12 is read.
    if (user == nullptr) return UserAccess{};
    return UserAccess{user[0], {user[11], user[12]}};
}

const uint32_t* SysUser() {
    return ReturnsysUserPtr();
}

// --- the handle table

// An open file: a kernel block, looked up only under the table's lock.
struct VdOpenFile {
    // FindSlot accepts a block only while this holds kOpenFileMagic; Close overwrites it before
    // the block is freed.
    uint16_t magic = kOpenFileMagic;
    FileId fileId = 0;
    // Where the next Read or Write starts. It stays within INT32_MAX, because transfers are
    // bounded there, so the casts to int32_t in Read and Write cannot turn it negative.
    uint32_t offset = 0;
    // The access word OpenValidate or Replace gave at open time. LocalRead and LocalWrite test its
    // bits instead of checking access again.
    uint32_t mode = 0;
};

// A handle is (generation << 16) | (slot + 1); a slot's generation moves on
// at every close, so a stale copy of a handle never names a later open.
constexpr int32_t kHandleSlotBits = 16;
// Fifteen bits, so that a generation shifted left by 16 never reaches the sign bit and handles
// stay positive, apart from the negative error codes.
constexpr uint32_t kGenerationMask = 0x7FFF;

struct HandleSlot {
    // Null marks the slot as free.
    VdOpenFile* file = nullptr;
    // Starts at 1 and is never 0, so a handle always has a nonzero upper half.
    uint32_t generation = 1;
};

struct HandleTable {
    FastSem lock;
    HandleSlot slots[kStubMaxHandles];
};

HandleTable& Handles() {
    // Built on first use, which the language makes thread safe, so the table and its lock exist
    // before any caller can reach them.
    static HandleTable table;
    return table;
}

int32_t MakeHandle(uint32_t slot, uint32_t generation) {
    // Slot 0 in generation 1 gives 0x00010001; slot 2 in generation 3 gives 0x00030003. Adding 1
    // to the slot keeps the low half from being 0 for a valid handle.
    return static_cast<int32_t>(generation << kHandleSlotBits | (slot + 1));
}

// The slot a live handle names, or null; under the table's lock.
HandleSlot* FindSlot(HandleTable& t, int32_t handle) {
    if (handle <= 0) return nullptr;
    // A low half of 0 wraps to 0xFFFFFFFF here and is refused by the range test below, before the
    // array is indexed.
    const uint32_t slot = (static_cast<uint32_t>(handle) & 0xFFFF) - 1;
    const uint32_t generation = static_cast<uint32_t>(handle) >> kHandleSlotBits;
    if (slot >= static_cast<uint32_t>(kStubMaxHandles)) return nullptr;
    HandleSlot& s = t.slots[slot];
    // All three tests are needed: the generation refuses handles from before a close, the null
    // test refuses a free slot whose next handle was guessed, and the magic confirms the block
    // itself.
    if (s.generation != generation || s.file == nullptr || s.file->magic != kOpenFileMagic)
        return nullptr;
    return &s;
}

// Takes the first free slot. A full table reports kKernNoMemory just as a failed allocation does,
// and then the new block is freed again.
int32_t NewHandle(FileId fid, uint32_t mode) {
    // Allocated before the lock is taken, so other handle users do not wait for the allocator.
    VdOpenFile* file = static_cast<VdOpenFile*>(Alloc(sizeof(VdOpenFile)));
    if (file == nullptr) return kKernNoMemory;
    *file = VdOpenFile{kOpenFileMagic, fid, 0, mode};
    HandleTable& t = Handles();
    std::lock_guard hold(t.lock);
    for (uint32_t i = 0; i < static_cast<uint32_t>(kStubMaxHandles); ++i) {
        if (t.slots[i].file != nullptr) continue;
        t.slots[i].file = file;
        return MakeHandle(i, t.slots[i].generation);
    }
    TvFree(file);
    return kKernNoMemory;
}

// A copy of the open file a live handle names.
bool LookUp(int32_t handle, VdOpenFile* out) {
    HandleTable& t = Handles();
    std::lock_guard hold(t.lock);
    const HandleSlot* s = FindSlot(t, handle);
    if (s == nullptr) return false;
    *out = *s->file;
    return true;
}

// Moves a live handle's offset; a handle closed meanwhile is left alone.
void SetOffset(int32_t handle, uint32_t offset) {
    HandleTable& t = Handles();
    std::lock_guard hold(t.lock);
    // The handle is looked up again because the transfer ran without the lock. If the slot was
    // closed and reused meanwhile, its generation differs and the new open keeps its own offset.
    HandleSlot* s = FindSlot(t, handle);
    if (s != nullptr) s->file->offset = offset;
}

// Opens through OpenValidate and makes the handle.
int32_t OpenFile(FileId file, uint32_t* accessWord, FileStatus* status) {
    uint32_t word = 0;
    FileStatus st;
    // A negative status from any of the three steps is returned and leaves both outputs untouched.
    // Success is always a positive handle, which lets callers test rc > 0.
    int32_t rc = Online(file);
    if (rc == 0) rc = OpenValidate(file, &word, localUser, &st);
    if (rc < 0) return rc;
    rc = NewHandle(file, word);
    if (rc < 0) return rc;
    if (accessWord != nullptr) *accessWord = word;
    if (status != nullptr) *status = st;
    return rc;
}

// --- the local data paths behind Read and Write

int32_t LocalRead(int32_t handle, int32_t offset, void* buffer, int32_t length) {
    VdOpenFile f;
    if (!LookUp(handle, &f)) return kFsBadHandle;
    if ((f.mode & kModeRead) == 0) return kFsNoAccess;
    if (offset < 0) return kFsBadOffset;
    // An empty read acts as a seek: it stores the offset and returns 0 without touching the buffer
    // or the disk.
    if (length < 1) {
        SetOffset(handle, static_cast<uint32_t>(offset));
        return 0;
    }
    const int32_t rc = ReadCore(localUser, f.fileId, offset, buffer, length, kForkData);
    // Only a read that delivered bytes moves the offset; at the end of the file or after an error
    // it stays. The sum cannot pass INT32_MAX, because ReadCore cuts the length there.
    if (rc > 0) SetOffset(handle, static_cast<uint32_t>(offset) + static_cast<uint32_t>(rc));
    return rc;
}

int32_t LocalWrite(int32_t handle, int32_t offset, const void* data, int32_t length) {
    VdOpenFile f;
    if (!LookUp(handle, &f)) return kFsBadHandle;
    // A container is refused even when its access word has the write bit, so its entries cannot be
    // changed through a handle.
    if ((f.mode & kModeWrite) == 0 || (f.mode & kModeContainer) != 0) return kFsNoAccess;
    if (offset < 0) return kFsBadOffset;
    if (length < 1) {
        SetOffset(handle, static_cast<uint32_t>(offset));
        return 0;
    }
    // DoWrite returns either the full length or an error, so the offset moves past the whole data
    // or not at all.
    const int32_t rc = DoWrite(localUser, f.fileId, offset, data, length, kForkData);
    if (rc > 0) SetOffset(handle, static_cast<uint32_t>(offset) + static_cast<uint32_t>(rc));
    return rc;
}

// Copies the part of a read chain that falls in [offset, offset + length)
// into `buffer`: the bytes copied.
int32_t CopyOut(const FsBuffer* chain, int64_t offset, uint8_t* buffer, int64_t length) {
    int64_t copied = 0;
    for (const FsBuffer* b = chain; b != nullptr; b = b->next) {
        const int64_t at = FsBufOffset(b);
        const int64_t count = std::min<int64_t>(FsBufCount(b), kBlockBytes);
        // For offset 1000, length 500 and two buffers of 1024 bytes at 0 and 1024: the first has
        // skip 1000, into 0 and n 24; the second has skip 0, into 24 and n 476, which makes 500.
        const int64_t skip = at < offset ? offset - at : 0;
        const int64_t into = at + skip - offset;
        int64_t n = std::max<int64_t>(count - skip, 0);
        // Keeps the copy inside the caller's buffer, as the chain can reach past the requested
        // end. A buffer wholly outside the range ends with n at 0 or below and is passed over.
        n = std::min(n, length - into);
        zotrace(3, " o=%d.,l=%d.", static_cast<int32_t>(at), static_cast<int32_t>(count));
        zotrace(3, " offsetIntoPacket=%d.", static_cast<int32_t>(skip));
        zotrace(3, " offsetIntoClientBuf=%d.", static_cast<int32_t>(into));
        zotrace(3, " copyLen=%d.", static_cast<int32_t>(n));
        if (n <= 0 || into < 0) continue;
        BlockMove(FsBufData(b) + skip, buffer + into, static_cast<size_t>(n));
        copied += n;
    }
    return static_cast<int32_t>(copied);
}

// The next step of a chain read of either fork.
int32_t FetchStep(const UserAccess& user, FileId fid, int32_t at, int32_t step, int32_t fork,
                  FsBuffer** chain) {
    const ReadTarget target{.fileId = fid};
    // Only the options fork hands the user on. FsRead gets none, so for the data fork the right to
    // read has to be settled earlier, as LocalRead does with the handle's mode.
    if (fork == kForkOptions) return FsGetOptions(user, kReadToChain, target, at, step, chain);
    return FsRead(kReadToChain, target, at, step, kForkData, chain);
}

int32_t OptionsRead(const UserAccess& user, FileId file, void* buffer, int32_t length) {
    if (buffer == nullptr || length < 0) return kFsBadArgument;
    // Cleared before anything can fail, so options shorter than the buffer are followed by zeros
    // and a failed read leaves no old bytes in it.
    std::memset(buffer, 0, static_cast<size_t>(length));
    if (length == 0) return 0;
    return ReadCore(user, file, 0, buffer, length, kForkOptions);
}

int32_t OptionsWrite(const UserAccess& user, FileId file, const void* data, int32_t length) {
    return DoWrite(user, file, 0, data, length, kForkOptions);
}

// --- the client library's in-process operations

// A user record carrying a UserAccess in words 0, 11 and 12.
struct UserRecord {
    // Laid out as RecordUser reads it, so a UserAccess passed through a record comes back
    // unchanged. The Op functions build it as a temporary that lives until the stub returns, so a
    // stub must not keep the pointer.
    uint32_t words[13] = {};
    explicit UserRecord(const UserAccess& u) {
        words[0] = u.userId;
        words[11] = u.groups[0];
        words[12] = u.groups[1];
    }
};

int32_t OpMapName(const UserAccess& u, FileId start, const MChar* path) {
    return MMapName(UserRecord(u).words, start, path);
}
int32_t OpCreate(const UserAccess& u, FileId container, const MChar* name, const IconInfo& icon,
                 uint16_t kind, uint32_t date) {
    return MCreate(UserRecord(u).words, container, name, &icon, kind, date);
}
int32_t OpRemove(const UserAccess& u, FileId file) {
    return Delete(UserRecord(u).words, file);
}
int32_t OpTruncate(const UserAccess& u, FileId file, uint32_t forks) {
    return Truncate(UserRecord(u).words, file, forks);
}
int32_t OpRename(const UserAccess& u, FileId file, const MChar* name) {
    return MRename(UserRecord(u).words, file, name);
}
int32_t OpMove(const UserAccess& u, FileId file, FileId target) {
    return Move(UserRecord(u).words, file, target);
}
int32_t OpCopy(const UserAccess& u, FileId file, FileId target) {
    return Copy(UserRecord(u).words, file, target);
}
int32_t OpOpen(const UserAccess& u, FileId file, uint32_t* accessWord, uint32_t* size) {
    return OpenAndSize(UserRecord(u).words, file, accessWord, size);
}
int32_t OpRead(int32_t handle, uint32_t offset, void* buffer, uint32_t length) {
    // The stubs take signed values. Without this test a length of 0x80000000 would turn negative
    // and pass for an empty read that only moves the offset.
    if (offset > INT32_MAX || length > INT32_MAX) return kFsBadArgument;
    const int32_t rc =
        RRead(handle, static_cast<int32_t>(offset), buffer, static_cast<int32_t>(length));
    // Container data reach a client in their wire form, as the file service
    // sends them.
    VdOpenFile f;
    // Only the rc bytes actually read are converted, in place in the caller's buffer. RRead itself
    // leaves them unconverted for direct callers.
    if (rc > 0 && LookUp(handle, &f) && (f.mode & kModeContainer) != 0)
        FsSwapDirEntries(static_cast<uint8_t*>(buffer), static_cast<size_t>(rc));
    return rc;
}
int32_t OpWrite(int32_t handle, uint32_t offset, const void* data, uint32_t length) {
    if (offset > INT32_MAX || length > INT32_MAX) return kFsBadArgument;
    return RWrite(handle, static_cast<int32_t>(offset), data, static_cast<int32_t>(length));
}
int32_t OpSetStatus(const UserAccess& u, FileId file, const FileStatus& status) {
    return SetFileStatus(UserRecord(u).words, file, status);
}
int32_t OpGetOptions(const UserAccess& u, FileId file, void* buffer, uint32_t length) {
    if (length > INT32_MAX) return kFsBadArgument;
    return SVdMUGetOptions(UserRecord(u).words, file, buffer, static_cast<int32_t>(length));
}
int32_t OpSetOptions(const UserAccess& u, FileId file, const void* data, uint32_t length) {
    if (length > INT32_MAX) return kFsBadArgument;
    return SVdMUSetOptions(UserRecord(u).words, file, data, static_cast<int32_t>(length));
}
// The tree count of a file, as the local user.
int32_t OpTreeSize(const UserAccess&, FileId file, uint32_t* files, uint32_t* blocks) {
    // Counted here because this operation calls the store directly; the other operations are
    // counted by the stub they call.
    localCalls.fetch_add(1);
    if (Online(file) != 0) return kFsVolumeOffline;
    TreeSize ts;
    const int32_t rc = FsGetTreeSize(file, &localUser, &ts);
    // Both counts are handed out whatever rc is, so a caller must look at rc before using them.
    if (files != nullptr) *files = static_cast<uint32_t>(ts.files);
    if (blocks != nullptr) *blocks = static_cast<uint32_t>(ts.blocks);
    return rc;
}

// Filled once and constant afterwards, so threads can share it without a lock. Close,
// GetFileStatus, GetIconInfo and SetIconInfo are entered directly because they take no user record
// and need no wrapper.
const VdLocalOps kStubOps = [] {
    VdLocalOps ops;
    ops.mapName = OpMapName;
    ops.create = OpCreate;
    ops.remove = OpRemove;
    ops.truncate = OpTruncate;
    ops.rename = OpRename;
    ops.move = OpMove;
    ops.copy = OpCopy;
    ops.open = OpOpen;
    ops.close = Close;
    ops.read = OpRead;
    ops.write = OpWrite;
    ops.getStatus = GetFileStatus;
    ops.setStatus = OpSetStatus;
    ops.getIcon = GetIconInfo;
    ops.setIcon = SetIconInfo;
    ops.getOptions = OpGetOptions;
    ops.setOptions = OpSetOptions;
    ops.treeSize = OpTreeSize;
    return ops;
}();

}  // namespace

int64_t VdLocalCallCount() {
    return localCalls.load();
}

const VdLocalOps* VdStubLocalOps() {
    return &kStubOps;
}

// --- names and files

int32_t MMapName(const uint32_t*, FileId container, const MChar* path) {
    EnterNamed("  MMapName(c=%x,n=%s)", container, path);
    // Length comes before the volume check, so an overlong path gives -107 even when the
    // container's volume is offline, and DirMapName gets only terminated paths of bounded length.
    if (int32_t rc = CheckLength(path, kStubPathUnits); rc < 0) return rc;
    if (Online(container) != 0) return kFsVolumeOffline;
    return DirMapName(container, path, localUser);
}

int32_t SVdMMapName(FileId container, const MChar* path) {
    return MMapName(SysUser(), container, path);
}

int32_t Deref(FileId container, FileId link) {
    Enter("  Deref(c=%x,f=%x)", container, link);
    if (BothOnline(container, link) != 0) return kFsVolumeOffline;
    return DirDeref(container, link, localUser);
}

int32_t MCreate(const uint32_t*, FileId container, const MChar* name, const IconInfo* icon,
                uint16_t kind, uint32_t date) {
    EnterNamed("  MCreate(c=%x,n=%s)", container, name);
    // The length check must come first: it proves that the name is not null and is terminated
    // before VdCheckClientName reads it.
    if (int32_t rc = CheckLength(name, kStubNameUnits); rc < 0) return rc;
    if (int32_t rc = VdCheckClientName(name); rc < 0) return rc;
    if (Online(container) != 0) return kFsVolumeOffline;
    // A null icon stands for a default IconInfo.
    return DirCreateDated(container, kind, icon != nullptr ? *icon : IconInfo{}, name, localUser,
                          date);
}

int32_t SVdMCreate(FileId container, const MChar* name, const IconInfo* icon, uint16_t kind) {
    return MCreate(SysUser(), container, name, icon, kind, 0);
}

int32_t SVdMCreate(FileId container, const MChar* name, const IconInfo* icon, uint16_t kind,
                   uint32_t date) {
    return MCreate(SysUser(), container, name, icon, kind, date);
}

int32_t Delete(const uint32_t*, FileId file) {
    Enter("  Delete(f=%x)", file);
    if (Online(file) != 0) return kFsVolumeOffline;
    return DirDelete(file, localUser, 0);
}

int32_t Truncate(const uint32_t*, FileId file, uint32_t forks) {
    Enter("  Delete(f=%x)", file);
    if (Online(file) != 0) return kFsVolumeOffline;
    return DirTruncate(file, forks, localUser);
}

int32_t Move(const uint32_t*, FileId file, FileId target) {
    Enter("  Move(f=%x,c=%x)", file, target);
    if (BothOnline(file, target) != 0) return kFsVolumeOffline;
    return DirMove(file, target, localUser, 0);
}

int32_t Copy(const uint32_t*, FileId file, FileId target) {
    Enter("  Copy(f=%x,c=%x)", file, target);
    if (BothOnline(file, target) != 0) return kFsVolumeOffline;
    return DirCopy(file, target, localUser, false);
}

int32_t MRename(const uint32_t*, FileId file, const MChar* name) {
    EnterNamed("  MRename(f=%x,n=%s)", file, name);
    if (int32_t rc = CheckLength(name, kStubNameUnits); rc < 0) return rc;
    if (int32_t rc = VdCheckClientName(name); rc < 0) return rc;
    if (Online(file) != 0) return kFsVolumeOffline;
    return DirRename(file, name, localUser);
}

int32_t GetFileStatus(FileId file, FileStatus* status) {
    Enter("  GetFileStatus(f=%x)", file);
    if (status == nullptr) return kFsBadArgument;
    if (Online(file) != 0) return kFsVolumeOffline;
    uint8_t raw[kFileStatusBytes];
    const int32_t rc = DirGetFileStatus(file, raw);
    // The raw record is decoded only on success; otherwise the caller's status keeps its old
    // contents.
    if (rc == 0) *status = FileStatusDecode(raw);
    return rc;
}

int32_t SetFileStatus(const uint32_t*, FileId file, const FileStatus& status) {
    Enter("  SetFileStatus(f=%x)", file);
    if (Online(file) != 0) return kFsVolumeOffline;
    return DirSetFileStatus(file, status, localUser.userId);
}

int32_t GetIconInfo(FileId container, FileId file, IconInfo* icon) {
    Enter("  GetIconInfo(c=%x,f=%x)", container, file);
    if (icon == nullptr) return kFsBadArgument;
    if (BothOnline(container, file) != 0) return kFsVolumeOffline;
    return DirGetIconInfo(container, file, icon);
}

int32_t SetIconInfo(FileId container, FileId file, const IconInfo& icon) {
    Enter("  SetIconInfo(c=%x,f=%x)", container, file);
    if (BothOnline(container, file) != 0) return kFsVolumeOffline;
    return DirSetIconInfo(container, file, icon);
}

// --- open files

int32_t Open(const uint32_t*, FileId file, uint32_t* accessWord) {
    Enter("  Open(f=%x)", file);
    return OpenFile(file, accessWord, nullptr);
}

int32_t OpenAndSize(const uint32_t*, FileId file, uint32_t* accessWord, uint32_t* size) {
    Enter("  OpenAndSize(f=%x)", file);
    FileStatus st;
    const int32_t rc = OpenFile(file, accessWord, &st);
    // Handles are positive, so rc > 0 means the file is open and st is filled; on failure the size
    // is left alone.
    if (rc > 0 && size != nullptr) *size = st.size;
    return rc;
}

int32_t OpenAndStat(const uint32_t*, FileId file, uint32_t* accessWord, FileStatus* status) {
    Enter("  OpenAndStat(f=%x)", file);
    return OpenFile(file, accessWord, status);
}

int32_t SVdOpen(FileId file, uint32_t* accessWord) {
    return Open(SysUser(), file, accessWord);
}

int32_t Close(int32_t handle) {
    Enter("  Close(f=%x)", static_cast<uint32_t>(handle));
    VdOpenFile* file = nullptr;
    {
        HandleTable& t = Handles();
        std::lock_guard hold(t.lock);
        HandleSlot* s = FindSlot(t, handle);
        if (s == nullptr) return kFsBadHandle;
        file = s->file;
        // The mark, the emptied slot and the new generation change together under the lock, so a
        // second Close of the same handle finds nothing and returns kFsBadHandle.
        file->magic = kClosedFileMagic;
        s->file = nullptr;
        // Steps 1, 2, up to 0x7FFF and then back to 1: 0x7FFF % 0x7FFF is 0, plus 1. Zero is never
        // produced.
        s->generation = s->generation % kGenerationMask + 1;
    }
    // Freeing outside the lock is possible because the slot no longer points to the block, and
    // other threads use it only while they hold the lock.
    TvFree(file);
    return 0;
}

int32_t Replace(const uint32_t*, FileId file, FileId container, FileId* newFile,
                uint32_t* accessWord) {
    Enter("  Replace(f=%x,c=%x)", file, container);
    // A container of 0 is accepted and skips its volume check.
    if (Online(file) != 0 || (container != 0 && Online(container) != 0)) return kFsVolumeOffline;
    uint32_t word = 0;
    // The four arguments select the store's overload of the same name, so this is not a recursive
    // call. Its result is the new file's id or a negative status.
    const int32_t made = Replace(file, container, localUser, &word);
    if (made < 0) return made;
    // Set before the handle is made: if the table is full, the caller gets kKernNoMemory but still
    // learns the id of the new file.
    if (newFile != nullptr) *newFile = static_cast<FileId>(made);
    if (accessWord != nullptr) *accessWord = word;
    return NewHandle(static_cast<FileId>(made), word);
}

int32_t Read(int32_t handle, void* buffer, int32_t length) {
    Enter("  Read(f=%x,l=%d.)", static_cast<uint32_t>(handle), static_cast<uint32_t>(length));
    VdOpenFile f;
    if (!LookUp(handle, &f)) return kFsBadHandle;
    // Starts at the handle's stored offset, which LocalRead then moves on by the bytes read, so
    // repeated calls walk through the file.
    return LocalRead(handle, static_cast<int32_t>(f.offset), buffer, length);
}

int32_t RRead(int32_t handle, int32_t offset, void* buffer, int32_t length) {
    localCalls.fetch_add(1);
    zotrace(1, "  RRead(f=%x,o=%d.,l=%d.)", static_cast<uint32_t>(handle), offset, length);
    // The explicit offset also becomes the handle's position, so a later Read continues behind the
    // bytes read here.
    return LocalRead(handle, offset, buffer, length);
}

int32_t Write(int32_t handle, const void* data, int32_t length) {
    Enter("  Write(f=%x,l=%d.)", static_cast<uint32_t>(handle), static_cast<uint32_t>(length));
    VdOpenFile f;
    if (!LookUp(handle, &f)) return kFsBadHandle;
    return LocalWrite(handle, static_cast<int32_t>(f.offset), data, length);
}

int32_t RWrite(int32_t handle, int32_t offset, const void* data, int32_t length) {
    localCalls.fetch_add(1);
    zotrace(1, "  RWrite(f=%x,o=%d.,l=%d.)", static_cast<uint32_t>(handle), offset, length);
    return LocalWrite(handle, offset, data, length);
}

// --- options

int32_t SVdMUGetOptions(const uint32_t* user, FileId file, void* buffer, int32_t length) {
    Enter("  SVdMUGetOptions(f=%x)", file);
    return OptionsRead(RecordUser(user), file, buffer, length);
}

int32_t SVdMUSetOptions(const uint32_t* user, FileId file, const void* data, int32_t length) {
    Enter("  SVdMUSetOptions(f=%x)", file);
    return OptionsWrite(RecordUser(user), file, data, length);
}

int32_t SVdMGetOptions(FileId file, void* buffer, int32_t length) {
    return SVdMUGetOptions(SysUser(), file, buffer, length);
}

int32_t SVdMSetOptions(FileId file, const void* data, int32_t length) {
    return SVdMUSetOptions(SysUser(), file, data, length);
}

// --- the local data paths

int32_t ReadCore(const UserAccess& user, FileId fid, int32_t offset, void* buffer, int32_t length,
                 int32_t fork) {
    if (Online(fid) != 0) return kFsVolumeOffline;
    if (offset < 0) return kFsBadOffset;
    if (length <= 0) return 0;
    if (buffer == nullptr) return kFsBadArgument;
    // No file reaches past 2^31 bytes: a read that would is cut there.
    length = static_cast<int32_t>(std::min<int64_t>(length, int64_t{INT32_MAX} - offset));
    // Reading starts at a block boundary and the bytes before the offset are counted in. If blocks
    // had 1000 bytes, offset 2500 and length 100 would give at 2000 and remaining 600; CopyOut
    // then drops the first 500.
    int64_t at = offset - offset % static_cast<int32_t>(kBlockBytes);
    int64_t remaining = length + (offset - at);
    int32_t copied = 0;
    while (remaining > 0) {
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(remaining, kStubReadStep));
        FsBuffer* chain = nullptr;
        const int32_t got = FetchStep(user, fid, static_cast<int32_t>(at), step, fork, &chain);
        // An error in a later step discards the count of bytes already copied: the caller sees
        // only the status, although part of its buffer has been filled.
        if (got < 0) {
            FsFreeChain(chain);
            return got;
        }
        if (got == 0) break;
        // Gets the whole request's offset and length, not the step's, because CopyOut places each
        // buffer by its own file offset.
        copied += CopyOut(chain, offset, static_cast<uint8_t*>(buffer), length);
        FsFreeChain(chain);
        if (got < step) break;  // the end of the fork
        at += step;
        remaining -= step;
    }
    return copied;
}

int32_t DoWrite(const UserAccess& user, FileId fid, int32_t offset, const void* data,
                int32_t length, int32_t fork) {
    if (offset < 0) return kFsBadOffset;
    if (Online(fid) != 0) return kFsVolumeOffline;
    if (length < 0 || (length > 0 && data == nullptr)) return kFsBadArgument;
    // A write past INT32_MAX is refused as a whole, where ReadCore would shorten a read. The sum
    // is formed in 64 bits so that it cannot overflow.
    if (int64_t{offset} + length > INT32_MAX) return kFsBadArgument;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int32_t written = 0;
    for (int32_t sent = 0; sent < length; sent += kStubWriteStep) {
        const int32_t step = std::min(kStubWriteStep, length - sent);
        zotrace(2, "bytesSent=%d dataLength-bytesSent=%d bytesWritten=%d", sent, length - sent,
                written);
        const int32_t rc = SVdDoWriteBuffers(user, fid, offset + sent, step, bytes + sent, fork);
        // Earlier steps are not undone, so after an error the front part of the data may already
        // be in the file.
        if (rc < 0) return rc;
        if (rc == 0) {
            zotrace(1, "\nDoWrite: SVdDoWriteBuffers returned 0");
            return kFsBadArgument;
        }
        written += rc;
    }
    // A step that wrote less than asked does not stop the loop; the shortfall shows up here in the
    // total and turns into an error.
    if (written != length) {
        zotrace(1, "\nDoWrite: bytesWritten(%d)!= datalength(%d)", written, length);
        return kFsBadArgument;
    }
    return length;
}

int32_t SVdDoWriteBuffers(const UserAccess& user, FileId fid, int32_t offset, int32_t length,
                          const void* data, int32_t fork) {
    // One call carries at most one step; larger data has to come through DoWrite, which splits it.
    if (length < 1 || length > kStubWriteStep || offset < 0 || data == nullptr)
        return kFsBadArgument;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    FsBuffer* head = nullptr;
    // Points at the place where the next buffer is to be hooked in, first head and then the last
    // buffer's next, so the chain keeps file order without a special first case.
    FsBuffer** link = &head;
    const int32_t block = static_cast<int32_t>(kBlockBytes);
    // The first piece ends at a block boundary, so no buffer spans two blocks. If blocks had 1000
    // bytes, offset 2500 and length 2000 would give pieces of 500, 1000 and 500.
    int32_t piece = std::min(length, block - offset % block);
    // The order in the step matters: done must grow by the old piece before the next piece is
    // worked out from it.
    for (int32_t done = 0; done < length; done += piece, piece = std::min(block, length - done)) {
        FsBuffer* b = GetEmptyFsBuffer();
        FsBufSetFileId(b, fid);
        FsBufSetCount(b, static_cast<uint32_t>(piece));
        FsBufSetOffset(b, static_cast<uint32_t>(offset + done));
        BlockMove(bytes + done, FsBufData(b), static_cast<size_t>(piece));
        b->next = nullptr;
        *link = b;
        link = &b->next;
        zotrace(3, " nBytes=%d. addr=%p off=%d. len=%d.", piece,
                static_cast<const void*>(bytes + done), offset + done, length);
    }
    zotrace(2, "\ncalling FsWrite...");
    // The finished chain is handed over with the call, and nothing here frees or reads it
    // afterwards, whatever the result.
    if (fork == kForkOptions) return FsSetOptions(user, kWriteChain, head, nullptr);
    return FsWrite(kWriteChain, head, nullptr, kForkData);
}
