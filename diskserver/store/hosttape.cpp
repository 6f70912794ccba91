// The tape drive on a host file: one drive per local slot, its tape's frame
// kinds kept in memory (one byte a frame) so that moves and the full test
// need no reads of the file.
#include "diskserver/store/hosttape.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/streamer.h"

namespace {

// Emulates a tape drive for each local slot on a host file and offers it to the streamer layer as
// a table of operations. Apart from the status call and the shutdown, the operations run through
// OnDrive, which finds the slot's drive, holds its lock and answers for an injected failure or an
// empty drive. Frame kinds in memory and frames in the file must stay in step, as must the
// position and the count of records before it. Write and Read loop: when a tape is full or ends,
// they let go of the lock, run the slot's tape-change routine and try again.
constexpr size_t kFrameDataAt = 4;
constexpr uint16_t kLastBufferFlags = kBufDeviceOnly | kBufDirty;

// `lock` guards every other member. `pos` lies between 0 and kinds.size(), where the size itself
// means the end of the recorded data. The path is kept because the tape is cut by file name, not
// through the stream.
struct Drive {
    std::mutex lock;
    std::string path;
    std::fstream file;
    bool loaded = false;
    std::vector<uint8_t> kinds;  // the kind of every frame on the tape
    size_t pos = 0;              // the frame the tape stands at
    size_t recordsBefore = 0;    // records in the frames before `pos`
    uint32_t fullAfter = 0;      // 0: never full
    // 0 means no failure is pending; any other value is given once by OnDrive and then cleared.
    int32_t failNext = 0;
};

// Parallel to the first kLocalSlots entries of podTable: the same index serves both.
Drive drives[kLocalSlots];
std::atomic<HostTapeWatch> watch{nullptr};

Drive* DriveOf(PodEntry* slot) {
    if (slot < &podTable[0] || slot >= &podTable[kLocalSlots]) return nullptr;
    return &drives[slot - podTable];
}

// Called with the drive's lock held, so the order is drive lock first, podTableSem second. Code
// that waits for a drive lock while holding podTableSem could deadlock.
void SetCopy(PodEntry* slot, const TapeVolumeHeader& h) {
    std::lock_guard<FastSem> hold(podTableSem);
    slot->tape = h;
}

TapeVolumeHeader BlankCopy() {
    TapeVolumeHeader h;
    h.formatWord = kTapeFormatWord;
    h.type = kTapeBlank;
    return h;
}

void Watch(PodEntry* slot) {
    // Loaded once into a local, so that a watch removed meanwhile cannot turn null between the
    // test and the call.
    if (HostTapeWatch w = watch.load()) w(slot);
}

// Reads the data of one frame of the tape file.
bool ReadFrame(Drive& d, size_t frame, uint8_t* data) {
    d.file.clear();
    d.file.seekg(static_cast<std::streamoff>(frame * kHostTapeFrameBytes + kFrameDataAt));
    d.file.read(reinterpret_cast<char*>(data), kBlockBytes);
    return d.file.good();
}

// Walks frame by frame to keep recordsBefore right; `to` must not exceed kinds.size(). With kinds
// H R R M, going from 0 to 3 counts 2 records; going back from 3 to 1 looks at frames 2 and 1 and
// brings the count to 0.
void MoveTo(Drive& d, size_t to) {
    for (; d.pos < to; ++d.pos)
        d.recordsBefore += d.kinds[d.pos] == kHostTapeRecordFrame;
    for (; d.pos > to; --d.pos)
        d.recordsBefore -= d.kinds[d.pos - 1] == kHostTapeRecordFrame;
}

// Cuts the tape where it stands and writes one frame there.
bool WriteFrame(Drive& d, uint8_t kind, const uint8_t* data, size_t bytes) {
    if (d.pos < d.kinds.size()) {
        // The cut goes by path, past the stream, so bytes still buffered must reach the file
        // first; written later they would lengthen it again. Standing at frame 2, the file is cut
        // to 2 * 1028 = 2056 bytes.
        d.file.flush();
        std::error_code ec;
        std::filesystem::resize_file(d.path, d.pos * kHostTapeFrameBytes, ec);
        if (ec) return false;
        d.kinds.resize(d.pos);
    }
    uint8_t frame[kHostTapeFrameBytes] = {};
    frame[0] = kind;
    if (bytes != 0) std::memcpy(frame + kFrameDataAt, data, bytes);
    d.file.clear();
    d.file.seekp(static_cast<std::streamoff>(d.pos * kHostTapeFrameBytes));
    d.file.write(reinterpret_cast<const char*>(frame), sizeof frame);
    if (!d.file.good()) return false;
    // Only a frame that was written gets a kind and moves the tape; after a failure the next write
    // aims at the same offset.
    d.kinds.push_back(kind);
    MoveTo(d, d.pos + 1);
    return true;
}

// Reads the header where the tape stands into the slot's copy; the tape
// then stands behind it.
int32_t ReadHeaderHere(Drive& d, PodEntry* slot) {
    TapeVolumeHeader h;
    int32_t rc = 0;
    // The end of the data is no error: the copy becomes a blank header and the status stays 0.
    if (d.pos >= d.kinds.size()) {
        h = BlankCopy();
    } else if (d.kinds[d.pos] == kHostTapeHeaderFrame) {
        uint8_t data[kBlockBytes];
        if (ReadFrame(d, d.pos, data)) {
            h = TapeVolumeHeaderDecode(data);
            MoveTo(d, d.pos + 1);
        } else {
            rc = kStHardError;
        }
    } else {
        rc = kStHardError;
    }
    // Set on failure too, so that the header of an earlier place does not linger in the copy. The
    // tape has moved only if a header was read.
    SetCopy(slot, h);
    return rc;
}

// From frame 1 of H R R M H the mark is found at 3 and the tape stands at 4. Without a further
// mark it stands at the end of the data.
void PastNextMark(Drive& d) {
    size_t at = d.pos;
    while (at < d.kinds.size() && d.kinds[at] != kHostTapeMarkFrame)
        ++at;
    MoveTo(d, at < d.kinds.size() ? at + 1 : at);
}

// Runs `op` (Drive&, bool& copyChanged) -> status on the slot's drive under
// its lock, after the injected failure and the empty drive; the watch hears
// of a changed copy once the lock is let go.
template <typename Op>
int32_t OnDrive(PodEntry* slot, Op op) {
    Drive* d = DriveOf(slot);
    if (d == nullptr) return kStNotStreamer;
    bool changed = false;
    int32_t rc = 0;
    {
        std::lock_guard<std::mutex> hold(d->lock);
        // Tested before `loaded`, so an injected failure is used up even by a call on an empty
        // drive.
        if (d->failNext != 0) {
            rc = d->failNext;
            d->failNext = 0;
            return rc;
        }
        if (!d->loaded) return kStNoTape;
        // The mutex is not recursive: `op` must not call another operation of this driver on the
        // same slot.
        rc = op(*d, changed);
    }
    if (changed) Watch(slot);
    return rc;
}

int32_t ChangeTape(PodEntry* slot, int32_t without) {
    const StreamerTapeChange change = slot->tapeChange.load();
    // Must be called without the drive's lock, since the routine may load a tape into this very
    // drive.
    return change == nullptr ? without : change(slot);
}

int32_t Shutdown() {
    for (Drive& d : drives) {
        std::lock_guard<std::mutex> hold(d.lock);
        if (d.file.is_open()) d.file.close();
        d.loaded = false;
    }
    return 0;
}

int32_t Init(int32_t) {
    return 0;
}

int32_t Open(PodEntry* slot, int32_t) {
    return OnDrive(slot, [](Drive&, bool&) { return 0; });
}

// Only flushes: the tape stays loaded and keeps its position.
int32_t Close(PodEntry* slot) {
    return OnDrive(slot, [](Drive& d, bool&) {
        d.file.flush();
        return d.file.good() ? 0 : kStHardError;
    });
}

int32_t Write(PodEntry* slot, const FsBuffer* record) {
    for (;;) {
        bool full = false;
        const int32_t rc = OnDrive(slot, [&](Drive& d, bool&) {
            // Both flags are needed to make a mark. This comes before the full test, so a set can
            // still be closed on a full tape without a tape change.
            if ((record->flags.load() & kLastBufferFlags) == kLastBufferFlags)
                return WriteFrame(d, kHostTapeMarkFrame, nullptr, 0) ? 0 : kStHardError;
            // Counts the records of all sets before the position, not headers or marks. With a
            // limit of 2, records go out at counts 0 and 1, and the third finds 2 >= 2.
            if (d.fullAfter != 0 && d.recordsBefore >= d.fullAfter) {
                full = true;
                return 0;
            }
            return WriteFrame(d, kHostTapeRecordFrame, FsBufData(record), kBlockBytes)
                       ? 0
                       : kStHardError;
        });
        if (rc < 0 || !full) return rc;
        // The record is not yet written here; the next pass tries it on whatever tape the routine
        // left in the drive.
        if (int32_t changed = ChangeTape(slot, kStHardError); changed < 0) return changed;
    }
}

int32_t WriteHeader(PodEntry* slot, const uint8_t* header) {
    return OnDrive(slot, [&](Drive& d, bool& changed) {
        if (!WriteFrame(d, kHostTapeHeaderFrame, header, kTapeVolumeHeaderBytes))
            return kStHardError;
        SetCopy(slot, TapeVolumeHeaderDecode(header));
        changed = true;
        return 0;
    });
}

int32_t ReadHeader(PodEntry* slot) {
    return OnDrive(slot, [&](Drive& d, bool& changed) {
        // Set before the outcome is known, because a failed read replaces the copy as well.
        changed = true;
        return ReadHeaderHere(d, slot);
    });
}

int32_t SeekEndOfData(PodEntry* slot) {
    return OnDrive(slot, [](Drive& d, bool&) {
        size_t end = d.kinds.size();
        // For H R R M H R the search stops at 4, behind the last mark, so a header written there
        // cuts off the unfinished second set. A tape without marks ends up at 0.
        while (end > 0 && d.kinds[end - 1] != kHostTapeMarkFrame)
            --end;
        MoveTo(d, end);
        return 0;
    });
}

int32_t Rewind(PodEntry* slot) {
    return OnDrive(slot, [](Drive& d, bool&) {
        d.pos = 0;
        d.recordsBefore = 0;
        return 0;
    });
}

// Goes through OnDrive all the same, so that an empty drive or an injected failure still shows.
int32_t NothingToDo(PodEntry* slot) {
    return OnDrive(slot, [](Drive&, bool&) { return 0; });
}

// Formatting leaves a blank tape.
int32_t Erase(PodEntry* slot) {
    return OnDrive(slot, [&](Drive& d, bool& changed) {
        d.file.flush();
        std::error_code ec;
        std::filesystem::resize_file(d.path, 0, ec);
        if (ec) return kStHardError;
        d.kinds.clear();
        d.pos = 0;
        d.recordsBefore = 0;
        SetCopy(slot, BlankCopy());
        changed = true;
        return 0;
    });
}

int32_t Position(PodEntry* slot, uint32_t where, uint32_t) {
    return OnDrive(slot, [&](Drive& d, bool& changed) {
        if (where == 1) {
            // Resets the fields directly; calling Rewind here would lock the same mutex twice.
            d.pos = 0;
            d.recordsBefore = 0;
        } else if (where == 2) {
            PastNextMark(d);
        }
        changed = true;
        return ReadHeaderHere(d, slot);
    });
}

int32_t GetStatus(PodEntry* slot) {
    // Bypasses OnDrive, so it neither waits for the lock nor uses up an injected failure.
    return DriveOf(slot) == nullptr ? kStNotStreamer : 0;
}

int32_t Read(PodEntry* slot, FsBuffer** record) {
    *record = nullptr;
    for (;;) {
        bool ended = false;
        const int32_t rc = OnDrive(slot, [&](Drive& d, bool&) {
            if (d.pos >= d.kinds.size()) {
                ended = true;
                return 0;
            }
            const uint8_t kind = d.kinds[d.pos];
            // The position stays put, so further reads give the same status until something moves
            // the tape.
            if (kind == kHostTapeMarkFrame) return kStEndOfData;
            if (kind != kHostTapeRecordFrame) {
                MoveTo(d, d.pos + 1);  // a header where the set's records belong
                return kStHardError;
            }
            // Taken only when a record is at hand, so the other outcomes have no buffer to give
            // back. On success it passes to the caller, who returns it with PutEmptyFsBuffer.
            FsBuffer* b = GetEmptyFsBuffer();
            if (!ReadFrame(d, d.pos, FsBufData(b))) {
                PutEmptyFsBuffer(b);
                return kStHardError;
            }
            MoveTo(d, d.pos + 1);
            *record = b;
            return 0;
        });
        if (rc < 0 || !ended) return rc;
        if (int32_t changed = ChangeTape(slot, kStEndOfData); changed < 0) return changed;
    }
}

int32_t SkipFile(PodEntry* slot) {
    return OnDrive(slot, [](Drive& d, bool&) {
        // Unlike Position with 2, this leaves the header copy alone, so the watch is not told.
        PastNextMark(d);
        return 0;
    });
}

// Filled by position, so the entries must keep the field order of StreamerOps.
const StreamerOps kHostTapeOps{
    Shutdown,    Init,   Open,     Close,         Write,       WriteHeader,
    ReadHeader,  SeekEndOfData,    Rewind,        NothingToDo, Erase,
    Position,    GetStatus,        NothingToDo,   Read,        Erase,
    SkipFile,
};

// The frame kinds of an open tape file; the stream stands anywhere after.
std::vector<uint8_t> KindsOf(std::fstream& file) {
    // Only whole frames count: a file of 2500 bytes gives 2 kinds, and the 444 bytes left over are
    // overwritten by the next frame written at the end.
    std::vector<uint8_t> kinds;
    file.clear();
    file.seekg(0);
    uint8_t frame[kHostTapeFrameBytes];
    while (file.read(reinterpret_cast<char*>(frame), sizeof frame))
        kinds.push_back(frame[0]);
    // Running into the end of the file sets the fail bit, which would make later reads and writes
    // do nothing.
    file.clear();
    return kinds;
}

}  // namespace

const StreamerOps& HostTapeOps() {
    return kHostTapeOps;
}

void HostTapeInstall() {
    StreamerSetOps(&kHostTapeOps);
}

int32_t HostTapeLoad(PodEntry* slot, const std::string& path) {
    Drive* d = DriveOf(slot);
    if (d == nullptr) return kStNotStreamer;
    int32_t rc = 0;
    {
        std::lock_guard<std::mutex> hold(d->lock);
        // Closing first also writes out buffered frames, which matters when the same file is
        // loaded again.
        if (d->file.is_open()) d->file.close();
        d->loaded = false;
        d->kinds.clear();
        d->pos = 0;
        d->recordsBefore = 0;
        d->fullAfter = 0;
        d->failNext = 0;
        d->path = path;
        {
            std::lock_guard<FastSem> g(podTableSem);
            slot->index = static_cast<int16_t>(slot - podTable);
            slot->kind.store(kSlotStreamer);
        }
        if (!slot->freeSemReady && CreateFastSem(slot->freeSem, "pod Free Sem") == 0) {
            slot->busy = -1;
            slot->freeSemReady = true;
        }
        std::error_code ec;
        // Opening for both reading and writing does not create a file, so a missing one is made
        // beforehand.
        if (!path.empty() && !std::filesystem::exists(path, ec))
            std::ofstream(path, std::ios::binary);  // a new file: a blank tape
        if (!path.empty()) d->file.open(path, std::ios::in | std::ios::out | std::ios::binary);
        if (path.empty() || !d->file.is_open()) {
            // An empty drive gets a header of type 0, which tells it from a blank tape.
            SetCopy(slot, TapeVolumeHeader{});
            rc = path.empty() ? 0 : kStNoTape;
        } else {
            d->kinds = KindsOf(d->file);
            d->loaded = true;
            // Needs `kinds` filled. The status is dropped: a tape that starts with a record or a
            // mark still counts as loaded, with a copy of type 0.
            ReadHeaderHere(*d, slot);
            d->pos = 0;
            d->recordsBefore = 0;
        }
    }
    // Told after the lock is let go, and also when the file could not be opened, since the copy
    // was replaced then too.
    Watch(slot);
    return rc;
}

void HostTapeSetFullAfter(PodEntry* slot, uint32_t records) {
    if (Drive* d = DriveOf(slot)) {
        std::lock_guard<std::mutex> hold(d->lock);
        // HostTapeLoad resets this to 0, so a limit has to be set after the tape is loaded.
        d->fullAfter = records;
    }
}

void HostTapeFailNext(PodEntry* slot, int32_t status) {
    if (Drive* d = DriveOf(slot)) {
        std::lock_guard<std::mutex> hold(d->lock);
        d->failNext = status;
    }
}

void HostTapeSetWatch(HostTapeWatch w) {
    watch.store(w);
}

std::string HostTapeFrames(const std::string& path) {
    // Uses a stream of its own and leaves the drives, their positions and their locks alone.
    std::fstream file(path, std::ios::in | std::ios::binary);
    std::string letters;
    if (!file.is_open()) return letters;
    for (uint8_t kind : KindsOf(file)) {
        letters.push_back(kind == kHostTapeHeaderFrame   ? 'H'
                          : kind == kHostTapeRecordFrame ? 'R'
                          : kind == kHostTapeMarkFrame   ? 'M'
                                                         : '?');
    }
    return letters;
}
