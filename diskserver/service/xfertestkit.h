// Test support of the transfer engine: a tape double in a streamer slot,
// streams in host files of a test folder, and small trees built and read
// back through the real file system.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diskserver/service/backup.h"
#include "diskserver/store/fscorefixture.h"
#include "diskserver/store/fsopsfixture.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/volfixture.h"

// A tape drive in memory, installed as the streamer driver of a local slot
// (whose module becomes a streamer) for the record's lifetime. Written
// records are kept with their buffer flags; reads give `tape` in order and
// -606 past its end; once the reads reach record `failAt`, the statuses
// queued in `failures` are given, one per read, before that record.
class TapeDouble {
  public:
    explicit TapeDouble(int32_t slot = 1);
    ~TapeDouble();
    TapeDouble(const TapeDouble&) = delete;
    TapeDouble& operator=(const TapeDouble&) = delete;

    PodEntry* slot() const { return slot_; }

    struct Written {
        std::vector<uint8_t> data;
        uint16_t flags = 0;
    };
    std::vector<Written> written;
    std::vector<std::vector<uint8_t>> tape;  // what reads give
    size_t readPos = 0;
    std::deque<int32_t> failures;
    size_t failAt = 0;
    int skips = 0;
    std::function<void(size_t written)> onWrite;  // after each record written

    // The written records become the tape, read from its start.
    void Rewind();

  private:
    PodEntry* slot_;
    int8_t oldKind_;
};

// A stream in a host file of its own folder.
class HostStream {
  public:
    HostStream();
    const std::string& path() const { return path_; }
    // StBackup to the file (made afresh, finished and closed); its result.
    int32_t Backup(uint16_t mode, FileId fid, const char16_t* paths = nullptr, uint32_t since = 0,
                   uint8_t formatFlag = 1, BackupCommit* commit = nullptr);
    // StRestore from the file; its result.
    int32_t Restore(uint16_t mode, FileId target, const char16_t* path = nullptr,
                    uint32_t owner = 0);
    std::vector<uint8_t> Bytes() const;
    void SetBytes(const std::vector<uint8_t>& bytes) const;

  private:
    TempDir dir_;
    std::string path_;
};

// The records of a host-file stream, without their length words.
std::vector<std::vector<uint8_t>> HostRecords(const std::vector<uint8_t>& stream);
// A host-file stream of the records.
std::vector<uint8_t> HostStreamOf(const std::vector<std::vector<uint8_t>>& records);

// A fresh cache, a node's system area and one formatted volume (slot 0).
class TransferTest : public FsCoreTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    SystemArea area_{u"Test"};
};

// Builders on the fixture volume.
FileId PutFile(FileId container, const char* name, const std::vector<uint8_t>& data);
FileId PutDir(FileId container, const char* name);
// Sets `modified` and `objectModified` of a file.
void SetDates(FileId fid, uint32_t modified, uint32_t objectModified);
// The entry named `name` in `container`, 0 when none.
FileId Lookup(FileId container, const char* name);
// The first stored entry of `container` named `name`, decoded.
DirEntry EntryOf(FileId container, const char* name);

// A tree as a map of '|' paths to "kind size data" texts, for comparing the
// contents of two trees.
std::map<std::string, std::string> TreeImage(FileId container);

// Hand-made records in host order: a format-32 header and an end record.
std::vector<uint8_t> HeaderRecord(uint32_t entry, uint32_t parent, uint16_t kind, const char* name,
                                  uint32_t dataSize = 0, uint32_t modified = 1000);
std::vector<uint8_t> EndRecord();

// The names of the headers of a host-file stream, in order.
std::vector<std::string> HeaderNames(const std::vector<uint8_t>& stream);
