// Test fixtures of the disk store: small pods in a temporary folder (sparse
// data files make large block numbers cheap), local slots configured for
// them, and a wrapper of the pod-file calls that counts and fails transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "diskserver/store/podfile.h"
#include "diskserver/store/podheader.h"
#include "platform/kernel/report911.h"

// A temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A valid sealed header of a pod of `blocks` blocks.
PodHeader MakePodHeader(uint32_t blocks, int16_t volume, const char* name = "Test",
                        uint16_t version = 65);

// Writes data file 0 (with `header` bytes at 0) and further data files so
// that the pod holds `blocks` blocks (sparse). `header216` may be changed by
// the caller to make bad headers.
void WritePodFiles(const std::string& dir, const uint8_t* header216, uint32_t blocks);

// Sets local slot `slot` to a disk at `dir` (kind 3, drive letter) without
// opening it; ResetLocalSlots closes and clears all four local slots.
void ConfigureSlot(int32_t slot, const std::string& dir);
void ResetLocalSlots();

// A pod with its folder, configured in a slot and opened.
class TestPod {
  public:
    TestPod(uint32_t blocks, int16_t volume, int32_t slot = 0, const char* name = "Test");
    ~TestPod();
    const std::string& dir() const { return dir_.path(); }
    int32_t openStatus() const { return openStatus_; }
    // Reads `bytes` bytes at `offset` of data file n straight from the host.
    std::vector<uint8_t> ReadRaw(int32_t n, uint64_t offset, size_t bytes) const;

  private:
    TempDir dir_;
    int32_t openStatus_ = 0;
};

// Installs a wrapper around the host's pod-file calls for its lifetime: it
// counts transfers (and their sizes) and fails the next `failReads` reads or
// `failWrites` writes with EIO; the write failures begin once `passWrites`
// more writes have gone through; reads of the blocks in `failBlocks` always
// fail.
class PodFileSpy {
  public:
    PodFileSpy();
    ~PodFileSpy();
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> failReads{0};
    std::atomic<int> failWrites{0};
    std::atomic<int> passWrites{0};
    std::vector<size_t> readSizes;  // guarded by the transfers' own serialisation
    // Every read that covers one of these blocks of data file 0 fails (set
    // before transfers run).
    std::vector<int64_t> failBlocks;
};

// Every test program of the store runs with ZORLO_DIR set to a temporary
// folder of its own, so that the 911 reports it files stay there. Returns the
// reports filed since the last call and forgets them.
std::vector<Report911> Take911Reports();
