// Test fixtures of the file system core: a formatted, mounted fixture
// volume with helpers to make files and move bytes through the real read
// and write paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskserver/store/access.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podfixture.h"
#include "diskserver/store/volfixture.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fileid.h"

// A fresh cache and one formatted volume in slot 0 (state 7).
class FsCoreTest : public VolumeTest {
  protected:
    // Pod size and volume number of the fixture; override before SetUp.
    virtual uint32_t PodBlocks() const { return 4096; }
    virtual int16_t VolumeNumber() const { return 2; }
    virtual const char* VolumeName() const { return "Test"; }
    void SetUp() override;
    void TearDown() override;

    VolumeRecord& Vol();
    FileId root = 0;  // the volume's root container

  private:
    std::unique_ptr<TestPod> pod_;
};

// Makes a file (kind 0) or container (kind 1) named `name` in `container`,
// owned by `owner`; asserts success and returns its id.
FileId MakeFile(FileId container, const char* name, uint16_t kind = 0, uint32_t owner = 42,
                const AccessBlock* access = nullptr);

// Writes `data` at `offset` of a fork through FsWrite (mode 2, chains of up
// to five buffers, each in its own block). The last status (bytes written of
// the last call, or the failure).
int32_t WriteBytes(FileId fid, int32_t fork, uint32_t offset, const std::vector<uint8_t>& data);

// Reads `length` bytes at `offset` of a fork through FsRead mode 2; stops at
// the end or a failure (*status, when given, gets the last status).
std::vector<uint8_t> ReadBytes(FileId fid, int32_t fork, uint32_t offset, uint32_t length,
                               int32_t* status = nullptr);

// A pattern that differs for every byte position in a file.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed);

// The descriptor's status.
FileStatus StatusOf(FileId fid);

// Sets the owner of a file (as a status change would).
void SetOwner(FileId fid, uint32_t owner);

// A copy of the allocation map of a volume.
std::vector<uint8_t> MapCopy(const VolumeRecord& vol);
