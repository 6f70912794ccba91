// Texts that several FS console commands print: large numbers with
// thousands commas, and the hexadecimal lines of a file or block dump.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConsoleSession;

// A number's text: "1,073,741,824" (at most 26 characters for 2^64 - 1).
struct BigNumberText {
    char text[27] = {};
};

// The decimal digits of `value`, a ',' before every group of three but the
// first; 0 gives "0". The text is the caller's (each call has its own), so
// consoles that print at the same time never share it:
//   ConsolePrintf(s, "%s bytes", ConsoleBigNumber(n).text);
BigNumberText ConsoleBigNumber(uint64_t value);

// A byte as a dump's character column shows it: itself, or '.' for a byte
// that could act on the operator's terminal (below 0x20, 0x7F to 0x9F,
// 0xFF), so that no file's bytes can drive it.
char ConsoleShownChar(uint8_t byte);

// Bytes per hexadecimal line, and the longest line's text with its NUL:
// 16 x "xx ", four blanks, 16 characters.
inline constexpr size_t kHexLineBytes = 16;
inline constexpr size_t kHexLineChars = kHexLineBytes * 3 + 4 + kHexLineBytes;

// One dump line of `count` (1 to 16) bytes into `out`: each byte as "%02x ",
// three blanks for each byte missing from 16, four blanks, then the bytes as
// characters (ConsoleShownChar).
void ConsoleHexLine(const uint8_t* bytes, size_t count, char out[kHexLineChars + 1]);

// Prints `length` bytes as dump lines ("%s\r\n" each; no offset column):
// 0, or the first failed print's result.
int32_t ConsoleHexLines(ConsoleSession* session, const uint8_t* data, size_t length);
