// Glossa, the national-language library, as far as the system uses it:
// number formats and 8-bit text conversions, in the default English form.
//
// Strings are 16-bit (char16_t, the system's MStr). Every call that writes a
// string takes the destination's size in units (or bytes), terminator
// included, never writes past it and always terminates a destination of size
// 1 or more; a result that does not fit leaves the destination empty and
// returns kGlossaBufferTooSmall. All calls are thread safe.
#pragma once

#include <cstdint>

inline constexpr int32_t kGlossaOk = 0;
inline constexpr int32_t kGlossaBadArg = -3001;          // null buffer, size <= 0, bad value
inline constexpr int32_t kGlossaBadFormat = -3002;       // not a live number-format handle
inline constexpr int32_t kGlossaNoMapping = -3003;       // a character has no 8-bit code
inline constexpr int32_t kGlossaBufferTooSmall = -3012;  // the result does not fit

// ---------------------------------------------------------------------------
// Number formats.
//
// A number format is a handle (> 0) made by NFGetLocDefFormat and freed by
// NFDestroyFormat. Handle 0 names the locale's default format wherever a
// format is read; it cannot be changed or destroyed.
//
// The English default: notation 0, decimal separator '.', groups of three
// digits separated by ',', a leading '-' for negative values, precision 2.

using NFHandle = uint32_t;

inline constexpr int32_t kNfFixed = 0;       // 1,234.50
inline constexpr int32_t kNfScientific = 1;  // 1.23E+03
inline constexpr int32_t kNfGeneral = 2;     // fixed or scientific, whichever is shorter; no
                                             // trailing zeros; precision counts digits

// A new copy of the default format of `locale` (0: the user's locale, the
// only one there is); 0 when it cannot be made.
NFHandle NFGetLocDefFormat(int32_t locale);

// Frees a format: kGlossaOk, or kGlossaBadFormat.
int32_t NFDestroyFormat(NFHandle format);

// Sets the notation (kNfFixed, kNfScientific, kNfGeneral): kGlossaOk,
// kGlossaBadArg for another value, kGlossaBadFormat.
int32_t NFSetNotation(NFHandle format, int32_t notation);

// The format's precision (digits after the separator; significant digits in
// kNfGeneral), or kGlossaBadFormat.
int32_t NFGetPrecision(NFHandle format);

// The format's decimal separator (an 8-bit code), or 0 for a bad handle.
uint8_t NFGetDecSep(NFHandle format);

// `value` in the format's integer form ("-1,234") into buf of `size` units.
// `extras` is accepted for the callers' argument list and not used. Returns
// the units written before the terminator, or a negative status.
int32_t NFIntToMStr(int32_t value, char16_t* buf, int32_t size, NFHandle format,
                    const void* extras);

// `value` in the format's notation with `precision` digits (a negative
// precision takes the format's own; at most kNfMaxPrecision) into buf of
// `size` units: "1,234.50", "1.23E+03"; NaN and infinities as "NaN",
// "Infinity", "-Infinity". `extras` is not used. Returns the units written
// before the terminator, or a negative status.
inline constexpr int32_t kNfMaxPrecision = 40;
int32_t NFFloatToMStrPrec(double value, char16_t* buf, int32_t size, int32_t precision,
                          NFHandle format, const void* extras);

// ---------------------------------------------------------------------------
// 8-bit text.
//
// The host's 8-bit text code page is ISO 8859-1 (each byte is the character
// of the same code), so MStrFromCStr undoes MStrToCs exactly for characters
// up to 0xFF. The LAN code page ("Lan1") is IBM code page 850 for 0x80-0xFF,
// with 0x17, 0x18 and 0x1C-0x1F taken for the characters of older name
// tables (0x17 U+00A3, 0x18 U+201D, 0x1C U+2502, 0x1D U+00A2, 0x1E U+00AC,
// 0x1F U+201C); all other codes below 0x80 are ASCII.
// Source and destination must not overlap.

// Widens 0-terminated 8-bit text into dst of `size` units. Returns the units
// written before the terminator, or kGlossaBadArg (null, size <= 0) or
// kGlossaBufferTooSmall.
int32_t MStrFromCStr(char16_t* dst, int32_t size, const char* src);

// Converts 0-terminated LAN code-page text into dst of `size` units; every
// byte has a character. Returns the units before the terminator, or
// kGlossaBadArg or kGlossaBufferTooSmall.
int32_t CMLan1ToUnicode(char16_t* dst, int32_t size, const char* src);

// Converts a 0-terminated string into LAN code-page text in dst of `size`
// bytes. A character that the code page cannot hold fails the whole call with
// kGlossaNoMapping (dst left empty) so that the caller can fall back to a
// table of its own. Where two codes carry one character the lower code is
// written (U+00A3 becomes 0x17). Returns the bytes before the terminator, or
// a negative status.
int32_t CMUnicodeToLan1(char* dst, int32_t size, const char16_t* src);
