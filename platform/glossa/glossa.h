// Glossa, the national-language library, as far as the system uses it:
// message catalogues, dates, number formats, collation and 8-bit text
// conversions, in the default English form.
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
inline constexpr int32_t kGlossaNoMemory = -3013;
inline constexpr int32_t kGlossaNoCatalog = -3020;   // catalogue file or folder missing or unreadable
inline constexpr int32_t kGlossaBadCatalog = -3021;  // catalogue file damaged: nothing of it loaded
inline constexpr int32_t kGlossaBadHandle = -3022;   // not a loaded catalogue

// ---------------------------------------------------------------------------
// Start-up and languages.
//
// A language is named by 1 to kGlossaLanguageChars letters, digits, '-' or
// '_' ("en", "de-CH"); no other name is accepted anywhere.

inline constexpr int32_t kGlossaLanguageChars = 15;

// The locale's default language: ZORLO_LANGUAGE when set (read afresh on
// every call), else "en"; null when ZORLO_LANGUAGE is no language name. The
// text stays valid until the calling thread's next call.
const char* GetLocDefLanguage();

// Starts national-language support: kGlossaOk when the default language's
// catalogue folder (see below) can be read; else kGlossaNoCatalog with a
// trace line naming the folder. Catalogues load whether or not it was called.
int32_t GlossaStartUp();
// Ends national-language support. Catalogues still loaded stay valid until
// they are unloaded.
void GlossaShutDown();

// ---------------------------------------------------------------------------
// Message catalogues.
//
// A catalogue is one UTF-8 text file per catalogue number, variant and
// language, <dir>/<language>/<catalogue>-<variant>.msg (numbers in decimal),
// <dir> being ZORLO_MSG_DIR when set, else GetTvPath()/msg. The file:
//   - blank lines (nothing but blanks and tabs) and lines whose first
//     character is '#' are skipped; a trailing CR of a line is dropped;
//   - the first other line is "catalogue <n> variant <v>" (decimal, blanks
//     between the words) and names the file's own catalogue and variant;
//   - every further line is "<id> = <text>": the id in hex ("0x1A") or
//     decimal, unique in the file and at most 0xFFFFFFFF; blanks around '='
//     are skipped and the text is the rest of the line, with the escapes
//     "\n", "\t" and "\\" (any other backslash is damage), at most
//     kMMTextUnits units, characters up to U+FFFF;
//   - in a text, "%1" to "%9" take the inserts of MMFormatMsg in that order
//     and "%%" is a percent sign;
//   - the file holds at most kMMFileBytes bytes.
// A missing or unreadable file gives kGlossaNoCatalog and a trace line with
// its path; a damaged file gives kGlossaBadCatalog and a trace line with the
// path and the number of the first bad line, and nothing of it is loaded.
// Traces are at level 1. All calls are thread safe.

inline constexpr int32_t kMMTextUnits = 1024;
inline constexpr uint32_t kMMFileBytes = 1024 * 1024;

// Loads catalogue `catalogue`, variant `variant`, of `language` (`flags` is
// accepted for the callers' argument list and not used): a handle above 0,
// or kGlossaBadArg (no language name), kGlossaNoCatalog, kGlossaBadCatalog,
// kGlossaNoMemory. Every load gives a handle of its own.
int32_t MMLoadMsgs(const char* language, uint32_t catalogue, uint32_t variant, uint32_t flags);
// The same for the default language (GetLocDefLanguage).
int32_t MMLoadSysDftMsgs(uint32_t catalogue, uint32_t variant);
// Unloads a catalogue: kGlossaOk, or kGlossaBadHandle. Its texts go with it.
int32_t MMUnloadMsgs(int32_t handle);
// The text of message `id`, valid while the catalogue stays loaded; null
// when the handle is not loaded or the catalogue has no such message.
const char16_t* MMGetMsgStr(int32_t handle, uint32_t id);
// Builds `text` with `count` inserts (texts[0] for "%1"; a null or missing
// insert puts nothing) into buf of `size` units: the units written with the
// terminator (so 1 or more), kGlossaBufferTooSmall (buf left empty) or
// kGlossaBadArg. A '%' followed by anything else stays as it is.
int32_t MMFormatMsg(char16_t* buf, int32_t size, const char16_t* text, int32_t count,
                    const char16_t* const* texts);

// ---------------------------------------------------------------------------
// Dates.
//
// The date-time record: three 32-bit words, stored little-endian (KDAT item
// type 27 carries it as words): seconds since 1970-01-01 00:00 UTC;
// milliseconds (0-999); the local offset east of UTC in seconds at that
// moment.

struct GlossaDateTime {
    uint32_t seconds = 0;
    uint32_t millis = 0;
    int32_t offset = 0;
};
inline constexpr uint32_t kGlossaDateTimeBytes = 12;
static_assert(sizeof(GlossaDateTime) == kGlossaDateTimeBytes);

// Fills `now` from the host clock and time zone: 0, or nonzero when the
// clock cannot be read (or `now` is null).
int32_t FDTNow(GlossaDateTime* now);
// The record's local time (seconds + offset) as "YYYY-MM-DD hh:mm:ss" into
// buf of `size` units (`style` and `flags` are accepted and not used): the
// units written before the terminator, or kGlossaBadArg (null record, an
// offset beyond +-24 hours) or kGlossaBufferTooSmall.
int32_t DtLocalToMStr(char16_t* buf, int32_t size, const GlossaDateTime* record, int32_t style,
                      int32_t flags);
// difference = a - b, word by word: the seconds in the first word and the
// milliseconds in the second (each wrapping 32-bit, read as signed), offset
// 0. kGlossaOk, or kGlossaBadArg for a null record.
int32_t DtSubtract(GlossaDateTime* difference, const GlossaDateTime* a, const GlossaDateTime* b);

// ---------------------------------------------------------------------------
// Collation.

// Orders two strings: first by their MToUpper images unit by unit (the
// shorter one first when one is the other's beginning), then, when the
// images agree, by the units themselves. Negative, 0 or positive; a null
// string orders before every other, two nulls are equal.
int32_t SRTMStrCompare2(const char16_t* a, const char16_t* b);

// ---------------------------------------------------------------------------
// Number formats.
//
// A number format is a handle (> 0) made by NFGetLocDefFormat and freed by
// NFDestroyFormat. Handle 0 names the locale's default format wherever a
// format is read; it cannot be changed or destroyed.
//
// A format's properties, with the widths of the record that carries them
// (six bytes, two u32, one byte):
//   notation          kNfFixed, kNfScientific, kNfGeneral
//   decimal separator an 8-bit code, not 0
//   group separator   an 8-bit code; 0 puts no separator
//   group rule        digits per group counted from the separator leftwards;
//                     0 makes no groups
//   negative type     kNfNegLeadingMinus "-5", kNfNegParentheses "(5)",
//                     kNfNegTrailingMinus "5-"
//   rounding rule     kept with the format; conversions round to nearest
//   precision         digits after the separator (significant digits in
//                     kNfGeneral), at most kNfMaxPrecision
//   integer digits    the least number of integer places, at most
//                     kNfMaxIntDigits; missing places are filled on the left
//                     with the filler, before grouping (filler places are
//                     grouped as digits)
//   integer filler    an 8-bit code, not 0
// The English default: notation 0, '.', ',', groups of 3, "-5", rounding
// rule 0, precision 2, integer digits 0, filler '0' ("1,234", "-5").

using NFHandle = uint32_t;

inline constexpr int32_t kNfFixed = 0;       // 1,234.50
inline constexpr int32_t kNfScientific = 1;  // 1.23E+03
inline constexpr int32_t kNfGeneral = 2;     // fixed or scientific, whichever is shorter; no
                                             // trailing zeros; precision counts digits
inline constexpr uint8_t kNfNegLeadingMinus = 0;
inline constexpr uint8_t kNfNegParentheses = 1;
inline constexpr uint8_t kNfNegTrailingMinus = 2;
inline constexpr uint32_t kNfMaxIntDigits = 40;

// A new copy of the default format of `locale` (0: the user's locale, the
// only one there is); 0 when it cannot be made.
NFHandle NFGetLocDefFormat(int32_t locale);

// A new format with the given properties (order and widths as above): the
// handle, or 0 with *error (may be null) kGlossaBadArg for a value out of
// range or kGlossaNoMemory; *error is kGlossaOk on success.
NFHandle NFGetCustomFormat(uint8_t notation, uint8_t decimalSep, uint8_t groupSep,
                           uint8_t groupRule, uint8_t negativeType, uint8_t roundingRule,
                           uint32_t precision, uint32_t intDigits, uint8_t intFiller,
                           int32_t* error);

// Frees a format: kGlossaOk, or kGlossaBadFormat.
int32_t NFDestroyFormat(NFHandle format);

// Sets the notation (kNfFixed, kNfScientific, kNfGeneral): kGlossaOk,
// kGlossaBadArg for another value, kGlossaBadFormat.
int32_t NFSetNotation(NFHandle format, int32_t notation);

// The format's precision (digits after the separator; significant digits in
// kNfGeneral), or kGlossaBadFormat.
int32_t NFGetPrecision(NFHandle format);

// The format's number of integer digits, or kGlossaBadFormat.
int32_t NFGetNumOfIntDigits(NFHandle format);

// The byte properties of a format, or 0 for a bad handle.
uint8_t NFGetNotation(NFHandle format);
uint8_t NFGetDecSep(NFHandle format);
uint8_t NFGetGrSep(NFHandle format);
uint8_t NFGetGrRule(NFHandle format);
uint8_t NFGetNegType(NFHandle format);
uint8_t NFGetRoundRule(NFHandle format);
uint8_t NFGetIntFiller(NFHandle format);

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
