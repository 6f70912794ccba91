// Numbers that people type on a command line.
#pragma once

#include <cstdint>

// A whole text in the forms strtoul reads (decimal, 0x hexadecimal, a
// leading 0 octal) that fits 32 bits: true with *out. A sign, blanks, an
// empty text or anything after the digits is refused.
bool TextToU32(const char* text, uint32_t* out);
