// The listing engine: the volume, heading and entry lines of a tape or a
// backup file, and the listing log they go to.
#include "diskserver/admin/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/logs/slogfile.h"
#include "diskserver/logs/slogfolders.h"
#include "diskserver/logs/tokenmsg.h"
#include "diskserver/service/backupfile.h"
#include "diskserver/service/nametables.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/streamer.h"
#include "platform/glossa/glossa.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr MChar kStatistics[] = u"Disk Statistics";
constexpr MChar kSeparator[] = u"|";

// Catalogue messages.
constexpr uint32_t kMsgHeading1 = 0x10002;
constexpr uint32_t kMsgHeading2 = 0x10003;
constexpr uint32_t kMsgVersion = 0x10004;
constexpr uint32_t kMsgVolume = 0x10005;
constexpr uint32_t kMsgNoVersion = 0x10006;
constexpr uint32_t kMsgUnknownType = 0x10007;
constexpr uint32_t kMsgVolumeName = 0x10008;
// The text of a message the catalogue lacks: its inserts in a row.
constexpr MChar kMissingText[] = u"%1 %2";

// The header format whose dates are system times.
constexpr uint16_t kSystemTimesFormat = 2;

// The version record at the start of an old installation or update tape:
// its first ten words big-endian, the name 8-bit.
constexpr uint32_t kVersionMagic1 = 0x61364ED0;
constexpr uint32_t kVersionMagic2 = 0x4E714EF9;
// Byte offsets into the record: the version is word 5 (20 / 4), the time word 9 (36 / 4), and the
// name follows the ten words at byte 40.
constexpr size_t kVersionAt = 20;
constexpr size_t kVersionTimeAt = 36;
constexpr size_t kVersionNameAt = 40;
constexpr size_t kVersionNameBytes = 16;

// A file whose icon type has this bit is listed as "R".
constexpr uint32_t kIconTypeRecordBit = 0x8000;
// The date text has 17 characters, so each date is followed by 5 blanks.
constexpr size_t kDateColumn = 22;

// One open folder. The nodes form a chain from the root to the folder being read: `inner` is
// followed to print a path, `outer` to close a folder.
struct ChainNode {
    uint32_t entry = 0;  // the folder's number in the stream; 0 for the root
    MChar name[kDirNameUnits] = {};
    ChainNode* outer = nullptr;
    ChainNode* inner = nullptr;
};

// One listing's state.
struct Listing {
    int32_t kind = kListNames;
    uint16_t device = kListToLog;
    FileId log = 0;
    TokenCtx* ctx = nullptr;
    XConn* conn = nullptr;
    PodEntry* slot = nullptr;  // the streamer; null for a backup file
    uint8_t formatFlag = 0;    // 1: the dates are system times
    int32_t localOffset = 0;
    // Above 0 it is a loaded catalogue that this object must unload; a negative value is the
    // load's error and owns nothing.
    int32_t catalogue = 0;
    TransferCtx stream;
    // Entries are numbered from 1 without gaps, so this is also the number of the last entry and
    // the next must be one higher.
    uint32_t seen = 0;  // entry headers read
    ChainNode root;     // "Disk", never written
    ChainNode* innermost = &root;
    MChar line[kListLineUnits] = {};
    // Units in `line` without the NUL, which each of the line functions keeps in place.
    size_t length = 0;

    Listing() { MStrCpy(root.name, u"Disk"); }
    ~Listing() {
        while (innermost != &root) PopFolder();
        if (catalogue > 0) MMUnloadMsgs(catalogue);
    }
    // A copy would free the same folder nodes and catalogue twice, and its `innermost` could point
    // at the other object's root.
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // Must not be called on the root, which has no outer node and is not allocated. The loop in
    // ListFiles stops there by itself, since no unsigned parent is below the root's 0.
    void PopFolder() {
        ChainNode* gone = innermost;
        innermost = gone->outer;
        innermost->inner = nullptr;
        delete gone;
    }
};

void SetCode(Listing& l, int32_t code) {
    // A backup file has no slot to hold a status, so there the caller learns of the failure from
    // the return value alone.
    if (l.slot != nullptr) SASetStatusCode(*l.slot, code);
}

// --- the line

void LineClear(Listing& l) {
    l.length = 0;
    l.line[0] = 0;
}

// Appends text, cut at the line's end.
void LineAdd(Listing& l, const MChar* text) {
    // The + 1 keeps one unit free for the NUL; text beyond that is dropped without an error.
    for (; *text != 0 && l.length + 1 < kListLineUnits; ++text) l.line[l.length++] = *text;
    l.line[l.length] = 0;
}

// Appends 8-bit text (each byte the character of its code).
void LineAddBytes(Listing& l, const char* text) {
    for (; *text != 0 && l.length + 1 < kListLineUnits; ++text)
        l.line[l.length++] = static_cast<unsigned char>(*text);
    l.line[l.length] = 0;
}

// The line goes to the log, or as one pipe message (the units and their
// NUL, little-endian) to the log's server.
int32_t PutLine(Listing& l) {
    if (l.device != kListToPipe) return StListAppendLine(l.ctx, l.log, l.line);
    // The cut leaves room for the NUL, which comes from the zeroed buffer. A line of 10 units goes
    // out as 2 * 10 + 2 = 22 bytes.
    const size_t units = std::min(l.length, kListPipeLineUnits - 1);
    uint8_t bytes[kPipeMaxPayload] = {};
    PutLeChars(bytes, 0, l.line, units);
    uint32_t length = static_cast<uint32_t>(2 * units + 2);
    uint8_t flag = kPipeData;
    int32_t pushed = 0;
    const int32_t rc = PipeSnd(l.conn, bytes, &length, &flag, &pushed);
    // When the other end answers with a negative status, that status is returned in place of the
    // pipe's own code, so the caller sees why the line was refused.
    return rc == kPipePeerStatus && pushed < 0 ? pushed : rc;
}

// A line of the catalogue with its inserts, cut to the line.
int32_t PutMessage(Listing& l, uint32_t id, std::initializer_list<const MChar*> inserts) {
    const MChar* text = MMGetMsgStr(l.catalogue, id);
    if (text == nullptr) text = kMissingText;
    // The template, its NUL and each insert once. For "%1 %2" with "Backup" and a date of 17
    // characters that is 5 + 1 + 6 + 17 = 29 units, where the finished line needs 25.
    size_t room = static_cast<size_t>(MStrLen(text)) + 1;
    for (const MChar* insert : inserts) room += static_cast<size_t>(MStrLen(insert));
    std::u16string built(room, u'\0');
    const int32_t rc = MMFormatMsg(built.data(), static_cast<int32_t>(room), text,
                                   static_cast<int32_t>(inserts.size()), std::data(inserts));
    LineClear(l);
    // A message that cannot be formatted leaves the line empty, and the empty line is still
    // written.
    if (rc > 0) LineAdd(l, built.c_str());
    return PutLine(l);
}

int32_t PutMessageOrCode(Listing& l, uint32_t id, std::initializer_list<const MChar*> inserts) {
    const int32_t rc = PutMessage(l, id, inserts);
    if (rc < 0) SetCode(l, kSaCannotWriteListing);
    return rc;
}

// --- dates

// "hh:mm:ss mm/dd/yy" of a stored time: the node's local time when the
// stream holds system times, else the time as it lies.
std::u16string DateText(const Listing& l, uint32_t time) {
    // Widened to 64 bits before the offset is added, so a negative offset or a time near the top
    // of 32 bits does not wrap.
    const int64_t at = l.formatFlag == 1 ? int64_t{time} + l.localOffset : int64_t{time};
    const TvTimeParts p = TvUtcTime(at);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%02d", p.hour, p.minute, p.second,
                  p.month, p.day, p.year % 100);
    return MStrFromUtf8(text);
}

// --- the volume lines

const MChar* SetWord(uint16_t type) {
    // A null answer is not an error: ListVolumeHead then prints the type as a number and goes on.
    switch (type) {
        case kTapeBackup: return u"Backup";
        case kTapeDiagnostics: return u"Diagnostics";
        case kTapeInstallation: return u"Installation";
        case kTapeUpdate: return u"Update";
        default: return nullptr;
    }
}

// The version line of an old installation or update tape's version record;
// nothing for a record that is not one.
int32_t ListVersionHeader(Listing& l, const uint8_t* record) {
    const uint32_t magic = GetBe32(record, 0);
    if (magic != kVersionMagic1 && magic != kVersionMagic2) return 0;
    const uint32_t version = GetBe32(record, kVersionAt);
    // The name fills its 16 bytes without a sure NUL, so the extra zeroed byte ends it.
    char name[kVersionNameBytes + 1] = {};
    std::memcpy(name, record + kVersionNameAt, kVersionNameBytes);
    const std::string when = TvCTimeText(GetBe32(record, kVersionTimeAt));
    char text[80];
    // The weekday is dropped and twelve characters are kept, as in "Jan 01 12:34". The version
    // packs 8, 10 and 14 bits: 0x01008003 gives 1 from the top byte, 2 from the middle and 3 from
    // the low 14 bits, printed as 1.2.3.
    std::snprintf(text, sizeof text, " %-16.16s %-12.12s %d.%d.%d", name,
                  when.size() > 4 ? when.c_str() + 4 : "", static_cast<int>(version >> 24),
                  static_cast<int>((version >> 14) & 0x3FF), static_cast<int>(version & 0x3FFF));
    MChar wide[sizeof text];
    MStrFrCs(wide, text);
    return PutMessageOrCode(l, kMsgVersion, {wide});
}

// Skips `files` tape files: 0, or -1 with status 142.
int32_t SkipTapeFiles(Listing& l, int files) {
    for (int i = 0; i < files; ++i) {
        if (StreamerSkipFile(l.slot) < 0) {
            SetCode(l, kSaCannotReadTape);
            return -1;
        }
    }
    return 0;
}

// The record after an old installation or update tape's header.
int32_t ListVersionRecord(Listing& l) {
    FsBuffer* record = nullptr;
    const int32_t rc = StGetBuffer(l.stream, &record);
    // The data ended before any record, so the tape has no version. The read has already come to
    // the end of that file, and one file is skipped here against two below.
    if (rc == kStEndOfData) {
        if (int32_t put = PutMessageOrCode(l, kMsgNoVersion, {}); put < 0) return put;
        return SkipTapeFiles(l, 1);
    }
    if (rc < 0) return rc;
    const int32_t put = ListVersionHeader(l, FsBufData(record));
    // Given back before `put` is tested, so that a failed write does not keep the buffer.
    PutEmptyFsBuffer(record);
    if (put < 0) return put;
    return SkipTapeFiles(l, 2);
}

int32_t ListVolumeHead(Listing& l, const TapeVolumeHeader& h, uint16_t type) {
    if (const MChar* word = SetWord(type); word != nullptr) {
        const std::u16string date = DateText(l, h.time);
        if (int32_t rc = PutMessageOrCode(l, kMsgVolume, {word, date.c_str()}); rc < 0) return rc;
        // Only the old format has the record, and only a tape is looked at for it. Reading it
        // moves the stream, which is why it must happen before the entries are read.
        if ((type == kTapeInstallation || type == kTapeUpdate) && l.formatFlag == 0 &&
            l.slot != nullptr) {
            if (int32_t rc = ListVersionRecord(l); rc < 0) return rc;
        }
    } else {
        const std::u16string number = MStrFromUtf8(std::to_string(type));
        if (int32_t rc = PutMessageOrCode(l, kMsgUnknownType, {number.c_str()}); rc < 0)
            return rc;
    }
    return PutMessageOrCode(l, kMsgVolumeName, {h.name});
}

int32_t ListHeading(Listing& l) {
    if (l.kind != kListDetailed) return 0;
    if (int32_t rc = PutMessageOrCode(l, kMsgHeading1, {}); rc < 0) return rc;
    return PutMessageOrCode(l, kMsgHeading2, {});
}

// --- the entries

char TypeLetter(const BackupHeader& h) {
    if (h.kind == kXferKindContainer) return 'D';
    if (h.kind != kXferKindFile) return '?';
    return (h.icon.type & kIconTypeRecordBit) != 0 ? 'R' : 'F';
}

// Four marks of four characters each and the NUL make exactly the 17 bytes of `out`.
void ProtectionText(uint16_t protection, char out[17]) {
    out[0] = 0;
    if ((protection & kProtInheritsRW) != 0) std::strcat(out, "iRW ");
    if ((protection & kProtInheritsRO) != 0) std::strcat(out, "iRO ");
    if ((protection & kProtPublicRW) != 0) std::strcat(out, "pRW ");
    if ((protection & kProtPublicRO) != 0) std::strcat(out, "pRO ");
}

// The columns in front of a detailed line's path.
void AddDetails(Listing& l, const BackupHeader& h) {
    const char letter = TypeLetter(h);
    // Only whether a key is set is shown, not its value; one nonzero word of the three is enough.
    const char* keys =
        h.rwKeys[0] != 0 || h.rwKeys[1] != 0 || h.roKeys[0] != 0 ? "Yes" : "None";
    char protection[17];
    ProtectionText(h.protection, protection);
    // The columns come to 52 characters, or 56 when the size needs all ten digits of a 32-bit
    // number, so the buffer is not filled.
    char text[96];
    // An icon type without a name is shown as its number in the same 12 columns, so the columns
    // after it stay in line.
    if (const char* icon = GetIconTypeName(h.icon.type); icon != nullptr) {
        std::snprintf(text, sizeof text, "%c %-8.8X %-12.12s %6u %-4.4s %-16.16s", letter,
                      h.owner, icon, h.dataSize, keys, protection);
    } else {
        std::snprintf(text, sizeof text, "%c %-8.8X %-12d %6u %-4.4s %-16.16s", letter, h.owner,
                      static_cast<int>(h.icon.type), h.dataSize, keys, protection);
    }
    LineAddBytes(l, text);
    for (const uint32_t date : {h.created, h.modified}) {
        std::u16string column = DateText(l, date);
        // Taking the larger of the two sizes means the text is padded but never cut.
        column.resize(std::max(column.size(), kDateColumn), u' ');
        LineAdd(l, column.c_str());
    }
}

// Reads past the file's data records: 0, the read's failure (status 142),
// or -110 when a header comes where data belongs.
int32_t SkipData(Listing& l, uint32_t dataSize) {
    for (uint32_t i = XferRecordsFor(dataSize); i > 0; --i) {
        FsBuffer* record = nullptr;
        if (int32_t rc = StGetBuffer(l.stream, &record); rc < 0) {
            SetCode(l, kSaCannotReadTape);
            return rc;
        }
        // The test needs the record's bytes, so it is made before the buffer is given back. A
        // header here means the size in the file's header and the stream do not agree.
        const bool header = StIsHeaderRecord(record) == 1;
        PutEmptyFsBuffer(record);
        if (header) return kFsBadArgument;
    }
    return 0;
}

int32_t ListFileEntry(Listing& l, const BackupHeader& h) {
    ++l.seen;
    // The data is passed before the line is written, so an entry whose data cannot be read does
    // not appear in the listing.
    if (int32_t rc = SkipData(l, h.dataSize); rc < 0) return rc;
    LineClear(l);
    if (l.kind == kListDetailed) AddDetails(l, h);
    // Starts behind the root, so "Disk" is not printed. With the folders Overlays and nt open,
    // core.exe becomes "Overlays|nt|core.exe".
    for (const ChainNode* n = l.root.inner; n != nullptr; n = n->inner) {
        LineAdd(l, n->name);
        LineAdd(l, kSeparator);
    }
    LineAdd(l, h.name);
    const int32_t rc = PutLine(l);
    if (rc < 0) SetCode(l, kSaCannotWriteListing);
    return rc;
}

// Called after the folder's own line is out; done earlier, that line would hold the folder's name
// twice.
int32_t PushFolder(Listing& l, const BackupHeader& h) {
    auto* node = new (std::nothrow) ChainNode;
    if (node == nullptr) {
        SetCode(l, kSaListNoMemory);
        return kKernNoMemory;
    }
    node->entry = h.entry;
    MStrCpy(node->name, h.name);
    // The new node is tied to the old innermost one both ways before it takes its place. The
    // Listing then owns it and frees it when popped or at the end.
    node->outer = l.innermost;
    l.innermost->inner = node;
    l.innermost = node;
    return 0;
}

int32_t ListFiles(Listing& l) {
    for (;;) {
        FsBuffer* record = nullptr;
        if (int32_t rc = StGetBuffer(l.stream, &record); rc < 0) {
            SetCode(l, kSaCannotReadTape);
            return rc;
        }
        // Records between entries that are not headers are passed over, so stray data here does
        // not end the listing.
        if (StIsHeaderRecord(record) != 1) {
            PutEmptyFsBuffer(record);
            continue;
        }
        BackupHeader h;
        XferDecodeHeader(FsBufData(record), &h);
        PutEmptyFsBuffer(record);
        // The one successful way out. Folders may still be open at this point; the destructor
        // closes them.
        if (h.type == kXferEndRecord) return 0;
        while (h.parent < l.innermost->entry) l.PopFolder();
        // After the pops the parent must be the open folder itself. If folder 1 is open and holds
        // file 2, an entry with parent 2 is refused, because 2 is greater than 1; so is one that
        // names a folder already closed. A gap or repeat in the numbers is refused too.
        if (h.parent > l.innermost->entry || h.entry != l.seen + 1) return kFsBadArgument;
        if (int32_t rc = ListFileEntry(l, h); rc < 0) return rc;
        if (h.kind == kXferKindContainer) {
            if (int32_t rc = PushFolder(l, h); rc < 0) return rc;
        }
    }
}

// What every listing begins with: the kind, the node's time offset, the
// catalogue, and for a log here its kind.
int32_t Begin(Listing& l, int32_t kind, FileId log, TokenCtx* ctx, uint16_t device,
              XConn* conn) {
    // Both entry points set the format flag, and for a tape the slot, before calling this; the
    // stream is set up after it succeeds.
    if (kind != kListNames && kind != kListDetailed) return kFsBadArgument;
    l.kind = kind;
    l.log = log;
    l.ctx = ctx;
    l.device = device;
    l.conn = conn;
    if (int32_t rc = CoreGetLocalOffset(&l.localOffset); rc != 0) {
        AdminPrintf(nullptr, "Unable to get local time offset\n\r");
        return rc;
    }
    l.catalogue = MMLoadSysDftMsgs(kListCatalogue, kListCatalogueVariant);
    if (l.catalogue < 0) {
        AdminPrintf(nullptr, "Unable to load the listing messages (%d)\n", l.catalogue);
        return l.catalogue;
    }
    // A listing sent over a pipe has its log on the other server, where ListPipeAppend makes the
    // same test on the first line.
    if (device != kListToPipe) {
        const int32_t logKind = SLogFileKind(log);
        if (logKind < 0) return logKind;
        if (logKind != kListLogKind) return kSLogNotALog;
    }
    return 0;
}

int32_t ListAll(Listing& l, const TapeVolumeHeader& h, uint16_t type) {
    // The stream must be set up by now, since the volume lines of an old tape already read from
    // it.
    if (int32_t rc = ListVolumeHead(l, h, type); rc < 0) return rc;
    if (int32_t rc = ListHeading(l); rc < 0) return rc;
    return ListFiles(l);
}

}  // namespace

int32_t ListLogCreate(const MChar* name, TokenCtx** ctx) {
    *ctx = nullptr;
    const int32_t drawers = SVdMMapName(systemRootFid.load(), kSLogDrawers);
    if (drawers < 0) return drawers;
    int32_t folder = SVdMMapName(static_cast<FileId>(drawers), kStatistics);
    // Only a missing folder is created; any other failure is returned as it came.
    if (folder == kFsNotFound) {
        IconInfo icon;
        icon.type = kListFolderIconType;
        folder = SVdMCreate(static_cast<FileId>(drawers), kStatistics, &icon, kFdKindContainer);
    }
    if (folder < 0) return folder;
    TokenCtx* made = TokenCtxCreate(Alloc, TvFree, nullptr);
    if (made == nullptr) return kKernNoMemory;
    const int32_t log = SLogCreateIn(made, 0, static_cast<FileId>(folder), name, kListLogKind);
    // On failure the context is destroyed here and *ctx stays null. On success the caller gets
    // both the log and the context, and has to destroy the context.
    if (log < 0) {
        TokenCtxDestroy(made);
        return log;
    }
    *ctx = made;
    return log;
}

int32_t StTapeList(PodEntry* slot, int32_t kind, FileId log, TokenCtx* ctx, uint16_t device,
                   XConn* conn) {
    // Owned by a smart pointer, so each return below also unloads the catalogue and frees the open
    // folders.
    auto l = std::make_unique<Listing>();
    const TapeVolumeHeader h = PodTapeHeaderOf(*slot);
    l->slot = slot;
    l->formatFlag = h.formatWord == kSystemTimesFormat ? 1 : 0;
    if (int32_t rc = Begin(*l, kind, log, ctx, device, conn); rc < 0) return rc;
    StInitCtx(l->stream, 0, kXferStreamer, slot, 0);
    return ListAll(*l, h, h.type);
}

int32_t StBackupList(int32_t kind, FileId log, TokenCtx* ctx, XferFile* file) {
    auto l = std::make_unique<Listing>();
    // A backup file is always read as holding system times, so its dates are moved to local time.
    l->formatFlag = 1;
    if (int32_t rc = Begin(*l, kind, log, ctx, kListToLog, nullptr); rc < 0) return rc;
    TapeVolumeHeader h;
    // The positive 1 sets an unreadable beginning apart from the negative errors and from success;
    // nothing has been listed by then.
    if (BackupFileReadLead(file, &h) != 0) return 1;
    StInitCtx(l->stream, 0, kXferHostFile, file, 0);
    // The type is fixed instead of taken from the header, so a backup file is announced as
    // "Backup" whatever its header says.
    return ListAll(*l, h, kTapeBackup);
}

int32_t StListAppendLine(TokenCtx* ctx, FileId log, const MChar* line) {
    TokenMsg* msg = TokenTextMsg(ctx, line);
    if (msg == nullptr) return kKernNoMemory;
    TokenMsg* const messages[] = {msg};
    const int32_t rc = SLogAppend(ctx, log, kListLogKind, messages);
    // Destroyed whether or not the append worked; the context stays with the caller.
    TokenMsgDestroy(msg);
    return rc;
}

int32_t ListPipeAppend(uint32_t, uint32_t logWord2, const uint8_t* data, uint32_t length,
                       bool first) {
    MChar line[kListPipeLineUnits + 1] = {};
    // The length counts bytes, so the 22 bytes of a 10-unit line give 11 units with the sender's
    // NUL. An odd last byte is ignored, and the zeroed extra unit ends a line that came without a
    // NUL.
    const size_t units = std::min<size_t>(length / 2, kListPipeLineUnits);
    GetLeChars(data, 0, line, units);
    const auto log = static_cast<FileId>(logWord2);
    // The kind is checked once for a listing; later lines rely on the first having passed.
    if (first) {
        const int32_t logKind = SLogFileKind(log);
        if (logKind < 0) return logKind;
        if (logKind != kListLogKind) return kSLogNotALog;
    }
    // Each line gets its own short-lived context, as nothing is kept here from one pipe message to
    // the next.
    TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    if (ctx == nullptr) return kKernNoMemory;
    const int32_t rc = StListAppendLine(ctx, log, line);
    TokenCtxDestroy(ctx);
    return rc;
}
