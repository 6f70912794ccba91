// The replay at start of the queue messages kept in "cabackup.dat".
//
// The file (in Conduit's current directory) is a sequence of lines, each a
// decimal number N ("%ld") directly followed by one queue message from its
// second header word on (the other 40 header bytes, then dataLen bytes of
// data) and a newline. N is the message's control word: a line with N above
// 0 is replayed, one with N of 0 or below is skipped. The last line may end
// without its newline.
//
// A damaged line is skipped (from the byte after its number to the next
// newline) with a debug line, and the lines after it are replayed: no
// number at the start, a number beyond the 32-bit control word, a block
// shorter than 44 bytes, a dataLen above kCaMaxData, or a byte other than
// the newline where the data end. Queue types 9, 10 and 13 are Conduit's own
// answers on channels of the run that wrote the file: they are skipped too.
//
// Each replayed message goes to CaProcessClientMsg in file order before the
// queue loop takes its first message, so it is handled before any later
// request, as an ordinary queue message.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>

#include "platform/net/ca/camsg.h"

inline constexpr char kCaBackupFile[] = "cabackup.dat";

// Reads the lines of `in` and gives each message to replay (in file order)
// to `take` with its length (44 + dataLen); the message and its data live
// for the call. The number of lines skipped as damaged.
uint32_t CaReplayRead(std::istream& in,
                      const std::function<void(const CAMsg& msg, uint32_t length)>& take);

// When `path` opens for reading: replays it into CaProcessClientMsg, closes
// it and deletes it, whatever happened. 0.
int32_t CaRebuildCATQ(const char* path);
