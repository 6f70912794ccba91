// Slot and module operations of the console's disk and tape commands: each
// takes the SlotRequest that a command filled, checks the slot, refuses
// with a console result code what cannot be done, and otherwise sends the
// SA function that does the work on the slot's server. The outcome is left
// in the request (result, detail, status copy) for the result reporter.
//
// "Failed" below means: detail = the SA result, status copy = the slot's
// status record, result -16. Where a result of 1 is named, the SA request
// was accepted (it replies first) and the work goes on in the slot; online,
// offline, stop and rename leave the result as it was (0, done) on success.
// Erase, format and rename touch only the slot that the request names, and
// only after their checks.
#pragma once

#include <atomic>
#include <cstdint>

#include "diskserver/admin/slotrequest.h"
#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/podheader.h"

// Set to 1 when the System disk goes online and to 0 when it goes offline
// through these operations.
extern std::atomic<uint16_t> systemOnlineFlag;

// "Failed" for `request`: the SA result, the slot's status copy, -16.
void SlotFailSA(SlotRequest& request, const PodEntry& slot, int32_t saResult);
// Sends SA `function` with `body` (may be null) to the slot's server: on 0
// the result becomes 1 when `started`, else stays as it is; failed otherwise.
void SlotSendSA(SlotRequest& request, int32_t function, const PodEntry& slot, const uint8_t* body,
                bool started);

// A disk's online (SA 5, then its root linked into the System top
// container: -15 with the error in the status copy when that fails): -6
// before the System root is known or below state 8; -13 for a disk other
// than "System" while no "System" disk is online; -12 for a "System" disk
// while another one is online.
void SlotOnline(SlotRequest& request);
// A disk's offline (SA 4, then its root unlinked: -15 as above): -17 in
// state 8; -6 below it; -18 for the System disk while another disk is
// online.
void SlotOffline(SlotRequest& request);
// A disk's stop (SA 19): -6 below state 8.
void SlotStop(SlotRequest& request);

// The descriptor share limits of a disk of `usable` blocks: the minimum B
// and maximum C of the percentage.
struct ShareLimits {
    int32_t minimum = 0;
    int32_t maximum = 0;
};
ShareLimits DescriptorShareLimits(uint32_t usable);
// File-descriptor blocks per region for `percentage` of `usable` blocks:
// (U x percentage / 100) / (U / 8192 + 1), computed in 64 bits, as u16.
uint16_t DescriptorShare(uint32_t usable, int32_t percentage);

// Erase (SA 3). A disk: -6 below state 4, -26 online, -52 busy, -27 while
// any disk is online when the volume is or becomes "System"; the volume
// number (flag 1 the request's: -28 outside 1-31, -29 when another disk has
// it; else the current one, 3 when outside 1-31, moved on past the numbers
// other disks carry, 31 wrapping to 1, and -29 after a full round), the
// name (flag 2 the request's, at most 30 characters; -30 when an online
// disk elsewhere has it), the share (-6 for a volume without usable
// blocks; flag 4 the request's percentage cut to the maximum, -31 below the
// minimum with both in the request; else from the disk's use, within the
// limits), the share printed, then SA 3: 1 or failed. A streamer: -52 busy,
// positioned to 1 (-23 with the error), rewound (SA 14 must give 138), -20,
// -21, -22 for a diagnostic, installation or update tape, then SA 3: 1 or
// failed. Any other module: -4.
void SlotErase(SlotRequest& request);
// The erase information of a disk in state 4 or more: its number (-1 when
// outside 1-31), name, usable blocks, blocks in use, current share, limits
// and suggested share. -10 for a streamer, -4 for any other module, -6
// below state 4 or without usable blocks.
void SlotEraseInfo(SlotRequest& request);
// Rename (SA 6 with the request's name): -26 unless offline, -49 for the
// System disk, -51 for a volume number outside 1-31 (not erased), -50 for
// the new name "System", -12 when an online disk elsewhere has that name.
void SlotRename(SlotRequest& request);
// Tape rewind (SA 13), format (SA 18) and retension (SA 8): 1 or failed.
void SlotRewind(SlotRequest& request);
void SlotFormat(SlotRequest& request);
void SlotRetension(SlotRequest& request);
// Continue (SA 2): -33 for a streamer that is not busy. Stop the running
// operation (SA 10): -53 for a streamer that is not busy.
void SlotContinue(SlotRequest& request);
void SlotStopOperation(SlotRequest& request);

// A disk's volume header for the console.
struct VolumeHeaderRequest {
    SlotRequest request;
    VolumeHeader header;
    int32_t status = 0;  // 0 when the header was copied, else -1
};
// Copies the header of a disk in state 4 or more (result -6 below it).
void SlotVolumeHeader(VolumeHeaderRequest& request);
// The six lines of a volume header.
void ShowVolumeHeader(FsConsoleContext* console, const VolumeHeader& header);

// One block of a disk of this server.
struct DiskBlockRequest {
    SlotRequest request;
    uint32_t block = 0;
    uint8_t data[kBlockBytes] = {};
    int32_t status = 0;   // 0 when the block was read, else -1
    bool hidden = false;  // a block no raw read shows (data all zeros)
};
// Reads the block through the cache: -47 for a slot of another server; -48
// with -106 as detail for a block at or past the volume's end, with the
// read's error otherwise. Block 3 of the System volume, which holds the
// security record with every password form, reads as zeros and is marked
// hidden.
void SlotReadBlock(DiskBlockRequest& request);
