// The remote copy servers: file-service requests 34 to 40 copy a file or a
// tree between this server and another one through the other server's pipe
// service. A remote copy (34, 36) asks the peer to receive (mail request 6
// or 4) and streams a backup of the local item; a reverse copy (38, 40)
// asks the peer to send (request 5) and restores the stream into a local
// container. The "compatible" forms (36, 38) carry a 12-byte raw peer
// address and an 8-bit name, the others a full address record and an MStr
// name.
//
// Kept as the protocol has them: request 36 asks for mail with an 8-bit path
// (request 4), which goes over SPP and so always answers the SPP status
// here; 38 and 40 ask the peer for format 16 (request 5); the request's
// word 12 lands in the field request 6 reads as the owner; a reverse copy's
// path that contains '|' loses its first unit; none of them takes "Dir
// Transfer sem".
//
// Peers: only servers of this realm (PipePeerIsRealmServer); any other
// address is refused as an unreachable one (-1) and nothing is sent. No path
// leaves a connection open.
#pragma once

#include <cstdint>

#include "diskserver/service/pipeclient.h"
#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fileid.h"
#include "platform/vove/wire/fswire.h"
#include "strings/mstr.h"

// Remote copies (34 from the decoded request, 36 from its fields): 0 when
// the peer has the whole copy; the open's status (-1, or the SPP status of
// 36); the backup's error; the peer's negative status; -109 when files
// could not be read (the peer may then hold a partial copy).
int32_t SVdRemoteCopySvr(const FsMessage& request);
int32_t VdRmtCmpatCpySrvr(FileId fid, const uint8_t raw[kPipeRawAddrBytes], const char* name8,
                          uint32_t word12);

// Reverse copies (38, 40): the peer's `fid` restored as a new item below
// the destination path (mapped from the top container before any
// connection is opened; `word12` is the restore's owner). 0; the map's
// status; -1 when the open fails; the restore's negative status (the
// partial item is then gone); -109 when the peer could not read files; 1
// when the end handshake failed.
int32_t VdRmtReverseCmptMailSrvr(FileId fid, const uint8_t raw[kPipeRawAddrBytes],
                                 const char* name8, uint32_t word12);
int32_t VdRmtReverseMailSrvr(FileId fid, const TvNetAddr& peer, const MChar* name, uint32_t word12);
