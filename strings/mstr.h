// MStr: the system's string of 16-bit characters (UCS-2, one unit a
// character, surrogate pairs not treated specially), ended by a 0 unit. There
// is no length prefix and no capacity: the caller owns and sizes the buffer.
// Units are in host order in memory; formats that store or send an MStr give
// their own byte order.
//
// Lengths and counts are in units, except MStrBLen (bytes). Comparisons look
// at units as unsigned 16-bit numbers and return 0 for equal, otherwise the
// difference of the first pair of units that decided (-65535..65535): only
// its sign and its being zero carry meaning.
//
// Only MStrLen, MStrBLen, MStrFCh, MStrFLst, MStrToCs, MStrAFree and MStrACpy
// accept null pointers; every other call needs valid, terminated strings and a
// destination large enough. No call keeps state, so all are safe from any
// light-weight process at once; only MStrACpy allocates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using MChar = char16_t;
using MStr = MChar*;

// Units before the terminator; 0 for null.
int32_t MStrLen(const MChar* s);
// Twice MStrLen (terminator not counted); 0 for null.
int32_t MStrBLen(const MChar* s);

// Copies src with its terminator to dst. Returns dst.
MChar* MStrCpy(MChar* dst, const MChar* src);
// Copies src with its terminator over the terminator of dst. Returns dst.
MChar* MStrCat(MChar* dst, const MChar* src);
// Appends at most n units of src and always terminates dst; n <= 0 appends
// nothing (the terminator is rewritten). dst needs MStrLen(dst) + n + 1 units.
MChar* MStrNCat(MChar* dst, const MChar* src, int32_t n);
// Copies at most n units. When src ends before n units, the rest of the n
// units is filled with 0; when src has n or more units, dst gets exactly n
// units and no terminator. n <= 0 writes nothing. Returns dst.
MChar* MStrNCpy(MChar* dst, const MChar* src, int32_t n);
// As MStrNCpy, but stops after the terminator without filling.
MChar* MStrNCpyNoFill(MChar* dst, const MChar* src, int32_t n);

// A copy of s in one kernel memory block (MStrBLen(s) + 2 bytes), or null when
// memory is exhausted or s is null. Free it with MStrAFree.
MChar* MStrACpy(const MChar* s);
// Frees a string made by MStrACpy; null is ignored.
void MStrAFree(MChar* s);

// Copies the low byte of every unit of src, terminator included, into dst
// (units above 0xFF lose their high byte). Returns dst, or null without
// writing when dst or src is null. dst needs MStrLen(src) + 1 bytes.
char* MStrToCs(char* dst, const MChar* src);

// Widens 8-bit text: every byte of src, terminator included, becomes one unit
// of the same code (0..255) in dst. Returns dst. dst needs strlen(src) + 1 units.
MChar* MStrFrCs(MChar* dst, const char* src);
// Copies the low byte of every unit of src into dst until src's terminator or
// size - 1 bytes, and terminates dst whenever size >= 1 (size < 1 writes
// nothing). Returns dst.
char* MStrToNC(char* dst, const MChar* src, int32_t size);

// Exact comparison.
int32_t MStrCmp(const MChar* a, const MChar* b);
// Exact comparison of at most n positions; 0 when n <= 0.
int32_t MStrNCmp(const MChar* a, const MChar* b, int32_t n);
// Case-insensitive: units match when their MToUpper images are equal; at a
// mismatch the result is the difference of the units as they stand.
int32_t MStrICmp(const MChar* a, const MChar* b);
// As MStrICmp over at most n positions; 0 when n <= 0.
int32_t MStrNICmp(const MChar* a, const MChar* b, int32_t n);
// As MStrNICmp, but the result at a mismatch is the difference of the
// MToUpper images.
int32_t MSNCmpUp(const MChar* a, const MChar* b, int32_t n);

// First unit equal to c, or null when s ends first; c == 0 finds the
// terminator; null for a null s.
const MChar* MStrFCh(const MChar* s, MChar c);
inline MChar* MStrFCh(MChar* s, MChar c) {
    return const_cast<MChar*>(MStrFCh(static_cast<const MChar*>(s), c));
}
// Last unit equal to c before the terminator, or null; null for c == 0 and for
// a null s.
const MChar* MStrFLst(const MChar* s, MChar c);
inline MChar* MStrFLst(MChar* s, MChar c) {
    return const_cast<MChar*>(MStrFLst(static_cast<const MChar*>(s), c));
}

// Upper-case image of one unit: ASCII and Latin-1 (0xFF becomes 0x178; 0xF7,
// 0xB5 and 0xDF stay), Latin Extended-A and Greek; every other unit stays.
MChar MToUpper(MChar c);

// An MStr from UTF-8 text, for literals and 8-bit texts known to be UTF-8.
// Characters beyond U+FFFF and bytes that are not UTF-8 become U+FFFD.
std::u16string MStrFromUtf8(std::string_view text);
// The same for text that must be UTF-8: false (and *out empty) when a byte
// sequence is not UTF-8 or a character lies beyond U+FFFF.
bool MStrFromUtf8Strict(std::string_view text, std::u16string* out);
// UTF-8 text of an MStr (null gives ""); surrogate units become U+FFFD.
std::string MStrToUtf8(const MChar* s);
