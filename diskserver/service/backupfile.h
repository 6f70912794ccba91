// Backup host files: the name of a backup set, and the one way a backup or
// image host file is written and read.
//
// A backup file is the u32 210 (little-endian), the 210-byte tape volume
// header of its set, then the stream in the host-file form of the transfer
// engine; an image file holds the stream only. A file NAME is written as
// NAME.partial beside it, synced, and takes its name only when its stream
// was written to the end, so that a backup that fails or is stopped leaves
// an earlier file of that name as it was. The writers decide when a stream
// counts as written to the end (a count of files not backed up does for the
// SA handlers, not for vdbackup).
//
// The calls touch only their arguments: safe from any process.
#pragma once

#include <cstdint>
#include <string>

#include "diskserver/service/xferfile.h"
#include "diskserver/store/tapeheader.h"
#include "strings/mstr.h"

inline constexpr uint32_t kBackupFileLeadWord = kTapeVolumeHeaderBytes;  // 210
inline constexpr size_t kBackupFileLeadBytes = 4 + kTapeVolumeHeaderBytes;

// The name of a backup set, into `name` (terminated): with no `subtree`, the
// volume name and " Backup"; for a subtree, the part of `subtree` after its
// first '|' (nothing when there is none), `suffix` (may be null) and
// " Backup". The leading part is cut so that the name fits in 99 characters.
void BackupSetName(const MChar* volume, const MChar* subtree, const MChar* suffix,
                   MChar name[kTapeNameUnits]);

// NAME.partial, where NAME is written.
std::string BackupPartialPath(const std::string& path);

// Creates `partial` (emptied when it exists) and writes the lead of a
// backup file with `header`; with no header (an image) nothing is written
// yet. 0 with *file; or -1 with the host status in *hostStatus, nothing
// left behind.
int32_t BackupFileStart(const std::string& partial, const TapeVolumeHeader* header,
                        XferFile** file, int32_t* hostStatus);

// Writes the lead of a backup file (the u32 210 and `header`) into a file
// made by BackupFileStart without a header: 0, or -1.
int32_t BackupFileWriteLead(XferFile* file, const TapeVolumeHeader& header);

// Ends the file after its stream, whose result is `rc`: writes out, syncs
// and closes it. The result: `rc`, or -1 when the file failed although `rc`
// was not negative (*hostStatus then says why, 0 when unknown). A negative
// result removes the partial file.
int32_t BackupFileEnd(XferFile* file, const std::string& partial, int32_t rc,
                      int32_t* hostStatus);

// Puts `partial` in the place of `path` in one step: 0, or the host status
// (the partial file is then removed).
int32_t BackupFilePlace(const std::string& partial, const std::string& path);

// Opens a backup file for reading and reads its lead: 0 with *file standing
// at its stream and *header; kBackupFileNoOpen with the host status in
// *hostStatus; kBackupFileBadLead when the lead cannot be read or its word
// is not 210 (*leadBytes: how many of the lead's 214 bytes were read whole,
// 0, 4 or 214). Nothing stays open after a failure.
inline constexpr int32_t kBackupFileNoOpen = -1;
inline constexpr int32_t kBackupFileBadLead = -2;
int32_t BackupFileOpen(const std::string& path, XferFile** file, TapeVolumeHeader* header,
                       int32_t* hostStatus, uint32_t* leadBytes = nullptr);
// Reads the lead of a backup file from `file`, which stands at its start:
// 0 with *header (the file then stands at its stream), or kBackupFileBadLead
// with *leadBytes (may be null) as above. The file stays open.
int32_t BackupFileReadLead(XferFile* file, TapeVolumeHeader* header, uint32_t* leadBytes = nullptr);
