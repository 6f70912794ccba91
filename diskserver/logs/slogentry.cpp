// Error-log entries: finding, rolling over and resetting the log, and
// sending the record to the log writer.
#include "diskserver/logs/slogentry.h"

#include <cstring>

#include "diskserver/logs/slogfile.h"
#include "diskserver/logs/slogfolders.h"
#include "diskserver/logs/slogkinds.h"

namespace {

// The log of `name` in `folder`, made when the name is not there.
int32_t FindOrMake(FileId folder, const MChar* name) {
    // Runs for an error log that the caller gave no file id for.
    const int32_t found = VdMMapName(folder, name);
    // Only "not found" leads to a new file. An id or any other failure goes back as it is, so a
    // look-up that failed for another reason cannot put a second log beside an existing one.
    if (found != kFsNotFound) return found;
    return SLogMakeFile(folder, name, nullptr);
}

// A full log keeps its records under its next old name; a fresh log with
// its icon record takes the name.
int32_t RollOver(TokenCtx* ctx, FileId folder, FileId log, const MChar* name) {
    // The rename has to come first, since it frees the name that SLogMakeFresh then uses. The file
    // id still stands for the old log afterwards, and the icon is read through it.
    if (const int32_t rc = SLogRenameOld(folder, log, name); rc < 0) return rc;
    IconInfo icon;
    if (const int32_t rc = VdGetIconInfo(folder, log, &icon); rc < 0) return rc;
    return SLogMakeFresh(ctx, folder, name, &icon, kSLogErrorKind);
}

}  // namespace

void SLogEntryRequestEncode(const SLogEntryRequest& request, uint8_t out[kS411LogEntryBytes]) {
    std::memcpy(out, &request.file, sizeof request.file);
    std::memcpy(out + 4, &request.length, sizeof request.length);
    std::memcpy(out + 8, request.record, sizeof request.record);
}

int32_t SLogLogEntry(FileId log, FileId folder, const MChar* path, const MChar* name,
                     TokenMsg* msg) {
    // Checked first, so that a call that can send nothing makes nothing.
    TokenCtx* ctx = TokenMsgCtx(msg);
    if (ctx == nullptr) return kSLogEntryFailed;
    if (log == 0) {
        if (folder == 0) {
            const int32_t found = SLogFindFolder(path);
            if (found < 0) return found;
            folder = static_cast<FileId>(found);
        }
        const int32_t file = FindOrMake(folder, name);
        if (file < 0) return file;
        log = static_cast<FileId>(file);
    }
    FileStatus st;
    if (const int32_t rc = VdGetFileStatus(log, &st); rc < 0) return rc;
    // RollOver and SLogResetIn both work inside a folder, so a call that gave only a file id needs
    // the container here.
    if (folder == 0) folder = st.container;
    int32_t now = static_cast<int32_t>(log);
    // The limit itself still fits: a log of 1000000 bytes takes the entry as it is, one of 1000001
    // bytes is rolled over first.
    if (st.size > kSLogRollOverBytes) {
        now = RollOver(ctx, folder, log, name);
    } else if (st.size == 0) {
        // The reset replaces the empty file with a new one that has a header, so the id changes
        // here just as it does on a roll-over.
        now = SLogResetIn(ctx, log, folder, name, kSLogErrorKind);
    }
    // At this point `now` is the unchanged id, the id of a replacement file, or a negative
    // failure.
    if (now < 0) return now;
    log = static_cast<FileId>(now);
    if (SLogLogSend(ctx, log, msg) != 0) return kSLogEntryFailed;
    // Callers that keep the id should take this one, because the id they passed in may belong to a
    // renamed or deleted file.
    return now;
}

int32_t SLogLogByPath(FileId log, const MChar* path, const MChar* name, TokenMsg* msg) {
    // Folder 0 makes the path count, but only when `log` is 0 too; with a file id the path is not
    // looked at.
    return SLogLogEntry(log, 0, path, name, msg);
}

int32_t SLogLogByFolder(FileId log, FileId folder, const MChar* name, TokenMsg* msg) {
    return SLogLogEntry(log, folder, nullptr, name, msg);
}

int32_t SLogLogSend(TokenCtx* ctx, FileId log, TokenMsg* msg) {
    if (ctx == nullptr || msg == nullptr) return kSLogEntryFailed;
    GlossaDateTime now;
    if (FDTNow(&now) != 0) return kSLogEntryFailed;
    TokenMsg* date = TokenDateMsg(ctx, &now);
    if (date == nullptr) return kSLogEntryFailed;
    // The date goes first, which makes it the first column of the record.
    TokenMsg* const messages[] = {date, msg};
    uint8_t* block = nullptr;
    uint32_t length = 0;
    const int32_t rc = SLogEncodeRecord(ctx, &block, &length, kSLogErrorKind, messages);
    // The array points at the date message, so it can go only after the encoding. `msg` belongs to
    // the caller and is left alone.
    TokenMsgDestroy(date);
    // The length check guards the copy into the fixed-size record below.
    if (rc < 0 || block == nullptr || length > kS411LogBytes) {
        TokenFree(ctx, block);
        return kSLogEntryFailed;
    }
    SLogEntryRequest request;
    request.file = log;
    request.length = length;
    std::memcpy(request.record, block, length);
    TokenFree(ctx, block);
    uint8_t wire[kS411LogEntryBytes];
    SLogEntryRequestEncode(request, wire);
    return S411LogEntry(wire) == 0 ? 0 : kSLogEntryFailed;
}

int32_t SLogLogCreate(FileId existing, const MChar* path, const MChar* name, TokenCtx* ctx) {
    return SLogCreate(ctx, existing, path, name, kSLogErrorKind);
}

int32_t SLogLogCreateIn(FileId existing, FileId folder, const MChar* name, TokenCtx* ctx) {
    return SLogCreateIn(ctx, existing, folder, name, kSLogErrorKind);
}

int32_t SLogLogSetToken(TokenMsg* msg, uint32_t index, uint16_t type, TokenValue value) {
    return TokenMsgSetToken(msg, index, type, value);
}
