// Copy and move of a file or tree to a container on another server: the
// tree is streamed over a pipe connection to the peer's pipe service
// (request 3), which restores it as a new item of the target container and
// answers its FileId.
#pragma once

#include <atomic>
#include <cstdint>

#include "diskserver/store/access.h"
#include "platform/kernel/kernel.h"
#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fileid.h"

// "Dir Transfer sem" (count 4, made at start-up): at most four cross-host
// moves and copies at once. 0 until then (no limit).
extern std::atomic<SemId> dirTransferSem;

// Copies (or with `move`, moves) `fid` into `target`, a container on the
// server whose pipe service is at `peer`. The caller needs read access to
// the file, and for a move write access to it and its container (-103,
// -113). The peer must be a server of this realm, else, as when no
// connection can be had, -105. The peer's new FileId; the backup's error;
// the peer's negative status; -109 when files could not be read (a copy
// may then have left a partial tree on the peer); -1048573 when the peer's
// answer never came. A move deletes its source only when every file was
// sent and the peer answered a FileId; otherwise the source stays whole.
int32_t FsRemoteMoveCopy(FileId fid, FileId target, const TvNetAddr& peer, const UserAccess& user,
                         bool move);
