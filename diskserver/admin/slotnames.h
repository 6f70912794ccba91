// Server and slot names as the FS console's slot commands take them, beside
// the slot names of the result reporter (slotreport.h): a server letter
// alone, a slot or the name of the disk in it, the word ALL, the checks of
// the slot a request names, and the range messages a bad name gets.
#pragma once

#include <cstdint>

#include "diskserver/admin/slotrequest.h"

struct ConsoleArgs;

// Parses a server name (a letter A to H in either case; what follows it is
// not read) into the request, its digit set to 1: 0, or -4 (also its
// result). The request's console becomes `context`, also on failure.
int32_t ConsoleParseServerName(SlotRequest& request, const char* text, FsConsoleContext* context);
// A slot name, or else the name of a disk that some slot holds (its slot's
// name is taken): 0 (result 0), or -4 (also its result). The request's
// console becomes `context`, also on failure.
int32_t ConsoleParseSlotOrDisk(SlotRequest& request, const char* text, FsConsoleContext* context);

// A slot name parsed into the request (ConsoleParseSlotName): true, or false
// after the slot range message of the console's slot scratch.
bool ConsoleNamedSlot(FsConsoleContext* context, const char* text, SlotRequest& request);
// The slot of the first parameter, after the console's slot scratch is set
// to the last slot: false when there is none (after the line `missing` when
// it is given), or after the range message for a bad one.
bool ConsoleFirstSlot(FsConsoleContext* context, const ConsoleArgs& args, SlotRequest& request,
                      const char* missing = nullptr);

// "%c" of the request's letter into `out` (room for 2). Returns out.
char* ConsoleServerName(char* out, const SlotRequest& request);

// True when the text, upper-cased, begins with "ALL" ("all", "Allfoo").
bool ConsoleIsAll(const char* text);

// True when the request's slot holds a disk module (its kind is read into
// the request).
bool ConsoleSlotIsDisk(SlotRequest& request);
// True when the request's slot can be read and holds no busy streamer.
bool ConsoleStreamerFree(SlotRequest& request);

// "Volume name should be in the range from A1 to %s.\r\n" with the slot name
// of `scratch` (the last slot, SetLastSlot), on `console`.
void ConsoleBadSlotName(FsConsoleContext* console, const SlotRequest& scratch);
// "Server name should be in the range from A to %s.\r\n" with its letter.
void ConsoleBadServerName(FsConsoleContext* console, const SlotRequest& scratch);
