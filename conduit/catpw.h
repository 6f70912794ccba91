// Console password messages on peer connections. A console on another host
// that logs in to a service of this host asks for the service's password
// salt and for a password check with messages marked by control bits; the
// Conduit of the service's host answers them itself with the network
// library's console password calls, and the requesting Conduit hands the
// answers to its client's ack mailbox. None of these messages reaches a
// service, and no part of one is logged or kept.
//
//   0x100 + 0x40  salt request (code: the level): answered 0x123, code the
//                 result, data the 2 salt bytes
//   0x04 + 0x40   password check (data: the 216-byte password-test record,
//                 little-endian): answered 0x27, code the result
//   0x04 + 0x20   password answer: the code goes to the client (4 bytes)
//   0x100 + 0x20  salt answer: the 2 salt bytes go to the client
//
// A request is answered only on a connection accepted from the peer, an
// answer taken only on a connection this side opened; a check whose data is
// not exactly one password-test record is answered kCaFailed without asking.
// A check that passes (43 or 44) marks its connection with the record's
// level (CAConnObj::checkedLevel); any other answer clears the mark.
//
// The file server is asked on the channel's receiver: while it waits for the
// answer (at most the directory's tries times its wait, when no file server
// answers) the channel's other messages wait too.
#pragma once

#include <cstdint>

#include "conduit/cattables.h"
#include "platform/net/ca/camsg.h"

// True for a message that carries a password bit (0x04 or 0x100).
bool CatIsPasswordMsg(const CAMsg& msg);

// Handles such a message that came on `conn` of `channel` for `target`,
// whose client is `client`. 0 or an error (for the debug log only).
int32_t CatPasswordProc(CAXtiFd* channel, CAConnObj& conn, const CAConnCtrl& target,
                        const CAClntEntry& client, const CAMsg& msg);
