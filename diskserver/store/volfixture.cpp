/*
 * Sets up what the volume tests need: environment variables, a system area, an empty cache, and
 * pods that can be formatted, read and reopened. A test usually opens a pod, formats its slot and
 * then works on blocks by slot number; the helpers look up the volume number in podTable.
 */
#include "diskserver/store/volfixture.h"

#include <cstdlib>
#include <cstring>

#include "diskserver/store/cache.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/volume.h"
#include "platform/net/sysarea/sysarea.h"

ScopedVar::ScopedVar(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv; had_ tells an
    // empty variable from an unset one.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedVar::~ScopedVar() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// The members are built first, dir_ before runtime_, so the variable already names the folder when
// the area is created.
SystemArea::SystemArea(const char16_t* realm) : runtime_("ZORLO_RUNTIME_DIR", dir_.path().c_str()) {
    EXPECT_EQ(CoreCreateShm(nullptr), kCoreOk);
    CoreSetSysLocalRealmName(realm);
}

// Runs before the members are destroyed, so the area is detached while the variable is still set.
SystemArea::~SystemArea() {
    CoreGlobalDataDetach();
}

void VolumeTest::SetUp() {
    ResetLocalSlots();
    ASSERT_EQ(CacheInit(), 0);
}

void VolumeTest::TearDown() {
    ResetLocalSlots();
    CacheShutdown();
}

std::unique_ptr<TestPod> OpenPod(uint32_t blocks, int16_t volume, int32_t slot, const char* name) {
    auto pod = std::make_unique<TestPod>(blocks, volume, slot, name);
    // ASSERT_EQ cannot be used in a function that returns a value, so the pod is returned even if
    // opening failed.
    EXPECT_EQ(pod->openStatus(), 0);
    return pod;
}

std::u16string U16(const char* ascii) {
    return std::u16string(ascii, ascii + std::strlen(ascii));
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void FormatSlot(int32_t slot, const char* name, int16_t volume) {
    const std::u16string n = U16(name);
    ASSERT_EQ(FsFormatVolume(podTable[slot].volume, n.c_str(), volume, 0), 0);
    ASSERT_EQ(podTable[slot].volume.diskState.load(), kDiskFsReady);
}

std::vector<uint8_t> ReadBlock(int32_t slot, int32_t block) {
    FsBuffer* buf = nullptr;
    EXPECT_EQ(GetBuffer(podTable[slot].volume.header.volumeNumber, block, &buf), 0);
    if (buf == nullptr) return {};
    std::vector<uint8_t> out(FsBufData(buf), FsBufData(buf) + kBlockBytes);
    PutBuffer(buf);
    return out;
}

void WriteBlock(int32_t slot, int32_t block, const std::vector<uint8_t>& data) {
    FsBuffer* buf = nullptr;
    ASSERT_EQ(GetBuffer(podTable[slot].volume.header.volumeNumber, block, &buf), 0);
    // Copies a whole block whatever the size of the vector, so `data` must hold at least
    // kBlockBytes.
    std::memcpy(FsBufData(buf), data.data(), kBlockBytes);
    buf->flags |= kBufDirty;
    ASSERT_EQ(PutBuffer(buf), 0);
}

void ReopenSlot(int32_t slot) {
    PurgeVolume(podTable[slot].volume.header.volumeNumber);
    ASSERT_EQ(DiskOpenPod(slot), 0);
}
