// The backup writer: turns a file tree into a transfer stream on a device.
// It walks the tree depth-first without recursion, one private copy of a
// container block per level (no cache buffer stays held while the device is
// written), writes a header per entry and its fork records, skips what an
// incremental backup does not need, and counts the files it could not read.
//
// Modes: 1 full, 2 a ','-separated list of '|' paths, 3 the contents of a
// container, 4 one item and its subtree (cross-host copy, move and mail), 5
// incremental, 6 differential. Modes 1, 5 and 6 skip the overlay folders of
// the System disk and keep the container's "Backup Times".
//
// A backup that is a backup (every mode but 4) ends with one last step,
// run only once the device holds the whole stream (a host file flushed,
// synced and in place): the new "Backup Times" are stored and the "new since
// backup" marks that the walk saw are cleared. It happens only when every
// file was backed up; a backup that failed, was aborted or missed a file
// commits nothing, so that its rerun takes everything again.
#pragma once

#include <cstdint>
#include <vector>

#include "diskserver/service/xferrecord.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

inline constexpr uint16_t kBackupFull = 1;
inline constexpr uint16_t kBackupPaths = 2;
inline constexpr uint16_t kBackupContents = 3;
inline constexpr uint16_t kBackupItem = 4;
inline constexpr uint16_t kBackupIncremental = 5;
inline constexpr uint16_t kBackupDifferential = 6;

// The name of the times file in a backed-up container.
inline constexpr MChar kBackupTimesName[] = u"Backup Times";

// A "new since backup" mark the walk saw: the entry slot (container and
// byte offset in its data fork) and the file it named.
struct BackupMark {
    FileId container = 0;
    uint32_t offset = 0;
    FileId fid = 0;
};

// What a finished backup leaves for its last step.
struct BackupCommit {
    bool storeTimes = false;
    FileId timesContainer = 0;
    BackupTimes times;
    std::vector<BackupMark> marks;
};

// Writes the stream of `fid` in `mode` to the device (type and handle as
// xferdevice.h), judging dates against `since` (0: none; modes 1, 5 and 6
// choose their own from the times), in format 32 when `formatFlag` is 1,
// else 16. The number of files not backed up (0 or more; each unreadable
// container block counts 4), or a negative status: -1504 aborted, -113 the
// FileId of modes 1, 3, 5, 6 is not a container, -3 no memory for a frame,
// the device's status, a read or descriptor error other than -109 (-102 and
// -104 of an entry are a file deleted meanwhile and skipped). A backup with
// an error writes no end record. With `commit`, a result of 0 fills it for
// StBackupCommit; without, the last step runs here once the end record is
// out.
int32_t StBackup(uint16_t mode, FileId fid, const MChar* paths, uint16_t deviceType, void* device,
                 uint32_t since, uint8_t formatFlag, BackupCommit* commit = nullptr);

// The last step: stores the times and clears each recorded mark whose slot
// still names the same file (a mark set since the walk stays). 0, or the
// first failure (the rest is still done).
int32_t StBackupCommit(BackupCommit& commit);
// StBackupCommit once the backup's device holds the whole stream (`rc` 0);
// a failed store is traced with `failedTrace`, a printf format that is
// given the failure's code (it may leave it out).
void StBackupCommitDone(int32_t rc, BackupCommit& commit, const char* failedTrace);

// 1 when `fid`'s objectModified is not before `time`, or, for a container,
// when anything below it is marked new since the last backup or changed so;
// 0 otherwise, also when a descriptor cannot be read. Walks without
// recursion.
int32_t StChangedSince(FileId fid, uint32_t time);

// The container's "Backup Times" (a missing file gives version 1 and zero
// times): 0 or a look-up or read status.
int32_t StReadBackupTimes(BackupTimes* out, FileId container);

// Stores the times as version 1 at offset 0 of the container's "Backup
// Times", made (owned by the superuser) when missing. 0 or a status.
int32_t StWriteBackupTimes(const BackupTimes& times, FileId container);

// Deepest level a backup walk has reached (statistics).
uint32_t StBackupDeepest();
