// The system-administration request (`SARequest`) and its wire form, one
// codec for both ends: the master encodes requests and decodes replies, a
// slave decodes requests and encodes replies.
//
// A datagram begins with a 16-byte header: the type word 4 least
// significant byte first (04 00), two reserved bytes sent as 0, then the
// sequence, the function (in a reply: the status) and the slot within the
// server (0-3) as big-endian u32. A request whose function carries a body
// (kind 2) adds the 958-byte body: 974 bytes in all.
//
// The body travels in the sender's order, except that some functions turn
// fields of it into network order first, and the receiver turns them back:
// - backup (1) and restore (7): the address record at 0 (its address area,
//   as the network library swaps it), the u16 at 30, 32 and 34, the u32 at
//   550 and 554 and the 200 u16 from 558;
// - initialise (3): the u16 at 0 and 2;
// - position tape (15): the u32 at 0 and 4;
// - every other function: nothing (6, 12, 16 and 17 carry bodies as they
//   stand).
// The conversion is its own inverse.
//
// Pure functions, safe from any process. Encoding works on a fresh buffer:
// no block that another process may read is swapped in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/addr/netaddr.h"

inline constexpr uint16_t kSaRequestType = 4;
inline constexpr size_t kSaHeaderBytes = 16;
inline constexpr size_t kSaBodyBytes = 958;
inline constexpr size_t kSaRequestBytes = kSaHeaderBytes + kSaBodyBytes;  // 974

// One request, and then its reply, in memory (host order).
struct SARequest {
    uint16_t type = kSaRequestType;
    uint32_t sequence = 0;
    // The function code of a request; the status of its reply (0 or a
    // positive status code on success, negative on failure).
    int32_t function = 0;
    uint32_t slot = 0;  // within the server that runs it: 0-3
    uint8_t body[kSaBodyBytes] = {};
    // Not sent: where a request that came as a datagram came from, so that
    // its reply goes back there.
    TvNetAddr sender;
};

// Turns the body of `function` between the sender's order and network
// order, in place (apply it to a private copy).
void SAConvertBody(int32_t function, uint8_t body[kSaBodyBytes]);

// Writes the datagram of `request` into `out` (room for kSaRequestBytes):
// the header, and with `withBody` the body converted for the function. The
// byte count (16 or 974).
size_t SARequestEncode(const SARequest& request, bool withBody, uint8_t* out);

// Reads `length` received bytes: false when they hold no whole header.
// Body bytes that arrived are converted back for the function; the rest of
// the body is zero. `sender` is left as it is.
bool SARequestDecode(const uint8_t* p, size_t length, SARequest* out);
