// Path resolution: '|'-separated paths of names, mapped container by
// container from a start container, and link files, whose data fork holds
// such a path. From the System volume's top container (systemRootFid) the
// component "System" stands for the System disk's root, descriptor 1 of
// that volume.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "platform/vove/wire/fileid.h"
#include "platform/vove/wire/fsstatus.h"
#include "strings/mstr.h"

inline constexpr int32_t kPathMaxChars = 481;
inline constexpr int32_t kLinkMaxBytes = 1024;

// The FileId of the last component of `path` below `start`. The user needs
// read access to every container on the way. "System" (alone, or followed
// by '|') from systemRootFid goes to the System disk's root without a test
// of the top container. -102 a component not found, or an empty path;
// -103 no read access to a container on the path; -113 a component that is
// not a container has more path after it; -110 a path longer than 481
// characters; descriptor and read statuses.
int32_t DirMapName(FileId start, const MChar* path, const UserAccess& user);

// The FileId that link file `link` names, its path mapped from `start`. The
// user needs read access to the link file. -102 an empty link; -107 a link
// longer than 1024 bytes; the statuses of DirMapName.
int32_t DirDeref(FileId start, FileId link, const UserAccess& user);
