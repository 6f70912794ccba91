// Creating files and containers: a new descriptor that inherits its
// container's access, entered under a name in that container.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "diskserver/store/dirent.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

// Makes a file (kind 0; any kind but 1) or a container (kind 1) named `name`
// in `container`, owned by the caller, dated `date` (0: now). The new file
// takes the container's protection and keys with both inherit bits set, and
// the low 16 bits of the icon type as its own; the entry keeps `icon` with
// flag 0x0002 cleared. A name already present is entered again. The new
// FileId; -103 without write access to the container; -113 not a container;
// -108 no descriptor or block; descriptor and write statuses (nothing is
// left behind on a failure).
int32_t DirCreateDated(FileId container, uint16_t kind, const IconInfo& icon, const MChar* name,
                       const UserAccess& user, uint32_t date);

// DirCreateDated dated now.
int32_t DirCreate(FileId container, uint16_t kind, const IconInfo& icon, const MChar* name,
                  const UserAccess& user);
