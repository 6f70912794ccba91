// The newest-transaction table (`FsTransRecord`): for each client stream
// (client address and stream number) the id of the newest transaction the
// dispatcher handed to the FileService processes, so that a worker can drop
// a transaction its client has already given up for a newer one.
//
// 512 records in a pool, 512 hash buckets; records are never given back, and
// when all are taken new clients are not recorded. Lock: "fsTransLock".
#pragma once

#include <atomic>
#include <cstdint>

struct TranObj;

// 1 while the file service takes requests (set by start-up, cleared by the
// file-system maintenance tool); transactions are recorded only then.
extern std::atomic<int32_t> fileServiceOpen;

inline constexpr int32_t kTransRecords = 512;
inline constexpr int32_t kTransBuckets = 512;

// Empties the buckets and links every record into the pool; 0. A second
// call starts the table afresh.
int32_t TransHashInit();

// Records `tran` as its client stream's newest (only while fileServiceOpen
// is 1).
void VdRecordNewestTran(const TranObj* tran);

// 1 when the client stream has no record, or when its newest transaction is
// `tran`'s id; 0 otherwise.
int32_t VdIsNewestTran(const TranObj* tran);
