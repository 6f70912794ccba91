// TvNetAddr: the network address record of the transports and the directory.
//
// A record is an XTI buffer descriptor (buffer length, used length, data
// pointer) followed by a protocol family and a 16-byte address area. In memory
// the data pointer is aimed at the record's own address area (or is null); in
// the stored and sent form (30 bytes, EncodeTvNetAddr) the pointer's 4 bytes
// are written as 0 and ignored on read.
//
// Only IPv4 (family kTvAfInet) is carried. Its address area in memory holds the
// port as a little-endian u16 at byte 0 and the host as a little-endian u32 at
// byte 2 (a.b.c.d is (a << 24) | (b << 16) | (c << 8) | d), bytes 6..15 zero.
// TvAddrSwap turns that area into network byte order and back.
//
// Every call is thread safe (they touch only their arguments).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kTvNetAddrBytes = 30;     // stored form
inline constexpr size_t kTvAddrAreaBytes = 16;    // the address area
inline constexpr uint16_t kTvAfInet = 2;          // the IPv4 family value, also on the wire
inline constexpr size_t kTvNetAddrStrBytes = 32;  // room for any TvNetAddrToStr text

struct TvNetAddr {
    uint32_t maxLen = 0;     // buffer length: room in the address area
    uint32_t len = 0;        // used length
    uint8_t* buf = nullptr;  // data pointer: this record's `addr`, or null
    uint16_t family = 0;
    uint8_t addr[kTvAddrAreaBytes] = {};

    TvNetAddr() = default;
    // A copy keeps its data pointer aimed at its own address area.
    TvNetAddr(const TvNetAddr& other) { *this = other; }
    TvNetAddr& operator=(const TvNetAddr& other);
};

// Encodes the 30-byte stored form: u32 buffer length at 0, u32 used length at
// 4, u32 0 at 8 (the pointer), u16 family at 12 (all little-endian), the 16
// address bytes as they are at 14.
void EncodeTvNetAddr(const TvNetAddr& addr, std::span<uint8_t, kTvNetAddrBytes> out);
// Decodes the stored form; the data pointer is aimed at the record's own area.
TvNetAddr DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes> in);

// Prepares a record for receiving: buffer length 16, data pointer at its own
// area, family IPv4; used length and area are cleared.
void TvNetAddrPrepare(TvNetAddr* addr);

// An IPv4 record for host (a.b.c.d as above) and port, ready for use (buffer
// and used length 16).
TvNetAddr TvNetAddrFromIPv4(uint32_t host, uint16_t port);
// The host and port of an IPv4 record (0 for another family).
uint32_t TvNetAddrHost(const TvNetAddr& addr);
uint16_t TvNetAddrPort(const TvNetAddr& addr);
// Sets the port of an IPv4 record; other families are left alone.
void TvNetAddrSetPort(TvNetAddr* addr, uint16_t port);

// Copies family, lengths and the address area of `src` into `dst` (whose data
// pointer is aimed at its own area). Null arguments are ignored.
void CpyTvNetAddrs(TvNetAddr* dst, const TvNetAddr* src);

// Nonzero when both records name the same end point (family, host and port),
// 0 when they differ or one is null.
int32_t CmpTvNetAddrs(const TvNetAddr* a, const TvNetAddr* b);
// Nonzero when both records name the same host (family and host, any port).
int32_t CmpTvNetAddrsHost(const TvNetAddr* a, const TvNetAddr* b);

// Writes the address as text into `out` (outBytes of room, always terminated
// when outBytes > 0) and returns `out`. TvNetAddrToStr gives "a.b.c.d:port".
// Forms of TvNetAddrToStrFormatted: 1 "a.b.c.d:port", 2 "port", 3 "a.b.c.d"
// (the host alone, as names and logs show a node); any other form is 1. A
// record of another family gives "?".
char* TvNetAddrToStr(const TvNetAddr* addr, char* out, size_t outBytes);
char* TvNetAddrToStrFormatted(const TvNetAddr* addr, char* out, size_t outBytes, int32_t form);

// Parses "a.b.c.d" or "a.b.c.d:port" (decimal, each part in range) into an
// IPv4 record (port 0 when none is given). 0, or -1 for any other text (the
// record is then left alone).
int32_t StrToTvNetAddr(const char* text, TvNetAddr* out);

// Reverses the port (bytes 0..1) and host (bytes 2..5) words of a 16-byte
// address area in place: memory order to network order and back.
void TvAddrSwap(uint8_t area[kTvAddrAreaBytes]);
