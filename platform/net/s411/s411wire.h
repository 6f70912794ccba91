// The datagrams of the S411 directory stand-in.
//
// Requests and replies are UDP datagrams of at most kS411MaxDatagram bytes: a
// 28-byte header in network (big-endian) byte order, then the data as a KDAT
// stream (platform/kdat; built without schema, parsed with the item table the
// receiver registered or expects) up to the end of the datagram:
//
//   0  u32  magic 0x53343131 ("S411")
//   4  u32  id: the request's sequence number; a reply carries its request's
//   8  i16  packet type, kS411PacketType (1041)
//   10 u16  service number: the request code, or in a reply the reply code
//   12 i32  status: 0 in requests; the handler's status word in replies
//   16 i16  protocol version, 4
//   18 u16  service version, 1
//   20 u16  source realm number
//   22 u16  destination realm number (0xFFFF: any realm)
//   24 u32  flags: kS411FlagDirected (sent to one address, not to the realm),
//           kS411FlagReply (this is a reply), kS411FlagWantReply (the sender
//           waits for a reply), kS411FlagForwarded (a copy that a node's
//           forwarder sent on: the origin part follows the header)
//   28      KDAT stream, absent when the message has no data
//
// A forwarded datagram carries, between the header and the data, the origin
// part of kS411OriginBytes: u32 the origin sender's IPv4 address, u16 its
// port, u16 0. It may be up to kS411MaxForwarded bytes long. A receiver takes
// it only from this node or a realm host, and treats (and answers) the origin
// sender as the datagram's sender.
//
// A request arrives at the directory end point of the program that serves its
// code (Core: the shared end point, port type 1; Vd: port type 3); the reply
// goes back to the sender's address.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kS411Magic = 0x53343131;
inline constexpr int16_t kS411PacketType = 1041;
inline constexpr int16_t kS411ProtocolVersion = 4;
inline constexpr uint16_t kS411ServiceVersion = 1;
inline constexpr size_t kS411HeaderBytes = 28;
inline constexpr size_t kS411MaxDatagram = 1076;
inline constexpr size_t kS411MaxData = kS411MaxDatagram - kS411HeaderBytes;
inline constexpr uint16_t kS411AnyRealm = 0xFFFF;

inline constexpr uint32_t kS411FlagDirected = 0x1;
inline constexpr uint32_t kS411FlagReply = 0x2;
inline constexpr uint32_t kS411FlagWantReply = 0x4;
inline constexpr uint32_t kS411FlagForwarded = 0x8;
inline constexpr size_t kS411OriginBytes = 8;
inline constexpr size_t kS411MaxForwarded = kS411MaxDatagram + kS411OriginBytes;

struct S411Header {
    uint32_t id = 0;
    uint16_t code = 0;
    int32_t status = 0;
    uint16_t srcRealm = 0;
    uint16_t dstRealm = 0;
    uint32_t flags = 0;
};

// Writes the header into the first kS411HeaderBytes of `out`.
void S411EncodeHeader(const S411Header& header, uint8_t out[kS411HeaderBytes]);
// Reads a datagram's header: 0, or -1 when the datagram is shorter than the
// header or longer than kS411MaxDatagram, or magic, packet type or protocol
// version are not ours.
int32_t S411DecodeHeader(const uint8_t* datagram, size_t length, S411Header* header);

// Turn the header words of a datagram (kept as received, `length` bytes) into
// host order and back, in place, for code that reads the fields at their
// offsets. Datagrams shorter than the header are left alone; the data part is
// never touched.
void S411InSwap(void* datagram, uint32_t length);
void S411OutSwap(void* datagram, uint32_t length);

// Takes the origin part out of a datagram in network order (`*length` bytes,
// at most kS411MaxForwarded), in place: 1 with *originHost and *originPort
// and the forwarded flag cleared; 0 for a datagram that is not forwarded (left
// as it is); -1 for one too short for its origin part.
int32_t S411TakeOrigin(uint8_t* datagram, size_t* length, uint32_t* originHost,
                       uint16_t* originPort);
// Writes into `out` (room for kS411MaxForwarded bytes) the forwarded copy of
// a datagram in network order that is not forwarded itself: its header with
// the forwarded flag, the origin part, its data. The copy's length, or 0 when
// the datagram is shorter than the header or longer than kS411MaxDatagram.
size_t S411PutOrigin(const uint8_t* datagram, size_t length, uint32_t originHost,
                     uint16_t originPort, uint8_t* out);
