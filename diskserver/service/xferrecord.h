// The records of a transfer stream: the 1024-byte entry header and end
// record (`BackupRecord`), the signature that marks them and tells the
// stream's format (32, 16 or the old 9, read only), the byte order of each
// kind of device, the 8-bit names of formats 16 and 9, and the 12-byte
// `BackupTimes` of a backed-up container.
//
// In memory, and in a host file, a record lies in host order
// (little-endian); the streamer and the pipe devices carry headers and end
// records big-endian, except the three words at 828-839. Fork records are
// raw blocks of fork data with no header; a fork block that passes the
// signature test is indistinguishable from a header (the format has no
// escape). Pure functions, safe from any process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/dirent.h"
#include "diskserver/store/fsbuffer.h"
#include "strings/mstr.h"

inline constexpr size_t kXferRecordBytes = 1024;

// Record types.
inline constexpr uint16_t kXferEntryHeader = 2;
inline constexpr uint16_t kXferEndRecord = 3;

// Entry kinds.
inline constexpr uint16_t kXferKindFile = 0;
inline constexpr uint16_t kXferKindContainer = 1;

// Stream formats, told by the signature's version code (0, 0x10, 0x20).
inline constexpr int kXferFormat9 = 9;
inline constexpr int kXferFormat16 = 16;
inline constexpr int kXferFormat32 = 32;
// The writer's format flag: 1 writes format 32, any other value format 16.
inline constexpr uint8_t kXferFlagFormat32 = 1;
inline constexpr uint8_t kXferFlagFormat16 = 2;

inline constexpr size_t kXferOptionsBytes = 512;  // format 16 and 9: options inside the header
inline constexpr size_t kXferName8Bytes = 81;     // format 16 and 9: the 8-bit name field

// Offsets of the fields that the stream's readers and tools look at.
inline constexpr size_t kXferOffType = 0;
inline constexpr size_t kXferOffDataSize = 66;
inline constexpr size_t kXferOffEntry = 70;
inline constexpr size_t kXferOffParent = 74;
inline constexpr size_t kXferOffKind = 78;
inline constexpr size_t kXferOffName = 662;
inline constexpr size_t kXferOffOptionsSize = 824;

// An entry header, decoded. For formats 16 and 9 `options` holds the first
// 512 bytes of the options fork; format 32 carries them as records.
struct BackupHeader {
    uint16_t type = kXferEntryHeader;
    uint32_t dataSize = 0;  // the file's size; 0 for a container
    uint32_t entry = 0;     // 1 for the first header of the stream
    uint32_t parent = 0;    // 0 at the top of the stream
    uint16_t kind = kXferKindFile;
    uint32_t created = 0;
    uint32_t modified = 0;
    uint32_t lastRead = 0;
    uint32_t owner = 0;
    uint32_t rwKeys[2] = {0, 0};
    uint32_t roKeys[2] = {0, 0};
    uint16_t protection = 0;
    IconInfo icon;
    uint8_t options[kXferOptionsBytes] = {};
    MChar name[kDirNameUnits] = {};  // always terminated (unit 80 is 0)
    uint32_t optionsSize = 0;
    uint32_t objectModified = 0;
    uint32_t createdCopy = 0;  // of the source descriptor
    uint32_t ownFileId = 0;    // of the source descriptor
};

// Fork records that a size announces: (size + 1023) / 1024, without
// wrap-around.
inline uint32_t XferRecordsFor(uint32_t bytes) {
    return static_cast<uint32_t>((uint64_t{bytes} + kXferRecordBytes - 1) / kXferRecordBytes);
}

// Zeros the 1024 bytes and sets the type and the signature of format 32
// (flag 1) or 16, in host order.
void StInitRecord(uint8_t* data, uint16_t type, uint8_t formatFlag);

// The format (9, 16, 32) whose signature template the record's first 15
// signature words match, read big-endian or little-endian; 0 when none does.
int XferSignatureFormat(const uint8_t* data, bool bigEndian);

// 1 with *version (9, 16 or 32) when the record's signature, in host order,
// matches the template of its version code; else 0.
int32_t StCheckSignature(const uint8_t* data, int* version);

// 1 when the buffer holds a header or end record in host order: type 2 or 3,
// a matching signature and, for a header, a kind of 0 or 1. A format-9
// header is converted to the format-32 layout on the spot (once: the buffer
// remembers it); its name stays 8-bit.
int32_t StIsHeaderRecord(FsBuffer* buf);

// Turns the header or end record of format `version` between host and
// network order (the swap is its own inverse, so `toNetwork` only says the
// direction): the type, the signature, the words at 66-111, the kind,
// `protection`, the IconInfo fields, `optionsSize` and, in format 32, the 81
// name units; 828-839 stay as they are.
void StSwapRecord(uint8_t* data, bool toNetwork, int version);

// Writes an entry header of the flag's format in host order: format 32
// with the name in 81 units and no options; format 16 with the name in 8-bit
// text (at most 81 bytes) and the options after XferTrimOptions.
void XferEncodeHeader(const BackupHeader& h, uint8_t formatFlag, uint8_t* data);

// Reads a header or end record that StIsHeaderRecord accepted: the format
// (9, 16, 32). Formats 16 and 9 give the 8-bit name converted to UTF-16;
// the dates are taken as they lie.
int XferDecodeHeader(const uint8_t* data, BackupHeader* h);

// Converts a format-9 header (host order) to the format-32 layout in place.
void XferConvertFormat9(uint8_t* data);

// Options of format 16: the fork is a u16 and then items {u8 kind, u8
// length, data}; the item that would run past byte 511 gets length 0.
void XferTrimOptions(uint8_t* options);

// A name in 8-bit text: CMUnicodeToLan1, else the conversion table
// character by character (a character of no row becomes its low byte);
// at most 81 bytes go into `out` (81 bytes, zero-filled past the name).
void XferNameToLan1(const MChar* name, uint8_t* out);

// An 8-bit name field (81 bytes, ended at byte 80 at the latest) in UTF-16:
// CMLan1ToUnicode, else the table (a byte of no row becomes its value
// sign-extended). `out` has 81 units.
void XferNameFromLan1(const uint8_t* in, MChar* out);

// The conversion table of the 8-bit names: 107 rows {code, character};
// where a code or a character has several rows, the first one wins.
struct XferCodeRow {
    uint8_t code;
    char16_t ch;
};
inline constexpr size_t kXferCodeRows = 107;
extern const XferCodeRow kXferCodeTable[kXferCodeRows];

// `BackupTimes`: the 12 bytes of the file "Backup Times" in a backed-up
// container.
inline constexpr size_t kBackupTimesBytes = 12;
inline constexpr uint32_t kBackupTimesVersion = 1;
struct BackupTimes {
    uint32_t version = kBackupTimesVersion;
    uint32_t lastFull = 0;
    uint32_t lastIncremental = 0;  // of the last incremental or differential
};
// `bytes` of the file: anything but version 1 (also a file shorter than
// 12 bytes) reads as 12 zero bytes.
BackupTimes BackupTimesDecode(const uint8_t* p, size_t bytes);
// Writes the 12 bytes, always as version 1.
void BackupTimesEncode(const BackupTimes& t, uint8_t* p);
