// The 911 report record (`Report911`): one 2048-byte record per report, made
// by NineOneOneFunc, queued in "911.rpt", forwarded by Core and stored as
// received in the disk server's 911 log. The leading fields share the layout
// of the 911 log's header; the disk server checks only the version.
//
// | offset | width                 | field                                        |
// |--------|-----------------------|----------------------------------------------|
// | 0      | u32, big-endian       | time of the report (seconds since 1970)      |
// | 4      | u32, big-endian       | record size: 2048                            |
// | 8      | char[29]              | this node's address as text, cut to 29 bytes |
// | 37     | u16, big-endian       | transport type (2 TCP/IP, 6 XNS)             |
// | 39     | u32, big-endian       | report version 0x00010002                    |
// | 43     | i32, big-endian       | severity                                     |
// | 47     | i32, big-endian       | status                                       |
// | 51     | i32, big-endian       | source line                                  |
// | 55     | char[32], NUL-ended   | source module (no extension)                 |
// | 87     | char[32], NUL-ended   | build date                                   |
// | 119    | char[1929], NUL-ended | text of the report                           |
//
// Texts are 8-bit and cut to fit; the unused bytes of a field are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kReport911Bytes = 2048;
inline constexpr uint32_t kReport911Version = 0x00010002;
inline constexpr uint16_t kTransportTcpIp = 2;
inline constexpr uint16_t kTransportXns = 6;

inline constexpr size_t kR911TimeAt = 0;
inline constexpr size_t kR911SizeAt = 4;
inline constexpr size_t kR911AddressAt = 8;
inline constexpr size_t kR911AddressBytes = 29;
inline constexpr size_t kR911TransportAt = 37;
inline constexpr size_t kR911VersionAt = 39;
inline constexpr size_t kR911SeverityAt = 43;
inline constexpr size_t kR911StatusAt = 47;
inline constexpr size_t kR911LineAt = 51;
inline constexpr size_t kR911ModuleAt = 55;
inline constexpr size_t kR911ModuleBytes = 32;
inline constexpr size_t kR911BuildDateAt = 87;
inline constexpr size_t kR911BuildDateBytes = 32;
inline constexpr size_t kR911TextAt = 119;
inline constexpr size_t kR911TextBytes = kReport911Bytes - kR911TextAt;

struct Report911 {
    uint32_t time = 0;
    uint32_t recordSize = kReport911Bytes;
    std::string nodeAddress;
    uint16_t transportType = kTransportTcpIp;
    uint32_t version = kReport911Version;
    int32_t severity = 0;
    int32_t status = 0;
    int32_t line = 0;
    std::string module;
    std::string buildDate;
    std::string text;
};

// Writes `report` as kReport911Bytes bytes at `out`, cutting texts to their
// fields (a text stops at its first NUL).
void Report911Encode(const Report911& report, uint8_t* out);

// Reads a record of `bytes` bytes (a shorter record, as a forwarded report may
// be, leaves the missing fields empty). 0; -1 when the record is too short to
// hold the version or its version is not kReport911Version.
int32_t Report911Decode(const uint8_t* in, size_t bytes, Report911* report);

// True when the `bytes` bytes at `in` carry the report version at byte 39.
bool Report911VersionOk(const uint8_t* in, size_t bytes);

// The node's identity that NineOneOneFunc puts into every report: the address
// text and the transport type. Until the system area sets them they are
// ZORLO_HOST_ADDR (default "127.0.0.1") and kTransportTcpIp. Thread safe.
void Report911SetNodeAddress(const char* addressText, uint16_t transportType);

// S911SetAddress: the same, as Core's adapter set-up names it.
void S911SetAddress(const char* addressText, uint16_t transportType);

// Registers the program's source module name ("coremain" and the like): a
// report filed with a null or empty module names this one. Thread safe.
void S911RegisterModule(const char* module);
