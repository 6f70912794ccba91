// The wide printf engine: formatted output whose format strings and string
// arguments are MStr values, streamed one 16-bit character at a time to an
// output callback.
//
// Conversion specification: "%" ["-"] ["0"] [width | "*"] ["." (precision |
// "*")] ["l" | "L"] conversion. Arguments are 32-bit values (int, unsigned,
// or a pointer for "s"); "l" is skipped and does not widen them. A
// floating-point conversion takes a double.
//   d D          signed decimal in the locale's form (Glossa); never padded
//   f F e E g G  double in the locale's form, fixed, scientific or general;
//                never padded; precision as given, else the locale's
//   o O u U x X  unsigned octal, decimal, hexadecimal (digits "0-9A-F")
//   c            one character (the low 16 bits of the argument)
//   s            an MStr (null writes nothing), cut to the precision if > 0
//   other        the character itself ("%%" writes "%")
// "-" pads after the item, "0" pads with "0" (a leading "-" stays in front of
// the zeros); "*" takes the width from the arguments and a negative one
// left-justifies. Widths and precisions are bounded to kMLMaxField. A format
// that ends inside a specification ends the output there.
//
// No call keeps state: any number of light-weight processes may format at
// once. Nothing allocates except the number format of a float conversion,
// which is freed at once.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "strings/mstr.h"

// Receives one character (as an unsigned 32-bit value) and the caller's
// context word.
using MLOutProc = void (*)(uint32_t ch, uintptr_t ctx);

inline constexpr int32_t kMLMaxField = 0x7FFF;

// The engine: formats `format` with `args` and hands every character to
// `out` with `ctx`.
void MLformat(const MChar* format, va_list args, MLOutProc out, uintptr_t ctx);

// Formats to standard output through MLputchr (the low byte of each
// character).
void MLprintf(const MChar* format, ...);

// Formats into buf of `capacity` units: stores at most capacity - 1
// characters and always a terminator (nothing when capacity <= 0 or buf is
// null). Returns the units stored before the terminator.
int32_t MLsnprintf(MChar* buf, int32_t capacity, const MChar* format, ...);
int32_t MLvsnprintf(MChar* buf, int32_t capacity, const MChar* format, va_list args);

// Formats to the caller's callback with context 0.
void MLcbprintf(MLOutProc out, const MChar* format, ...);

// Writes one converted item of `length` characters (a negative length writes
// none). pad < 0: -pad pad characters before the item; with padChar "0" a
// leading "-" of the item is written before them. pad > 0: pad characters
// after the item.
void MLstrout(const MChar* text, int32_t length, int32_t pad, MChar padChar, MLOutProc out,
              uintptr_t ctx);

// MLutoa's argument: the value's digits in `base` (2..16, upper-case) are
// stored in front of `end`, which is moved back to the first digit; `count`
// is the number of digits (0 when the base is outside 2..16). A value of 0
// gives the one digit "0". The caller leaves room for 32 digits before end.
struct MLUtoaRecord {
    uint16_t base = 10;
    uint32_t value = 0;
    MChar* end = nullptr;
    uint16_t count = 0;
};
void MLutoa(MLUtoaRecord& rec);

// The standard-output callback: writes the low byte of ch with putchar.
void MLputchr(uint32_t ch, uintptr_t ctx);
