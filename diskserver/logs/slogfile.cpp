// Log files: appending, making anew, encoding, reading and writing back.
#include "diskserver/logs/slogfile.h"

#include "diskserver/logs/slogfolders.h"
#include "diskserver/logs/slogformat.h"
#include "diskserver/logs/tokenmemfile.h"
#include "platform/kernel/byteorder.h"

namespace {

// The bit in the access word for the write right. OpenForWriting refuses a stream without it, and
// SLogRead reports a log as read-only when it is clear.
constexpr uint32_t kAccessWrite = 0x1;
// The header's word that must be 0, its kind, and the end of the kind.
constexpr size_t kSLogWordAt = 4;
constexpr size_t kSLogKindAt = 8;
constexpr size_t kSLogKindEnd = 10;

// A stream on `file` opened for writing, or null with *rc kSLogNoWrite or
// kSLogNoWriteRight. `access` receives the access word and must outlive the
// stream.
TokenStream* OpenForWriting(TokenCtx* ctx, FileId file, uint32_t* access, int32_t* rc) {
    TokenStream* s = TokenStreamCreate(ctx, file, access, true);
    if (s == nullptr) {
        *rc = kSLogNoWrite;
        return nullptr;
    }
    // A stream can open without the write right, so the access word is tested after the open, and
    // the two failures get different codes.
    if ((*access & kAccessWrite) == 0) {
        TokenStreamDestroy(s);
        *rc = kSLogNoWriteRight;
        return nullptr;
    }
    return s;
}

// Closes and frees a writing stream: `rc` when it is a failure, else 0 when
// every byte reached the file, kSLogNoWrite when the last ones did not.
int32_t Finish(TokenStream* s, int32_t rc) {
    // Close and free are separate calls here so that the result of the close can be kept. The
    // stream is gone afterwards, whatever is returned.
    const int32_t closed = TokenStreamClose(s);
    TokenStreamFree(s);
    if (rc < 0) return rc;
    return closed == 1 ? 0 : kSLogNoWrite;
}

int32_t PutBlock(TokenStream* s, const uint8_t* bytes, uint32_t length) {
    // An image without records has a null pointer and length 0, and counts as written.
    if (length == 0) return 0;
    const int32_t rc = TokenStreamWrite(s, bytes, length);
    // The callers go on only when the result is exactly 0, so a byte count must not get through.
    return rc < 0 ? rc : 0;
}

// The state lives only for this call: it is set up for the kind, its header is written, and it
// holds no records.
int32_t PutFreshHeader(TokenStream* s, TokenCtx* ctx, int32_t kind) {
    SLogState fresh;
    fresh.ctx = ctx;
    SLogStateFresh(&fresh, kind);
    return SLogPutHeader(s, &fresh);
}

// The first bytes of a log file as it is to be written: a copied header,
// else the state's header, else a fresh header of `kind`; then records.
struct LogImage {
    // The pointers are borrowed. Whoever fills the image keeps the blocks alive until WriteImage
    // is done and frees them afterwards.
    const uint8_t* header = nullptr;
    const SLogState* state = nullptr;
    int32_t kind = 0;
    const uint8_t* records = nullptr;
    uint32_t recordBytes = 0;
};

// Writes from the start of the file, header first. With a 128-byte header and 300 bytes of
// records, the records fill bytes 128 to 427.
int32_t WriteImage(TokenCtx* ctx, FileId file, const LogImage& image) {
    uint32_t access = 0;
    int32_t rc = 0;
    TokenStream* s = OpenForWriting(ctx, file, &access, &rc);
    if (s == nullptr) return rc;
    if (image.header != nullptr) {
        rc = PutBlock(s, image.header, kSLogHeaderBytes);
    } else if (image.state != nullptr) {
        rc = SLogPutHeader(s, image.state);
    } else {
        rc = PutFreshHeader(s, ctx, image.kind);
    }
    // Records follow only a header that was written. After a failure Finish still runs, releases
    // the stream and gives back the first error.
    if (rc == 0) rc = PutBlock(s, image.records, image.recordBytes);
    return Finish(s, rc);
}

// A new log file holding `image`: its id, or the failure (the new file is
// deleted again when it cannot be written).
int32_t MakeWithImage(TokenCtx* ctx, FileId folder, const MChar* name, const IconInfo* icon,
                      const LogImage& image) {
    const int32_t fid = SLogMakeFile(folder, name, icon);
    if (fid < 0) return fid;
    // Deleting the file on failure keeps a log with half a header from staying behind under the
    // name.
    if (const int32_t rc = WriteImage(ctx, static_cast<FileId>(fid), image); rc < 0) {
        VdDelete(static_cast<FileId>(fid));
        return rc;
    }
    return fid;
}

// The first 128 bytes of `file` into `header`: 0 or kSLogNoRead.
int32_t ReadHeaderCopy(TokenCtx* ctx, FileId file, uint8_t* header) {
    uint32_t access = 0;
    TokenStream* s = TokenStreamCreate(ctx, file, &access, false);
    if (s == nullptr) return kSLogNoRead;
    const int32_t got = TokenStreamRead(s, header, kSLogHeaderBytes);
    TokenStreamDestroy(s);
    // A short read is a failure too, so part of a header is never copied into a new log.
    return got == static_cast<int32_t>(kSLogHeaderBytes) ? 0 : kSLogNoRead;
}

// Shared by create and reset. It finds the old log, builds its replacement with the same icon, and
// deletes the old file last. The records are not carried over in either case; `copyHeader` decides
// only whether the old header is.
int32_t MakeLog(TokenCtx* ctx, FileId existing, FileId folder, const MChar* name, int32_t kind,
                bool copyHeader) {
    if (ctx == nullptr) return kSLogNoWrite;
    if (!SLogKindValid(kind)) return kSLogBadKind;
    FileId old = existing;
    // A given id is used without looking up the name. Otherwise a name that is not found leaves
    // `old` at 0, and a plain new log is made.
    if (old == 0) {
        const int32_t found = VdMMapName(folder, name);
        if (found > 0) {
            old = static_cast<FileId>(found);
        } else if (found != kFsNotFound) {
            return found;
        }
    }
    LogImage image;
    image.kind = kind;
    IconInfo icon;
    uint8_t* header = nullptr;
    if (old != 0) {
        if (const int32_t rc = VdGetIconInfo(folder, old, &icon); rc < 0) return rc;
        uint32_t size = 0;
        // Without `copyHeader` the size stays 0, so the test below fails and the new log gets a
        // fresh header of `kind`. With it, an old file of 40 bytes also gets a fresh header, while
        // one of 128 bytes or more has its own copied.
        if (const int32_t rc = copyHeader ? SLogFileSize(old, &size) : 0; rc < 0) return rc;
        if (size >= kSLogHeaderBytes) {
            header = static_cast<uint8_t*>(TokenAlloc(ctx, kSLogHeaderBytes));
            if (header == nullptr) return kSLogNoMemory;
            if (const int32_t rc = ReadHeaderCopy(ctx, old, header); rc < 0) {
                TokenFree(ctx, header);
                return rc;
            }
            image.header = header;
        }
    }
    // The replacement is complete before the old log is touched, so a failure up to here leaves
    // the old log in place.
    const int32_t fid = MakeWithImage(ctx, folder, name, old != 0 ? &icon : nullptr, image);
    TokenFree(ctx, header);
    if (fid < 0 || old == 0) return fid;
    // If the old file cannot be deleted, the new one is removed, so that the folder does not end
    // up with both.
    if (const int32_t rc = VdDelete(old); rc < 0) {
        VdDelete(static_cast<FileId>(fid));
        return rc;
    }
    return fid;
}

// MakeLog in the folder of a log folder path (SLogFindFolder).
int32_t MakeLogAt(TokenCtx* ctx, FileId existing, const MChar* path, const MChar* name,
                  int32_t kind, bool copyHeader) {
    const int32_t folder = SLogFindFolder(path);
    if (folder < 0) return folder;
    return MakeLog(ctx, existing, static_cast<FileId>(folder), name, kind, copyHeader);
}

// Runs `write` on a memory stream and gives what it wrote as a new context
// block.
template <typename Write>
int32_t EncodeInMemory(TokenCtx* ctx, uint8_t** block, uint32_t* length, Write write) {
    *block = nullptr;
    *length = 0;
    TokenStream* s = TokenMemStreamCreate(ctx);
    if (s == nullptr) return kSLogNoWrite;
    int32_t rc = write(s);
    // The position after writing is the length of the encoded data. When `write` produced nothing,
    // this is 0 and the call succeeds with a null block.
    const int64_t end = rc == 0 ? TokenStreamTell(s, &rc) : 0;
    uint8_t* out = nullptr;
    if (rc == 0 && end > 0) {
        const auto bytes = static_cast<uint32_t>(end);
        out = static_cast<uint8_t*>(TokenAlloc(ctx, bytes));
        if (out == nullptr) {
            rc = kTokenNoMemory;
        } else if (!TokenStreamSeek(s, 0, &rc) ||
                   TokenStreamRead(s, out, bytes) != static_cast<int32_t>(bytes)) {
            // A failed seek has already set `rc`. A short read has not, and would otherwise pass
            // for success.
            if (rc == 0) rc = kTokenBadRecord;
        }
    }
    TokenStreamDestroy(s);
    // The block is handed over only on success, and the caller then frees it with TokenFree. On
    // failure the outputs keep the null and 0 set at the start.
    if (rc < 0) {
        TokenFree(ctx, out);
        return rc;
    }
    *block = out;
    *length = static_cast<uint32_t>(end);
    return 0;
}

// The messages of a record block: those before the first null.
std::span<TokenMsg* const> RecordMessages(TokenMsg* const* block) {
    // The column limit ends the count for a full block, which has no null to stop at.
    size_t n = 0;
    while (n < static_cast<size_t>(kSLogRecordColumns) && block[n] != nullptr)
        ++n;
    return {block, n};
}

// What Remake passes through the folder scan: the id to look for, and the entry once it is met.
struct EntryOf {
    FileId file = 0;
    DirEntry entry;
    bool found = false;
};

int32_t MatchEntry(const DirEntry& entry, void* arg) {
    auto* want = static_cast<EntryOf*>(arg);
    if (entry.fileId != want->file) return 0;
    want->entry = entry;
    // A scan can end without an error and without a match; this flag lets Remake tell the two
    // apart.
    want->found = true;
    return 1;
}

// Makes the log anew: a new file of its name and icon record in its folder
// with the state's header and `records`, the old file's owner, protection
// and keys, then the old file deleted. The new id or the failure (the old
// file is then as it was).
int32_t Remake(TokenCtx* ctx, FileId file, const FileStatus& old, const SLogState* state,
               const uint8_t* records, uint32_t recordBytes) {
    EntryOf self;
    self.file = file;
    // The directory entry supplies the name and icon record, while `old` supplies the container,
    // owner, keys and protection.
    if (const int32_t rc = SLogScanFolder(old.container, MatchEntry, &self); rc < 0) return rc;
    if (!self.found) return kFsNotFound;
    LogImage image;
    image.state = state;
    image.records = records;
    image.recordBytes = recordBytes;
    const int32_t fid = MakeWithImage(ctx, old.container, self.entry.name, &self.entry.icon, image);
    if (fid < 0) return fid;
    const auto made = static_cast<FileId>(fid);
    FileStatus st;
    // The new file's own status is read first and only the kept fields are changed, so the rest,
    // such as its size, stays that of the new file.
    int32_t rc = VdGetFileStatus(made, &st);
    if (rc >= 0) {
        st.owner = old.owner;
        st.rwKeys[0] = old.rwKeys[0];
        st.rwKeys[1] = old.rwKeys[1];
        st.roKeys[0] = old.roKeys[0];
        st.roKeys[1] = old.roKeys[1];
        st.protection = old.protection;
        rc = VdSetFileStatus(made, &st);
    }
    // The old file goes last. Until this succeeds, each failure removes the new file instead.
    if (rc >= 0) rc = VdDelete(file);
    if (rc < 0) {
        VdDelete(made);
        return rc;
    }
    return fid;
}

}  // namespace

// On failure `*size` is left as it was.
int32_t SLogFileSize(FileId file, uint32_t* size) {
    FileStatus st;
    const int32_t rc = VdGetFileStatus(file, &st);
    if (rc < 0) return rc;
    *size = st.size;
    return 0;
}

// Reads only the first 10 bytes, without a token stream or context: the magic at 0, the zero word
// at 4 and the kind at 8.
int32_t SLogFileKind(FileId file) {
    const int32_t h = VdOpen(file, nullptr);
    if (h < 0) return h;
    uint8_t lead[kSLogKindEnd] = {};
    const int32_t got = VdRead(h, lead, sizeof lead);
    VdClose(h);
    if (got < 0) return got;
    // A file shorter than 10 bytes, an empty one included, is reported as not a log rather than as
    // a read failure.
    if (got < static_cast<int32_t>(sizeof lead) || GetLe32(lead, 0) != kSLogMagic ||
        GetLe16(lead, kSLogWordAt) != 0)
        return kSLogNotALog;
    const int32_t kind = GetLe16(lead, kSLogKindAt);
    return SLogKindValid(kind) ? kind : kSLogNotALog;
}

// The kind and messages are checked before the file is opened, so a refused call leaves the log
// unchanged.
int32_t SLogAppend(TokenCtx* ctx, FileId log, int32_t kind, std::span<TokenMsg* const> messages) {
    if (!SLogKindValid(kind)) return kSLogBadKind;
    const auto n = static_cast<size_t>(SLogKindColumnCount(kind));
    if (n == 0) return 0;
    if (messages.size() < n) return kTokenNoMsg;
    // Messages beyond the kind's column count are ignored.
    messages = messages.first(n);
    for (const TokenMsg* msg : messages) {
        if (msg == nullptr) return kTokenNoMsg;
    }
    if (ctx == nullptr) return kSLogNoWrite;
    uint32_t size = 0;
    if (const int32_t rc = SLogFileSize(log, &size); rc < 0) return rc;
    uint32_t access = 0;
    int32_t rc = 0;
    TokenStream* s = OpenForWriting(ctx, log, &access, &rc);
    if (s == nullptr) return rc;
    // The size decides where the record goes. A file of 0 or 60 bytes gets a fresh header first;
    // one of 500 bytes has the stream moved to 500, so the record lands after the last one.
    if (size < kSLogHeaderBytes) {
        rc = PutFreshHeader(s, ctx, kind);
    } else {
        TokenStreamSeek(s, size, &rc);
    }
    if (rc == 0) rc = SLogPutRecord(s, kind, messages);
    return Finish(s, rc);
}

int32_t SLogCreate(TokenCtx* ctx, FileId existing, const MChar* folderPath, const MChar* name,
                   int32_t kind) {
    // Keeps the header of a log that is being replaced, if it has a whole one; `kind` then matters
    // only for a fresh header.
    return MakeLogAt(ctx, existing, folderPath, name, kind, true);
}

int32_t SLogCreateIn(TokenCtx* ctx, FileId existing, FileId folder, const MChar* name,
                     int32_t kind) {
    return MakeLog(ctx, existing, folder, name, kind, true);
}

int32_t SLogReset(TokenCtx* ctx, FileId existing, const MChar* folderPath, const MChar* name,
                  int32_t kind) {
    // Differs from SLogCreate in that the new log always starts with a fresh header of `kind`.
    return MakeLogAt(ctx, existing, folderPath, name, kind, false);
}

int32_t SLogResetIn(TokenCtx* ctx, FileId existing, FileId folder, const MChar* name,
                    int32_t kind) {
    return MakeLog(ctx, existing, folder, name, kind, false);
}

// Does not look for an existing file of that name, unlike create and reset. The caller must have
// freed the name first, as RollOver does by renaming.
int32_t SLogMakeFresh(TokenCtx* ctx, FileId folder, const MChar* name, const IconInfo* icon,
                      int32_t kind) {
    if (ctx == nullptr) return kSLogNoWrite;
    if (!SLogKindValid(kind)) return kSLogBadKind;
    LogImage image;
    image.kind = kind;
    return MakeWithImage(ctx, folder, name, icon, image);
}

int32_t SLogEncodeRecord(TokenCtx* ctx, uint8_t** block, uint32_t* length, int32_t kind,
                         std::span<TokenMsg* const> messages) {
    *block = nullptr;
    *length = 0;
    if (!SLogKindValid(kind)) return kSLogBadKind;
    const auto n = static_cast<size_t>(SLogKindColumnCount(kind));
    // A kind without columns succeeds with a null block, so callers have to test the block as well
    // as the result.
    if (n == 0) return 0;
    if (messages.size() < n) return kTokenNoMsg;
    return EncodeInMemory(ctx, block, length, [&](TokenStream* s) {
        return SLogPutRecord(s, kind, messages.first(n));
    });
}

int32_t SLogEncodeRecords(TokenCtx* ctx, const SLogState* state, uint8_t** block,
                          uint32_t* length) {
    *block = nullptr;
    *length = 0;
    if (state == nullptr || !SLogKindValid(state->kind)) return kSLogBadKind;
    const size_t count = SLogStateRecordCount(state);
    if (count == 0) return 0;
    return EncodeInMemory(ctx, block, length, [&](TokenStream* s) {
        // Records are counted from 1, so the last one is `count` itself.
        for (size_t i = 1; i <= count; ++i) {
            const int32_t rc =
                SLogPutRecord(s, state->kind, RecordMessages(SLogStateRecord(state, i)));
            // One record that cannot be written fails the whole block; EncodeInMemory then gives
            // out nothing.
            if (rc < 0) return rc;
        }
        return 0;
    });
}

int32_t SLogRead(TokenCtx* ctx, FileId file, SLogState* state, uint8_t* readOnly) {
    if (readOnly != nullptr) *readOnly = 0;
    uint32_t size = 0;
    // A file too short for a header reads as an empty log: the result is 0 and the state stays as
    // the caller passed it.
    if (SLogFileSize(file, &size) < 0 || size < kSLogHeaderBytes) return 0;
    if (ctx == nullptr || state == nullptr) return kSLogNoRead;
    TokenStream* s = TokenStreamAlloc(ctx);
    if (s == nullptr) return kSLogNoRead;
    uint32_t access = 0;
    TokenStreamSetVdOps(s, file, &access);
    s->accessWord = nullptr;  // checked here, to tell a missing right from a failed open
    if (TokenStreamOpen(s, false) != 1) {
        // This stream never opened, so it is only freed; the exits below use TokenStreamDestroy on
        // an open one.
        TokenStreamFree(s);
        return kSLogNoRead;
    }
    if ((access & kTokenAccessRead) == 0) {
        TokenStreamDestroy(s);
        return kSLogNoReadRight;
    }
    // Set only once the log is open and readable. On the other exits it keeps the 0 from the top.
    if (readOnly != nullptr) *readOnly = (access & kAccessWrite) == 0 ? 1 : 0;
    // A damaged header or record ends the reading there; what was read stays.
    if (SLogGetHeader(s, state) == 0) SLogGetRecords(s, state);
    TokenStreamDestroy(s);
    return 0;
}

// Writes only the parts whose flags are set. The result is 0 when the file was written in place, a
// new file id when the log was made anew, or a negative failure.
int32_t SLogWriteBack(TokenCtx* ctx, FileId file, SLogState* state) {
    if (state == nullptr || (state->writeHeader == 0 && state->writeRecords == 0)) return 0;
    if (ctx == nullptr) return kSLogNoWrite;
    FileStatus old;
    if (const int32_t rc = VdGetFileStatus(file, &old); rc < 0) return rc;
    uint8_t* records = nullptr;
    uint32_t recordBytes = 0;
    // Encoding comes before the file is opened, so a record that cannot be encoded leaves the log
    // untouched.
    if (state->writeRecords != 0) {
        if (const int32_t rc = SLogEncodeRecords(ctx, state, &records, &recordBytes); rc < 0)
            return rc;
    }
    uint32_t access = 0;
    int32_t rc = 0;
    TokenStream* s = OpenForWriting(ctx, file, &access, &rc);
    if (s != nullptr) {
        // Writing fewer bytes in place would leave the tail of the old records behind. With 128
        // header bytes and an old size of 1000, 500 bytes of records make 628 and the log is made
        // anew; 872 bytes or more cover the old data and are written in place.
        if (state->writeRecords != 0 && kSLogHeaderBytes + recordBytes < old.size) {
            // The open has shown that the caller may write to this log. The stream must be closed
            // before Remake deletes the file.
            TokenStreamDestroy(s);
            // The state's header is written here even when only the records were flagged, since
            // the new file has none.
            rc = Remake(ctx, file, old, state, records, recordBytes);
        } else {
            if (state->writeHeader != 0) {
                rc = SLogPutHeader(s, state);
            } else {
                // An unchanged header is skipped, so that the records start right behind it.
                TokenStreamSeek(s, kSLogHeaderBytes, &rc);
            }
            if (rc == 0 && state->writeRecords != 0) rc = PutBlock(s, records, recordBytes);
            rc = Finish(s, rc);
        }
    }
    // Both ways of writing only borrow the encoded records, so they are freed here once for all
    // outcomes, a failed open included.
    TokenFree(ctx, records);
    return rc;
}
