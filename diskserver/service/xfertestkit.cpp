/*
 * Lets transfer tests run backups and restores without a real device and inspect or alter the
 * stream between the two. A TapeDouble takes over a slot and the streamer's operations, collects
 * what is written, and after Rewind plays it back. A HostStream does the same through one
 * temporary file, whose bytes can be split into records, changed and joined again. The remaining
 * helpers build single records and set up or describe container trees, so that a restored tree can
 * be compared with its source. The tape operations share one global pointer, so only one
 * TapeDouble may exist at a time.
 */
#include "diskserver/service/xfertestkit.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "diskserver/service/restore.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferfile.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/dirwalk.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/streamer.h"
#include "platform/kernel/byteorder.h"

namespace {

// The streamer operations are plain functions without a context argument and reach the current
// TapeDouble through this pointer. It is null outside that object's lifetime, and they use it
// unchecked.
TapeDouble* drive = nullptr;

// Copies the block and its flags, so later changes to the buffer do not reach the recorded data.
// The callback runs after the record is stored and gets the count including it: 1 for the first
// record.
int32_t TapeWrite(PodEntry*, const FsBuffer* record) {
    drive->written.push_back({std::vector<uint8_t>(FsBufData(record), FsBufData(record) + kBlockBytes),
                              record->flags.load()});
    if (drive->onWrite) drive->onWrite(drive->written.size());
    return 0;
}

// Injected failures do not move the read position. With failAt 2 and two failures queued, records
// 0 and 1 are read, the next two calls fail, and the fifth returns record 2. Failures are tested
// before the end of data, so failAt may also equal the number of records.
int32_t TapeRead(PodEntry*, FsBuffer** record) {
    *record = nullptr;
    if (!drive->failures.empty() && drive->readPos == drive->failAt) {
        const int32_t rc = drive->failures.front();
        drive->failures.pop_front();
        return rc;
    }
    if (drive->readPos >= drive->tape.size()) return kStEndOfData;
    FsBuffer* b = GetEmptyFsBuffer();
    // Copies a full block whatever the vector's size, so each record a test puts on the tape must
    // have at least kBlockBytes bytes.
    std::memcpy(FsBufData(b), drive->tape[drive->readPos++].data(), kBlockBytes);
    *record = b;
    return 0;
}

// Only counts the call; the read position stays where it is.
int32_t TapeSkip(PodEntry*) {
    ++drive->skips;
    return 0;
}

StreamerOps TapeOps() {
    // Starting from the defaults keeps the operations that are not replaced here.
    StreamerOps ops = StreamerDefaultOps();
    ops.write = TapeWrite;
    ops.read = TapeRead;
    ops.skipFile = TapeSkip;
    return ops;
}

const StreamerOps kTapeOps = TapeOps();

}  // namespace

// The old kind is saved before the slot becomes a streamer. The pointer is set before the
// operations are installed, so none of them can run without a drive.
TapeDouble::TapeDouble(int32_t slot) : slot_(&podTable[slot]), oldKind_(podTable[slot].kind.load()) {
    slot_->kind.store(kSlotStreamer);
    drive = this;
    StreamerSetOps(&kTapeOps);
}

// Removes the operations before clearing the pointer they use, then gives the slot its former
// kind.
TapeDouble::~TapeDouble() {
    StreamerSetOps(nullptr);
    drive = nullptr;
    slot_->kind.store(oldKind_);
}

// Replaces the tape with everything written so far. The written list is kept, so after further
// writes another call yields the old and the new records together.
void TapeDouble::Rewind() {
    tape.clear();
    for (const Written& w : written)
        tape.push_back(w.data);
    readPos = 0;
}

HostStream::HostStream() : path_(dir_.path() + "/stream.bak") {}

int32_t HostStream::Backup(uint16_t mode, FileId fid, const char16_t* paths, uint32_t since,
                           uint8_t formatFlag, BackupCommit* commit) {
    XferFile* file = nullptr;
    if (XferFileCreate(path_.c_str(), &file) != 0) return -1;
    int32_t rc = StBackup(mode, fid, paths, kXferHostFile, file, since, formatFlag, commit);
    // Finishing also runs after a failed backup. Its own failure replaces a success or a positive
    // count with -1, but never hides an earlier negative status.
    if (XferFileFinish(file) != 0 && rc >= 0) rc = -1;
    XferFileClose(file);
    return rc;
}

int32_t HostStream::Restore(uint16_t mode, FileId target, const char16_t* path, uint32_t owner) {
    XferFile* file = nullptr;
    if (XferFileOpen(path_.c_str(), &file) != 0) return -1;
    const int32_t rc = StRestore(mode, target, path, kXferHostFile, file, owner, 1);
    XferFileClose(file);
    return rc;
}

std::vector<uint8_t> HostStream::Bytes() const {
    // A missing file gives an empty vector, not an error.
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void HostStream::SetBytes(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stream is a series of 4-byte lengths, each followed by 1024 bytes, so records lie 1028 bytes
// apart. The length is skipped unread and an incomplete tail is dropped: 2100 bytes give two
// records and leave 44 bytes unused.
std::vector<std::vector<uint8_t>> HostRecords(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 0; at + 4 + kXferRecordBytes <= stream.size(); at += 4 + kXferRecordBytes)
        records.emplace_back(stream.begin() + static_cast<long>(at + 4),
                             stream.begin() + static_cast<long>(at + 4 + kXferRecordBytes));
    return records;
}

// The inverse of HostRecords for records of 1024 bytes. Another size is written with its true
// length, but HostRecords would then split the stream at the wrong places.
std::vector<uint8_t> HostStreamOf(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> out;
    for (const auto& r : records) {
        uint8_t length[4];
        PutLe32(length, 0, static_cast<uint32_t>(r.size()));
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// The abort flag is cleared at both ends, so a test that cancels a transfer cannot cancel the next
// one.
void TransferTest::SetUp() {
    FsCoreTest::SetUp();
    StAbortClear();
}

void TransferTest::TearDown() {
    StAbortClear();
    FsCoreTest::TearDown();
}

// Returns 0 when the file cannot be made. A failed write is only recorded as a test failure, and
// the id is still returned.
FileId PutFile(FileId container, const char* name, const std::vector<uint8_t>& data) {
    const FileId fid = MakeFile(container, name);
    if (fid != 0 && !data.empty()) {
        EXPECT_GT(WriteBytes(fid, 0, 0, data), 0) << name;
    }
    return fid;
}

FileId PutDir(FileId container, const char* name) {
    return MakeFile(container, name, 1);
}

// Rewrites the whole status with two dates changed, so the other fields keep their values.
void SetDates(FileId fid, uint32_t modified, uint32_t objectModified) {
    FsBuffer* fd = nullptr;
    ASSERT_EQ(FsGetFdBuffer(fid, &fd), 0);
    FileStatus st = FileStatusDecode(FsBufData(fd));
    st.modified = modified;
    st.objectModified = objectModified;
    FdWriteStatus(fd, st);
    ASSERT_EQ(PutBuffer(fd), 0);
}

// Gives 0 for a missing name and for a failed search alike. The entry lies inside the buffer, so
// the id is taken out before the buffer is released.
FileId Lookup(FileId container, const char* name) {
    const std::u16string n = U16(name);
    DirHit hit;
    if (DirFindName(container, n.c_str(), &hit) != 0) return 0;
    const FileId fid = DirEntryFileId(hit.entry);
    PutBuffer(hit.buf);
    return fid;
}

DirEntry EntryOf(FileId container, const char* name) {
    const std::u16string n = U16(name);
    DirHit hit;
    DirEntry e;
    if (DirFindName(container, n.c_str(), &hit) != 0) return e;
    e = DirEntryDecode(hit.entry);
    PutBuffer(hit.buf);
    return e;
}

namespace {

// Describes an entry as, for example, "file 3 abc" under the key "A|x". Recursion passes on the
// plain path, not the key with its quote marks: a second container A gets the key "A'", while its
// x is tried as "A|x" and gets a mark only if that is taken.
void AddImage(FileId container, const std::string& prefix, std::map<std::string, std::string>& out) {
    for (const Listed& l : List(container)) {
        const std::string path = prefix.empty() ? l.name : prefix + "|" + l.name;
        const FileStatus st = StatusOf(l.fid);
        const bool dir = (st.flags & kFdKindMask) == kFdKindContainer;
        std::string text = (dir ? "dir " : "file ") + std::to_string(st.size);
        if (!dir) {
            const std::vector<uint8_t> data = ReadBytes(l.fid, 0, 0, st.size);
            text += " " + std::string(data.begin(), data.end());
        }
        // Two entries of one name are told apart by their order.
        std::string key = path;
        while (out.count(key) != 0)
            key += "'";
        out[key] = text;
        if (dir) AddImage(l.fid, path, out);
    }
}

}  // namespace

// Dates and owners are not part of the image, so trees that differ only in those compare equal.
std::map<std::string, std::string> TreeImage(FileId container) {
    std::map<std::string, std::string> out;
    AddImage(container, "", out);
    return out;
}

// Makes a format-32 header in host order. One time serves as the creation date and both
// modification dates, and the last-read date stays 0.
std::vector<uint8_t> HeaderRecord(uint32_t entry, uint32_t parent, uint16_t kind, const char* name,
                                  uint32_t dataSize, uint32_t modified) {
    BackupHeader h;
    h.entry = entry;
    h.parent = parent;
    h.kind = kind;
    h.dataSize = dataSize;
    h.created = h.modified = h.objectModified = modified;
    h.owner = 42;
    const std::u16string n = U16(name);
    DirNameCopy(h.name, n.c_str());
    std::vector<uint8_t> r(kXferRecordBytes);
    XferEncodeHeader(h, kXferFlagFormat32, r.data());
    return r;
}

std::vector<uint8_t> EndRecord() {
    std::vector<uint8_t> r(kXferRecordBytes);
    StInitRecord(r.data(), kXferEndRecord, kXferFlagFormat32);
    return r;
}

std::vector<std::string> HeaderNames(const std::vector<uint8_t>& stream) {
    std::vector<std::string> names;
    for (const auto& r : HostRecords(stream)) {
        BackupHeader h;
        // Fork data can start with the bytes of type 2, so the signature is tested as well; end
        // records have a valid signature and are dropped by their type.
        if (XferSignatureFormat(r.data(), false) == 0 || GetLe16(r.data(), 0) != kXferEntryHeader)
            continue;
        XferDecodeHeader(r.data(), &h);
        names.push_back(MStrToUtf8(h.name));
    }
    return names;
}
