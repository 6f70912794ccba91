// A tape drive on a host file: a streamer driver (a StreamerOps table,
// streamer.h) whose tape is a file of the host, for a slave server stand-in
// and for tests. It drives the local slots (A1-A4) that a caller has put a
// tape into; each slot has its own drive.
//
// The tape file is a row of frames of 1028 bytes: a kind byte (1 the tape
// volume header, 2 a record, 3 a file mark), three bytes 0, then 1024 bytes
// of data (a header's 210 bytes and zeros; zeros for a mark). A missing or
// empty file is a blank tape. Writing at a position cuts the tape there, as
// writing a tape does. The last buffer of a stream (kBufDeviceOnly and
// kBufDirty) is written as a file mark. A set on the tape is its header,
// its records and the mark; sets follow each other.
//
// The driver as a real one behaves:
// - Loading a tape, reading a header and positioning fill the slot's header
//   copy (`tape`), and so does writing a header; at a place where nothing is
//   recorded the copy is a blank header (type 1, "end of tape"), where a
//   record or a mark lies it is no header (type 0) and the read gives -611.
// - Positions (StreamerPosition's first number; the second is not used):
//   1 rewinds and reads the first header; 0 reads the header where the tape
//   stands; 2 moves past the next file mark and reads the header of the set
//   there. Each leaves the tape behind the header it read. Any other number
//   reads where the tape stands, as 0.
// - Reads give the records of the set; at its file mark -606 (the tape
//   stays before the mark, so that skipping the file passes it).
// - When a write finds the tape full, or a read finds the tape's records at
//   an end without a file mark (the set goes on on the next tape), it calls
//   the slot's tape-change routine (PodEntry::tapeChange) and goes on on the
//   tape that is then in the drive; without a routine the write gives -611
//   and the read -606. The routine runs while the driver holds no lock of
//   its own: it may call the driver.
// - No tape in the drive: every call but StreamerGetStatus gives -607 (the
//   status call gives 0, so that an operator's continue reaches a routine
//   that waits).
//
// A watch, when installed, hears of every change of a slot's header copy
// that the driver makes, after the call made it (a slave stand-in tells its
// master). The copy is written under podTableSem.
#pragma once

#include <cstdint>
#include <string>

#include "diskserver/store/podentry.h"
#include "diskserver/store/streamer.h"

inline constexpr size_t kHostTapeFrameBytes = 1028;
inline constexpr uint8_t kHostTapeHeaderFrame = 1;
inline constexpr uint8_t kHostTapeRecordFrame = 2;
inline constexpr uint8_t kHostTapeMarkFrame = 3;

// The driver's table, and its installation as the streamer driver.
const StreamerOps& HostTapeOps();
void HostTapeInstall();

// Puts the tape file `path` into the drive of local slot `slot` (an empty
// path takes the tape out), makes the slot a streamer (with its slot lock,
// made when the slot has none yet), and reads the tape's
// first header into the copy (blank for a new file). The tape stands at its
// start; any earlier test control is cleared. 0, or -607 when the file
// cannot be opened or made (the drive is then empty).
int32_t HostTapeLoad(PodEntry* slot, const std::string& path);

// Test controls of the tape in a slot's drive:
// the tape is full once it holds `records` records (0: never full);
void HostTapeSetFullAfter(PodEntry* slot, uint32_t records);
// the next call of the driver on the slot, StreamerGetStatus excepted,
// gives `status` and does nothing else.
void HostTapeFailNext(PodEntry* slot, int32_t status);

using HostTapeWatch = void (*)(PodEntry* slot);
// Installs the watch (null: none).
void HostTapeSetWatch(HostTapeWatch watch);

// The frames of a tape file, one letter each in order: 'H' a header, 'R' a
// record, 'M' a file mark, '?' anything else ("" for no file).
std::string HostTapeFrames(const std::string& path);
