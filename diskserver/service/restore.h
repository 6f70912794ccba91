// The restore reader: reads a transfer stream from a device and rebuilds the
// tree below a target container, keeping a stack of the containers it is
// inside, checking the numbering of the headers and resynchronising after
// hard tape errors.
//
// Modes: 1 full (an existing file, or application container, of the same
// name, icon type and kind is replaced; an existing container is merged; a
// few kept names stay as they are), 2 beside what is there, 3 one path out
// of the stream, 4 to a new place (the whole stream becomes one new item,
// linked only once it is complete, else removed whole), 5 verify (reads and
// checks, makes nothing).
//
// Nothing stored is lost by a restore that fails: a replacement is made
// beside the entry it replaces, which goes only once the new one is
// complete; an entry whose data the stream cuts short is removed again.
// What a restore links into a tree that is there (every file, and an
// application container that replaces another; not in mode 4) carries a
// fresh name ("~rst ", its own file id, the name) until it is complete, and
// only then takes its name, or the place of the entry it replaces (whose
// name never names anything but the old entry or the complete new one). A
// crash leaves at most such an entry; the next restore removes those it
// finds in each container that was there (the target, and every container
// it merges into) before it fills it, except the ones a running restore is
// still making.
// Entries are made only below the target, by the entry and parent numbers of
// the stream; a name is only ever an entry's name.
#pragma once

#include <cstdint>

#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

inline constexpr uint16_t kRestoreFull = 1;
inline constexpr uint16_t kRestoreBeside = 2;
inline constexpr uint16_t kRestorePath = 3;
inline constexpr uint16_t kRestoreNew = 4;
inline constexpr uint16_t kRestoreVerify = 5;

// Restores the stream on the device (type and handle as xferdevice.h) below
// container `target`. `path` ('|'-separated) names what mode 3 restores;
// `owner`, when not 0 in mode 4, owns every entry made, dated now. The
// format flag is kept in the context and not used. Mode 4: the FileId of
// the new item. Other modes: the number of files not restored (entries cut
// short, or lost to a resynchronisation), 0 or more. Or a negative status:
// -1504 aborted; -1600 a record where a header belongs is none; -1601 a
// header outside the current container; -1602 entry numbers not
// consecutive; -102 mode 3 found no such path (mode 4: the stream holds no
// entry); -109 mode 4 lost part of the item; -611 hard tape errors more than
// three times in a row; -3 no memory; a device, look-up, create or write
// status (-108 a full volume).
int32_t StRestore(uint16_t mode, FileId target, const MChar* path, uint16_t deviceType,
                  void* device, uint32_t owner, uint8_t formatFlag);
