// Which clients may read a volume's own blocks through its raw-volume id.
//
// Opening the raw-volume id (open-validate) is granted only to a privileged
// user (FsRawVolumeAllowed). A read request carries no user (its word 20 is
// not read), so the read itself is served to the client end point whose
// open-validate of that id succeeded: the grant is kept for that address and
// id, renewed by every raw read, and ends kRawGrantSeconds after its last
// use or when newer grants push it out of the table. Every call is thread
// safe.
#pragma once

#include <cstdint>

#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fileid.h"

inline constexpr uint32_t kRawGrantSeconds = 600;
inline constexpr int kRawGrants = 32;

// Records that `client` opened the raw-volume id `raw`.
void RawVolumeGrant(const TvNetAddr& client, FileId raw);
// True when `client` holds a live grant for `raw` (and renews it).
bool RawVolumeGranted(const TvNetAddr& client, FileId raw);
