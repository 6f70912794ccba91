// Test fixtures of the file operations: the fixture volume of the file
// system core, a second volume for moves across volumes, and helpers that
// list a container and damage a descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskserver/store/fscorefixture.h"

// One entry of a container, as listed.
struct Listed {
    FileId fid = 0;
    std::string name;
};

// The used entries of `container` in fork order (asserts the walk works).
std::vector<Listed> List(FileId container);

// Points the first data block of `fid` outside the pod, so that freeing the
// file fails (-1103) while its descriptor still reads.
void BreakFile(FileId fid);

// Descriptors and blocks in use on a volume.
struct Usage {
    uint32_t descriptors = 0;
    uint32_t blocks = 0;
    bool operator==(const Usage&) const = default;
};
Usage UsageOf(const VolumeRecord& vol);

// The fixture volume (volume 2, "Test", slot 0) and a second one (volume 3,
// "Other", slot 1) of `OtherBlocks()` blocks.
class TwoVolumeTest : public FsCoreTest {
  protected:
    virtual uint32_t OtherBlocks() const { return 4096; }
    void SetUp() override;
    void TearDown() override;
    VolumeRecord& Other();
    FileId otherRoot = 0;

  private:
    std::unique_ptr<TestPod> other_;
};
