// Password hashing and hexadecimal parsing for the consoles.
//
// The stored form of a console password (27 bytes): the crypt(3) result of
// the password's first 8 characters (13 characters), that of characters 9
// to 16 with the same salt (13 characters), and a terminator. crypt(3) is
// the classic DES-based one (12-bit salt, 25 encryptions of a zero block,
// 13-character result), carried here in full.
//
// Every call keeps its DES state on the caller's stack (the result of
// CryptKeyLen in a buffer of the calling thread), so light-weight processes
// may hash at once. Nothing here writes a password, a form or a key to a
// trace or a log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strings/mstr.h"

inline constexpr size_t kCryptResultChars = 13;
inline constexpr size_t kPasswordFormChars = 26;
inline constexpr size_t kPasswordFormBytes = kPasswordFormChars + 1;
inline constexpr int32_t kPasswordRight = 2;
inline constexpr int32_t kPasswordWrong = -1;

// The DES state of one hashing: the 16 round keys and the salted expansion
// table, one bit a byte.
struct DesState {
    uint8_t keys[16][48];
    uint8_t expansion[48];
};

// Sets the round keys from a 64-bit key (one bit a byte, parity bits
// ignored) and the unsalted expansion table.
void DesSetKey(DesState& state, const uint8_t key[64]);
// Encrypts (decrypt 0) or decrypts a 64-bit block (one bit a byte) in place.
void DesEncrypt(DesState& state, uint8_t block[64], int decrypt);

// crypt(3) of the first `keyLength` bytes of `key` (at most 8 are used;
// each gives its low 7 bits, a 0 byte zero bits, and the bytes after a 0
// still count) with the two salt characters (null: none): the 13-character
// result and a terminator, in a buffer of the calling thread that the next
// call overwrites. When the salt's second character is 0 (or it has none),
// the first stands in for it in the result.
const char* CryptKeyLen(const char* key, const char* salt, size_t keyLength);
// CryptKeyLen with the key's length.
const char* CryptText(const char* key, const char* salt);

// The stored form of `password` (the low bytes of at most 16 characters;
// null is the empty password) with `salt` into `out`. Returns out.
char* CryptPassword(const MChar* password, char out[kPasswordFormBytes], const char* salt);
// kPasswordRight when `password` gives the stored form (compared in constant
// time over its 26 characters), else kPasswordWrong. The salt is the form's
// first two characters; a form whose two salt characters agree was made by
// a one-character salt too and is tried both ways. Reads at most 26
// characters of `stored`; fewer than 26 (or null) match no password.
int32_t CheckPassword(const MChar* password, const char* stored);

// A hexadecimal number typed at a console: blanks and tabs skipped, then
// digits 0-9, a-f, A-F (the value wrapping in 32 bits) up to the first other
// byte. 0 for null or no digits.
uint32_t ParseHex(const char* text);
