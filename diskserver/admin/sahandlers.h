// The handlers of the SA functions: what each function does on a slot of
// this server (safunctions.h runs them), the erase of a tape, the position
// request of the tape commands, and the status helpers the handlers share.
//
// A handler runs in the "SAProcess" of its request, holding the slot's busy
// lock (continue and stop operation excepted). Erase and rename touch only
// the slot of the request and keep the store's refusals.
#pragma once

#include <cstdint>

#include "diskserver/admin/slotrequest.h"
#include "diskserver/store/podentry.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

// Icon types of the containers an erase makes.
inline constexpr int32_t kDesktopsIconType = 9;
inline constexpr int32_t kFileDrawersIconType = 1;
inline constexpr int32_t kSystemIconType = 24;

// The slot's status record becomes {code, a1, a2, a3} (or only its code
// changes), as one step; then "SA message" is signalled.
void SASetStatus(PodEntry& slot, int32_t code, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0);
void SASetStatusCode(PodEntry& slot, int32_t code);

// Continue (2): the streamer's state (a negative one is the result), after
// waking what waits in the slot's continue cell.
int32_t SAContinue(PodEntry& slot, uint8_t* body);
// Stop the running operation (10): the streamer's state (a negative one is
// the result), after setting the transfer stop flag.
int32_t SAStopOperation(PodEntry& slot, uint8_t* body);
// Functions 9 and 11, which this machine type does not have: a 911 report
// "Bogus SA function for machine type", 0.
int32_t SABogus(PodEntry& slot, uint8_t* body);
// Rewind (13, 14), retension (8) and format (18) of a tape: a disk slot gets
// status code -600 and the result 0; a streamer: the stop flag cleared, the
// streamer opened for reading (its failure is the result), the working code
// (136, 131, 145), the call, the streamer closed; the call's negative
// result or the done code (138, 132, 146). Any other module kind: -1000.
int32_t SARewind(PodEntry& slot, uint8_t* body);
int32_t SARetension(PodEntry& slot, uint8_t* body);
int32_t SAFormatTape(PodEntry& slot, uint8_t* body);
// Position the tape (15) with the body's two numbers: the streamer's result.
int32_t SAPositionTape(PodEntry& slot, uint8_t* body);
// Initialise (3). A disk: "Erasing" (113), the format with the body's name,
// number and descriptor share (failure: 1002 with the error as argument 1,
// so an online disk gives 1002 "Could not erase (Not offline)"), state and
// status 8; then the containers: for a volume named "System" the volume's
// root (which the format made below the top container) is entered into the
// top container as "System" and systemRootFid names the top container; for
// any other volume "Desktops" and "File Drawers" in the root (owned by the
// node's administrator) and an unnamed drawer in "File Drawers" (owned by
// 3853). A container that cannot be made ends it with 1004 or 1001;
// otherwise argument 1 is the slot number and the result 111. A streamer:
// opened for writing, erased (SAEraseTape), closed. Any other kind: -1000.
int32_t SAInitialize(PodEntry& slot, uint8_t* body);
// Rename the volume (6): -700 for a slot without a disk, -1500 for the new
// name "System"; the rename (the disk must be offline); success: state and
// status 8 with argument 1 the slot number, result 111; failure: 1013 with
// the error as argument 1.
int32_t SARename(PodEntry& slot, uint8_t* body);
// Disk offline (4), online (5) and stop (19) of a local disk.
int32_t SADiskOffline(PodEntry& slot, uint8_t* body);
int32_t SADiskOnline(PodEntry& slot, uint8_t* body);
int32_t SADiskStop(PodEntry& slot, uint8_t* body);

// Makes a container `name` in `parent` as the system user 3853 with an icon
// of `type` (512 in its word at byte 16 for types 9 and 1), then gives its
// descriptor `owner`, no keys and `protection`. The new file id; 1004 (the
// create failed) or 1001 (its descriptor could not be read) with the error
// as argument 1 of the slot's status.
int32_t SACreateFolder(PodEntry& slot, FileId parent, const MChar* name, int32_t type,
                       uint32_t owner, uint16_t protection);

// Erases the tape in an open streamer by writing a blank volume header:
// "Erasing" (113), the header {format 2, type blank, now, sequence 1, no
// name} between two rewinds; the slot's copy of the header gets type blank
// (3 when the write fails, whose error is then the result). 123 ("Erase
// complete"), or the second rewind's error.
int32_t SAEraseTape(PodEntry& slot);

// Tape positions of function 15: the header where the tape stands, the
// first header (after a rewind), the header past the next file mark.
inline constexpr uint32_t kTapeHere = 0;
inline constexpr uint32_t kTapeFirstHeader = 1;
inline constexpr uint32_t kTapeNextHeader = 2;

// Sends function 15 to the streamer's slot with the position as the first
// number and 0 as the second: the reply's status.
int32_t SAPositionRequest(const PodEntry& streamer, uint32_t position);

// Writes a fresh 1024-byte options fork to `fid` as the in-process user:
// the item count 1 and, for kind 5, one desktop item (kind byte 5, then
// "D"). The write's result; a failure puts its status into the request's
// detail and gives 1005.
int32_t SAWriteDesktopOptions(SlotRequest& request, FileId fid, int32_t kind);
