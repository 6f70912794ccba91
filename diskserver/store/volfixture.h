// Test fixtures of the volume layer: a buffer cache per test, pods made in a
// temporary folder, formatted and mounted through the real code, and a
// scoped environment variable.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/podfixture.h"

// Sets (or, with nullptr, unsets) a variable for the object's lifetime.
class ScopedVar {
  public:
    ScopedVar(const char* name, const char* value);
    ~ScopedVar();
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

  private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// A node's system area in a runtime folder of its own, with a realm name
// (empty: no realm).
class SystemArea {
  public:
    explicit SystemArea(const char16_t* realm);
    ~SystemArea();

  private:
    TempDir dir_;
    ScopedVar runtime_;
};

// Every test starts with a fresh cache and empty local slots.
class VolumeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// A pod of `blocks` blocks in its own folder, configured in `slot` and
// opened (state 4). Geometry: 8 reserved blocks, groups of 1024 blocks with
// 4 descriptor blocks each.
std::unique_ptr<TestPod> OpenPod(uint32_t blocks, int16_t volume, int32_t slot = 0,
                                 const char* name = "Test");

// Formats the volume of `slot` as `name` / `volume` and leaves it in state
// 7; asserts success.
void FormatSlot(int32_t slot, const char* name, int16_t volume);

// The block `block` of the volume of `slot` read through the cache.
std::vector<uint8_t> ReadBlock(int32_t slot, int32_t block);
// Writes `data` (1024 bytes) to the block through the cache.
void WriteBlock(int32_t slot, int32_t block, const std::vector<uint8_t>& data);

// Closes the slot's pod and opens it again, as a restart would (state 4).
void ReopenSlot(int32_t slot);

// u16 of a UTF-16 name.
std::u16string U16(const char* ascii);
