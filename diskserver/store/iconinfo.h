// Icon info: the 36-byte IconInfo kept in a file's entry in a container (its
// place on the desktop grid, its window, colour and icon type). Neither call
// tests access: the icon record belongs to the container's view of the file.
#pragma once

#include <cstdint>

#include "diskserver/store/dirent.h"
#include "platform/vove/wire/fileid.h"

// The icon info of the entry of `fid` in `container`. 0; -102 no entry;
// -113 not a container; descriptor and read statuses.
int32_t DirGetIconInfo(FileId container, FileId fid, IconInfo* out);

// Stores `icon` in the entry of `fid` in `container` and sets the file's
// `objectModified` to now. 0; the statuses of DirGetIconInfo; when the
// file's descriptor cannot then be read, its status when the file lies on
// the container's volume, and 0 when it lies on another (a disk root entered
// in the top container).
int32_t DirSetIconInfo(FileId container, FileId fid, const IconInfo& icon);
