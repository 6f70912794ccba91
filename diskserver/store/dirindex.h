// The container index: for each container in use, a memory image of which
// slot holds which file id under which name, so that finding the first free
// slot, the entries of a name or the entry of a file id costs the same in a
// container of 20,000 entries as in one of four. The scans of container.h
// stay the truth: the index only names the slots a scan would stop at, and
// every slot it names is read and checked before it is used.
//
// An index is keyed by the container's descriptor block and knows the
// descriptor's generation and the fork's slot count, so a descriptor reused
// or a fork that changed size behind its back is never answered from an old
// image. It is built by one scan of the fork on first use, kept exact by
// every place that changes an entry (adding, freeing, renaming, moving,
// the tree walks), and dropped when the fork is emptied, the descriptor is
// freed, a container's data fork is written any other way, the volume is
// mounted, formatted, taken offline or stopped, or a checked slot disagrees.
// The images of all containers together stay within a memory budget; the
// least recently used are dropped first, and a dropped image is built again
// by a scan at its next use.
//
// Names are kept by a 64-bit key of their upper-case image (MToUpper, as
// DirFindNameI compares), so one key serves the exact and the case-blind
// look-up; the caller's match decides between entries of one key. The slots
// of one name (names may repeat) and of one file id are kept in slot order.
//
// Locks: one program-wide lock, a leaf, held only while the images are read
// or changed in memory; never across a block transfer. Look-ups and notes by
// a process that holds the container's descriptor need nothing more; a note
// by a process that holds only the entry's block (the tree walks) is made
// while it holds that block, so that the image changes in the order the
// block does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diskserver/store/fsbuffer.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

// What the index says about a look-up.
enum class DirIndexAnswer {
    kScan,   // no index can be had: scan the fork
    kSlots,  // the slots that may hold what is sought (none: it is not there)
};

// The lowest free slot of the container whose descriptor the caller holds
// in `fdBuf`: kSlots with it in `slots` (empty when every slot is used).
// Builds the index by one scan when there is none.
DirIndexAnswer DirIndexFreeSlot(FsBuffer* fdBuf, std::vector<uint32_t>& slots);
// The used slots whose name has the upper-case image of `name`, in slot order.
DirIndexAnswer DirIndexNameSlots(FsBuffer* fdBuf, const MChar* name, std::vector<uint32_t>& slots);
// The slots that hold `fid` (not 0), in slot order.
DirIndexAnswer DirIndexIdSlots(FsBuffer* fdBuf, FileId fid, std::vector<uint32_t>& slots);

// True when the entry read from a slot the index named agrees with what the
// index holds for it: a free slot for DirIndexFreeSlot, a used slot of the
// same name key, or of `fid`. A disagreement means the image is wrong: the
// caller reports it with DirIndexDisagreed (which drops the image) and scans.
bool DirIndexAgrees(const uint8_t* entry, FileId fid);
bool DirIndexAgreesName(const uint8_t* entry, const MChar* name);
void DirIndexDisagreed(const FsBuffer* fdBuf);

// The entry of `slot` (its 256 bytes at `entry`) has changed or is about to
// be written so: the image follows. A slot past the end of the fork extends
// it by whole blocks of free slots (an entry appended in a new block).
// Called while holding the container's descriptor (NoteHeld) or the entry's
// block (Note, by the container's FileId).
void DirIndexNoteHeld(FsBuffer* fdBuf, uint32_t slot, const uint8_t* entry);
void DirIndexNote(FileId container, uint32_t slot, const uint8_t* entry);

// A look-up hands out the entry of `slot` in its held block: the holder may
// change it in place (as the pod table frees a disk's entry), so the block is
// read again before the image answers next.
void DirIndexHandedOut(const FsBuffer* fdBuf, uint32_t slot);

// Drops the image of one container (by its held descriptor, its FileId or
// its descriptor block), or of every container of a volume.
void DirIndexDropHeld(const FsBuffer* fdBuf);
void DirIndexDrop(FileId container);
void DirIndexDropBlock(int16_t volume, int32_t fdBlock);
void DirIndexDropVolume(int16_t volume);

// The memory budget of all images together, in slots (a used slot costs
// about 100 bytes, a free one 25); a container with more slots than the
// budget is not indexed. Default kDirIndexDefaultSlots (some 26 MB at most):
// a dozen containers of 20,000 entries.
inline constexpr size_t kDirIndexDefaultSlots = size_t{1} << 18;
void DirIndexSetBudget(size_t slots);
// With `on` false no look-up uses the index (every look-up scans); the
// images held are still kept exact by the notes, so that tests can compare
// the answers of an image with those of a scan at any point.
void DirIndexSetEnabled(bool on);

struct DirIndexCounts {
    int64_t builds = 0;         // images built by a scan
    int64_t drops = 0;          // images dropped (budget, changes, volumes)
    int64_t disagreements = 0;  // checked slots that disagreed with the image
    int64_t lookups = 0;        // look-ups answered from an image
    size_t containers = 0;      // images held now
    size_t slots = 0;           // their slots
};
DirIndexCounts DirIndexGetCounts();
