/*
 * Gives store tests real pod directories on the host disk and control over the file calls beneath
 * them. A pod is built by writing sealed header and data files into a temporary directory,
 * pointing a local slot at it and opening it through the normal disk code. Tests can then read the
 * raw bytes back, collect the 911 reports or make chosen transfers fail. Slots, the active spy and
 * ZORLO_DIR are process-wide, so tests sharing them must not overlap.
 */
#include "diskserver/store/podfixture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "diskserver/store/diskio.h"
#include "diskserver/store/podentry.h"

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorlo-store-XXXXXX").string();
    // mkdtemp writes the unique name into the string itself, so `path_` is taken only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

PodHeader MakePodHeader(uint32_t blocks, int16_t volume, const char* name, uint16_t version) {
    PodHeader ph;
    ph.id.magic = kPodMagic;
    ph.id.blocks = blocks;
    ph.id.blocksPerTrack = 8;
    ph.id.volumeNumber = volume;
    ph.id.sectorSize = 4;
    ph.id.regSize = 10;
    ph.id.version = version;
    // A longer name is cut at kVolumeNameUnits.
    for (size_t i = 0; name[i] != '\0' && i < kVolumeNameUnits; ++i)
        ph.id.name[i] = name[i];
    VolumeHeaderSeal(ph.id);
    return ph;
}

void WritePodFiles(const std::string& dir, const uint8_t* header216, uint32_t blocks) {
    uint64_t left = uint64_t{blocks} * kBlockBytes;
    // Runs at least once, so even zero blocks give a data file 0 with a header. One block more
    // than kDataFileBytes holds gives a full file 0 and a one-block file 1.
    for (int32_t n = 0; left > 0 || n == 0; ++n) {
        const uint64_t size = left < kDataFileBytes ? left : kDataFileBytes;
        const std::string name = DiskDataFileName(dir.c_str(), n);
        {
            // The inner scope closes the stream, flushing the header before the file is resized;
            // file 0 never ends up shorter than that header.
            std::ofstream out(name, std::ios::binary | std::ios::trunc);
            if (n == 0) out.write(reinterpret_cast<const char*>(header216), kPodHeaderBytes);
        }
        fs::resize_file(name, size < kPodHeaderBytes && n == 0 ? kPodHeaderBytes : size);
        left -= size;
    }
}

void ConfigureSlot(int32_t slot, const std::string& dir) {
    PodEntry& e = podTable[slot];
    std::lock_guard<FastSem> g(podTableSem);
    e.index = static_cast<int16_t>(slot);
    e.kind.store(kSlotDisk);
    e.volume.driveLetter = static_cast<uint8_t>('C' + slot);
    std::snprintf(e.volume.path, sizeof e.volume.path, "%s", dir.c_str());
    e.volume.diskState.store(0);
}

void ResetLocalSlots() {
    for (int32_t slot = 0; slot < kLocalSlots; ++slot) {
        // Closed before the guard is taken, since podTableSem is a leaf lock.
        DiskClosePod(slot);
        PodEntry& e = podTable[slot];
        std::lock_guard<FastSem> g(podTableSem);
        e.kind.store(kSlotEmpty);
        e.volume.driveLetter = 0;
        e.volume.path[0] = '\0';
        e.volume.header = VolumeHeader{};
        e.volume.diskState.store(0);
    }
}

TestPod::TestPod(uint32_t blocks, int16_t volume, int32_t slot, const char* name) {
    uint8_t raw[kPodHeaderBytes];
    PodHeaderEncode(MakePodHeader(blocks, volume, name), raw);
    WritePodFiles(dir_.path(), raw, blocks);
    ConfigureSlot(slot, dir_.path());
    // The status is kept rather than thrown, so a test can also examine an open that fails.
    openStatus_ = DiskOpenPod(slot);
}

TestPod::~TestPod() {
    // Closes every local slot, not just this pod's, so another TestPod still alive loses its
    // volume too. `dir_` is destroyed after this body, when the files are no longer in use.
    ResetLocalSlots();
}

std::vector<uint8_t> TestPod::ReadRaw(int32_t n, uint64_t offset, size_t bytes) const {
    std::ifstream in(DiskDataFileName(dir_.path().c_str(), n), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> out(bytes);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(bytes));
    // Cut to what was read: shorter at end of file, empty when the file cannot be opened.
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

namespace {

class StoreTestEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        ::setenv("ZORLO_DIR", home_->path().c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

  private:
    std::unique_ptr<TempDir> home_;
};

// Registered during static initialisation, so ZORLO_DIR is set before the first test runs;
// googletest owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const storeEnvironment =
    ::testing::AddGlobalTestEnvironment(new StoreTestEnvironment);

}  // namespace

// Needs ZORLO_DIR to be set. Records that do not decode are skipped, an incomplete last one ends
// the loop, and removing the file means the next call gets only newer reports.
std::vector<Report911> Take911Reports() {
    const std::string file = std::string(std::getenv("ZORLO_DIR")) + "/911/911.rpt";
    std::vector<Report911> reports;
    std::ifstream in(file, std::ios::binary);
    uint8_t record[kReport911Bytes];
    while (in.read(reinterpret_cast<char*>(record), sizeof record)) {
        Report911 r;
        if (Report911Decode(record, sizeof record, &r) == 0) reports.push_back(r);
    }
    in.close();
    std::error_code ec;
    fs::remove(file, ec);
    return reports;
}

namespace {

// The table's functions carry no context argument, so they find their spy here; one spy can be
// active at a time.
PodFileSpy* activeSpy = nullptr;

size_t SpyRead(PodFile* f, uint64_t off, void* dst, size_t n, int* err) {
    ++activeSpy->reads;
    activeSpy->readSizes.push_back(n);
    if (activeSpy->failReads > 0) {
        --activeSpy->failReads;
        *err = EIO;
        return 0;
    }
    for (int64_t block : activeSpy->failBlocks) {
        const uint64_t at = static_cast<uint64_t>(block) * kBlockBytes;  // data file 0
        // Overlap of two half-open ranges: a read of blocks 4 and 5 fails for block 5 but not for
        // block 6.
        if (at < off + n && off < at + kBlockBytes) {
            *err = EIO;
            return 0;
        }
    }
    return PodFileDefaultOps().readAt(f, off, dst, n, err);
}

size_t SpyWrite(PodFile* f, uint64_t off, const void* src, size_t n, int* err) {
    ++activeSpy->writes;
    // With passWrites 2 and failWrites 1, two writes go through, the third fails and the fourth
    // succeeds. passWrites counts down only while failures are pending.
    if (activeSpy->failWrites > 0 && activeSpy->passWrites > 0) {
        --activeSpy->passWrites;
    } else if (activeSpy->failWrites > 0) {
        --activeSpy->failWrites;
        *err = EIO;
        return 0;
    }
    return PodFileDefaultOps().writeAt(f, off, src, n, err);
}

int SpyOpen(const char* path, PodFile* f) {
    return PodFileDefaultOps().open(path, f);
}
void SpyClose(PodFile* f) {
    PodFileDefaultOps().close(f);
}

// The segment calls stay null, so callers fall back to readAt and writeAt, where the spy counts
// transfers and injects failures.
const PodFileOps kSpyOps = {SpyOpen, SpyClose, SpyRead, SpyWrite};

}  // namespace

PodFileSpy::PodFileSpy() {
    // Set before the table is installed, as the spy functions dereference it; the destructor
    // undoes both in reverse order.
    activeSpy = this;
    PodFileSetOps(&kSpyOps);
}

PodFileSpy::~PodFileSpy() {
    PodFileSetOps(nullptr);
    activeSpy = nullptr;
}
