// The 911 log file and its writer process.
#include "diskserver/service/log911.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diskserver/store/cache.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/report911.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/wire/fswire.h"
#include "strings/mstr.h"

namespace {

constexpr char kLogSuffix[] = " 911 Log";
constexpr char kDrawerParent[] = "System|File Drawers";
constexpr char kDrawerName[] = "Error Logs";
constexpr int32_t kProcessPriority = 39;
constexpr uint32_t kProcessStack = 0x10000;
constexpr uint16_t kKindFile = 0;
constexpr uint16_t kKindContainer = 1;
// The size of a file with the header and records 1-99. Record 100 is then still to be written, and
// only a larger file has entered the ring.
constexpr uint32_t kFullBytes = kLog911RecordBytes * kLog911Records;  // 204,800

// Header offsets.
constexpr size_t kHdrTime = 0;
constexpr size_t kHdrRecordSize = 4;
constexpr size_t kHdrAddress = 8;
constexpr size_t kHdrAddressBytes = 29;
constexpr size_t kHdrTransport = 37;
constexpr size_t kHdrVersion = 39;
constexpr size_t kHdrRealm = 47;
constexpr size_t kHdrRealmBytes = 24;  // up to the transport name, terminator included
constexpr size_t kHdrTransportName = 71;
constexpr size_t kHdrProgramVersion = 157;
constexpr size_t kHdrTimeAgain = 189;
constexpr char kProgramVersion[] = "4.3";

// A queued report: the kernel's message header, then the packet chain.
constexpr size_t kMsgChainAt = kMsgHeaderBytes;
constexpr size_t kMsgBytes = kMsgHeaderBytes + sizeof(FsBuffer*);

std::atomic<const Log911FileOps*> fileOps{nullptr};
// 0 until Log911Init has made the mailbox; Post911Report refuses reports while it is not positive.
std::atomic<MboxId> reportBox{0};

// The names are set once at start-up (and by tests before any report).
std::mutex namesLock;
std::string realm8;
std::string logName;
std::string logPath;

// Without file calls nothing can be stored: every call gives -110.
int32_t NoMap(FileId, const char*) {
    return kFsBadArgument;
}
int32_t NoCreate(FileId, const char*, const IconInfo*, uint16_t) {
    return kFsBadArgument;
}
int32_t NoOptions(FileId, void*, uint32_t) {
    return kFsBadArgument;
}
int32_t NoSetOptions(FileId, const void*, uint32_t) {
    return kFsBadArgument;
}
int32_t NoStatus(FileId, FileStatus*) {
    return kFsBadArgument;
}
int32_t NoOpen(FileId, uint32_t*) {
    return kFsBadArgument;
}
int32_t NoWrite(int32_t, uint32_t, const void*, uint32_t) {
    return kFsBadArgument;
}
int32_t NoClose(int32_t) {
    return kFsBadArgument;
}
const Log911FileOps kNoOps{NoMap,    NoCreate, NoOptions, NoSetOptions,
                           NoStatus, NoOpen,   NoWrite,   NoClose};

const Log911FileOps& Ops() {
    const Log911FileOps* ops = fileOps.load();
    return ops != nullptr ? *ops : kNoOps;
}

const char* TransportName(uint16_t type) {
    if (type == kTransportXns) return "XNS";
    if (type == kTransportTcpIp) return "TCPIP";
    return "?????";
}

// Copies `text` into `bytes` bytes at `p`, always terminated.
void PutText(uint8_t* p, size_t bytes, const char* text) {
    // No terminator is written here. The text ends because at most bytes - 1 characters are copied
    // and Build911Header has zeroed the block beforehand.
    const size_t n = std::min(std::strlen(text), bytes - 1);
    std::memcpy(p, text, n);
}

// Makes the drawer "Error Logs" when it is missing: its FileId or a status.
int32_t OpenDrawer(const Log911FileOps& ops) {
    // Any result that is not a FileId leads on to the parent; if the parent lookup fails as well,
    // that status is what the caller gets.
    const int32_t drawer = ops.mapName(systemRootFid.load(), kLog911Drawer);
    if (drawer > 0) return drawer;
    const int32_t parent = ops.mapName(systemRootFid.load(), kDrawerParent);
    if (parent < 0) return parent;
    IconInfo icon;
    icon.type = static_cast<uint16_t>(kIconTypeDrawer);
    return ops.create(static_cast<FileId>(parent), kDrawerName, &icon, kKindContainer);
}

// Writes the header and the first index of a new log file.
int32_t LayNewLog(const Log911FileOps& ops, FileId fid) {
    uint8_t options[kLog911OptionsBytes] = {};
    // The next-record index starts at 1, because record 0 is the header written below.
    PutLe32(options, 0, 1);
    int32_t rc = ops.setOptions(fid, options, sizeof options);
    if (rc < 0) return rc;
    const int32_t handle = ops.open(fid, nullptr);
    if (handle < 0) return handle;
    uint8_t* header = static_cast<uint8_t*>(Alloc(kLog911RecordBytes));
    if (header == nullptr) {
        ops.close(handle);
        return kKernNoMemory;
    }
    uint32_t tod = 0;
    CoreGetSysTod(&tod);
    TvNetAddr local;
    CoreGetSysLocalAddr(&local);
    char address[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&local, address, sizeof address, 3);
    uint16_t transport = 0;
    CoreGetSysTransportType(&transport);
    std::string realm;
    {
        // The name is copied out, so the lock is not held during the file calls.
        std::lock_guard<std::mutex> g(namesLock);
        realm = realm8;
    }
    Build911Header(header, tod, address, transport, realm.c_str());
    rc = ops.write(handle, 0, header, kLog911RecordBytes);
    TvFree(header);
    ops.close(handle);
    return rc < 0 ? rc : 0;
}

// The record index the next report goes to, from the stored index and the
// file's size. Index 0 is the header and is never written.
uint32_t NextIndex(uint32_t stored, uint32_t size) {
    // Up to record 99 the file's size decides, and a stored index that disagrees is replaced. With
    // 6144 bytes (header and two records) a stored 7 becomes 6144 / 2048 = 3. An empty file gives
    // 0, which is raised to 1 to keep the header's place free.
    if (size <= kFullBytes) {
        if (size != stored * kLog911RecordBytes) stored = size / kLog911RecordBytes;
        return stored < 1 ? 1 : stored;
    }
    // In a full file the size no longer tells the position, so the stored index counts. After
    // record 100 it is 101, which is out of range and turns into 50; 51 to 100 then follow as
    // stored.
    return (stored > kLog911Records || stored < 1) ? kLog911RingFirst : stored;
}

}  // namespace

void Log911SetFileOps(const Log911FileOps* ops) {
    fileOps.store(ops);
}

void Log911SetRealm(const char16_t* realm) {
    // The header keeps the name in 8-bit characters; the file's name keeps
    // every character (the file calls take UTF-8).
    std::string name;
    for (const char16_t* p = realm; p != nullptr && *p != 0; ++p)
        name.push_back(*p <= 0xFF ? static_cast<char>(*p) : '?');
    std::lock_guard<std::mutex> g(namesLock);
    // All three names change under one lock, so Open911Log copies a path and a file name that
    // belong to the same realm.
    realm8 = name;
    logName = MStrToUtf8(realm) + kLogSuffix;
    logPath = std::string(kLog911Drawer) + "|" + logName;
}

const std::string& Log911Path() {
    return logPath;
}

void Build911Header(uint8_t* block, uint32_t tod, const char* address, uint16_t transport,
                    const char* realm) {
    std::memset(block, 0, kLog911RecordBytes);
    PutBe32(block, kHdrTime, tod);
    PutBe32(block, kHdrRecordSize, kLog911RecordBytes);
    PutText(block + kHdrAddress, kHdrAddressBytes + 1, address);
    block[kHdrAddress + kHdrAddressBytes] = 0;  // 29 bytes of text at most
    // Must come after the address: the terminator just set lies at 8 + 29 = 37, the first byte of
    // this field. An address of the full 29 characters is therefore ended by its length and not by
    // a zero of its own.
    PutBe16(block, kHdrTransport, transport);
    PutBe32(block, kHdrVersion, kLog911Version);
    PutText(block + kHdrRealm, kHdrRealmBytes, realm);
    PutText(block + kHdrTransportName, kHdrProgramVersion - kHdrTransportName,
            TransportName(transport));
    PutText(block + kHdrProgramVersion, kHdrTimeAgain - kHdrProgramVersion, kProgramVersion);
    PutLe32(block, kHdrTimeAgain, tod);
}

int32_t Open911Log() {
    const Log911FileOps& ops = Ops();
    std::string path, name;
    {
        std::lock_guard<std::mutex> g(namesLock);
        path = logPath;
        name = logName;
    }
    if (path.empty()) return kKernBadArg;
    const int32_t found = ops.mapName(systemRootFid.load(), path.c_str());
    // No answer does not prove that the log is missing, so nothing is created in that case. Other
    // failures count as a missing file and go on to the drawer and the create call.
    if (found > 0 || found == kFsNoAnswer) return found;
    const int32_t drawer = OpenDrawer(ops);
    if (drawer < 0) return drawer;
    IconInfo icon;
    icon.type = static_cast<uint16_t>(kIconTypeErrorLog);
    const int32_t fid = ops.create(static_cast<FileId>(drawer), name.c_str(), &icon, kKindFile);
    if (fid < 0) return fid;
    const int32_t rc = LayNewLog(ops, static_cast<FileId>(fid));
    return rc < 0 ? rc : fid;
}

int32_t Append911Record(const uint8_t* report, uint32_t length) {
    if (length > kLog911RecordBytes) length = kLog911RecordBytes;
    // Checked before any file call, so a report of another version neither creates the log nor
    // moves its index.
    if (!Report911VersionOk(report, length)) return kLog911BadVersion;
    const Log911FileOps& ops = Ops();
    const int32_t fid = Open911Log();
    if (fid < 0) return fid;
    // The whole options block is read and later written back, so that only its first four bytes,
    // the index, change.
    uint8_t options[kLog911OptionsBytes] = {};
    int32_t rc = ops.getOptions(static_cast<FileId>(fid), options, sizeof options);
    if (rc < 0) return rc;
    FileStatus st;
    if ((rc = ops.getStatus(static_cast<FileId>(fid), &st)) < 0) return rc;
    const uint32_t index = NextIndex(GetLe32(options, 0), st.size);

    // The record goes out whole: the report, then zeros to 2048 bytes.
    uint8_t* record = static_cast<uint8_t*>(Alloc(kLog911RecordBytes));
    if (record == nullptr) return kKernNoMemory;
    std::memcpy(record, report, length);
    const int32_t handle = ops.open(static_cast<FileId>(fid), nullptr);
    if (handle < 0) {
        TvFree(record);
        return handle;
    }
    rc = ops.write(handle, index * kLog911RecordBytes, record, kLog911RecordBytes);
    TvFree(record);
    // A short write counts as a failure too and is reported as kKernBadArg, since it has no
    // negative status of its own.
    if (rc != static_cast<int32_t>(kLog911RecordBytes)) {
        // Not stored: the index stays, so the next report takes this record.
        ops.close(handle);
        return rc < 0 ? rc : kKernBadArg;
    }
    // The index moves only after the record is stored. If setting it fails below the ring, the
    // size repairs it: record 3 written with the index still 3 leaves 8192 bytes, and NextIndex
    // then gives 4. In the ring the next report overwrites this record.
    PutLe32(options, 0, index + 1);
    rc = ops.setOptions(static_cast<FileId>(fid), options, sizeof options);
    ops.close(handle);
    return rc;
}

uint32_t Gather911Report(const FsBuffer* chain, uint8_t* block) {
    uint32_t copied = 0;
    for (const FsBuffer* b = chain; b != nullptr && copied < kLog911RecordBytes; b = b->next) {
        // The data lie where a write's do (the count in host order since the
        // packet arrived); a count beyond the packet or the block is cut.
        const uint32_t inPacket =
            b->packetLength > kFsDataOffset ? b->packetLength - kFsDataOffset : 0;
        uint32_t n = std::min({FsBufCount(b), inPacket, static_cast<uint32_t>(kFsMaxPacketData)});
        // Cuts to the room left in the block: three packets with 900 bytes each give 900, 900 and
        // 248, and the loop ends at 2048.
        n = std::min(n, kLog911RecordBytes - copied);
        std::memcpy(block + copied, FsBufData(b), n);
        copied += n;
    }
    return copied;
}

int32_t Post911Report(FsBuffer* chain) {
    const MboxId box = reportBox.load();
    if (box <= 0) return kKernBadId;
    uint8_t* msg = static_cast<uint8_t*>(Alloc(kMsgBytes));
    if (msg == nullptr) return kKernNoMemory;
    // The message carries only the pointer to the chain, not the data, so the packets must stay
    // untouched until Process911Report has taken them. It copies the pointer out the same way,
    // from the same offset.
    std::memcpy(msg + kMsgChainAt, &chain, sizeof chain);
    const int32_t rc = PutMsg(box, msg);
    // A message that was not queued is freed here, while the chain stays with the caller. A queued
    // one is freed by Process911Report.
    if (rc != 0) TvFree(msg);
    return rc;
}

void Process911Report(intptr_t) {
    // One block serves all reports, as they are handled one after another. The process ends only
    // when this allocation or a GetMsg fails.
    uint8_t* block = static_cast<uint8_t*>(Alloc(kLog911RecordBytes));
    if (block == nullptr) return;
    for (;;) {
        void* msg = nullptr;
        if (GetMsg(reportBox.load(), &msg) != 0) {
            TvFree(block);
            return;
        }
        FsBuffer* chain = nullptr;
        std::memcpy(&chain, static_cast<uint8_t*>(msg) + kMsgChainAt, sizeof chain);
        TvFree(msg);
        if (chain == nullptr) continue;
        // Clears what a longer report before this one left in the block.
        std::memset(block, 0, kLog911RecordBytes);
        const uint32_t length = Gather911Report(chain, block);
        // The packets go back before the file calls, so none are held while the log is being
        // written.
        PutEmptyFsBufferChain(chain);
        const int32_t rc = Append911Record(block, length);
        // A failed report is traced and dropped; the loop goes on with the next one.
        if (rc != 0) zotrace(2, "\nProcess911Report: report not stored (%d)", rc);
    }
}

int32_t Log911Init() {
    char16_t realm[kSysNameChars + 1] = {};
    CoreGetSysLocalRealmName(realm);
    Log911SetRealm(realm);
    const int32_t fid = Open911Log();
    // Not fatal: Append911Record calls Open911Log for each report, so the log can still be found
    // or made later.
    if (fid < 0) zotrace(1, "\nLog911Init: the 911 log is not open (%d)", fid);
    const MboxId box = CreateLimitedMbox("911 reports", kLog911MailboxLimit);
    if (box < 0) return -1;
    // Stored before the spawn, because the new process reads its mailbox from here as soon as it
    // runs.
    reportBox.store(box);
    const KPid pid =
        Spawn(Process911Report, 0, "Process911Report", kProcessPriority, kProcessStack);
    return pid > 0 ? pid : -1;
}
