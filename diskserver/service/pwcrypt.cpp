// crypt(3), the classic DES-based password function, and the console's
// password form built on it.
#include <algorithm>
#include <cstring>

#include "diskserver/service/pwhash.h"
#include "diskserver/service/secretcompare.h"

namespace {

// The DES tables, 1-based bit numbers as the standard gives them.
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of the initial permutation: input bit 1 goes to place 40 there, and the first entry
// here takes place 40 back to bit 1.
constexpr uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Permuted choice 1: the C half, then the D half.
constexpr uint8_t kChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Left rotations of C and D before each round key. They add up to 28, so both halves are back
// where they began after round 16.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Permuted choice 2 over the 56 bits C then D.
constexpr uint8_t kChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The unsalted expansion of the right half from 32 to 48 bits. DesSetKey copies it into the state,
// where a salt may change it; this table itself stays constant.
constexpr uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kRoundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                           26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                           3,  9, 19, 13, 30, 6,  22, 11, 4,  25};
// Each box is four rows of 16 values laid end to end, so row r begins at index 16 * r; the line
// breaks here don't follow the rows.
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5, 3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6, 4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9, 7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1, 4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Eight characters at 7 bits each supply the 56 key bits.
constexpr size_t kKeyBytes = 8;
constexpr int kEncryptions = 25;
constexpr size_t kOutputChars = 11;  // 66 bits, 6 a character

// The 6 bits of a salt character as the classic code takes them: every
// byte, 0 too, gives defined bits.
uint32_t SaltBits(unsigned char c) {
    // Undoes CryptChar, so the larger gap is tested first: 'a' (97) goes to 91, then 84, and less
    // '.' (46) gives 38. A 0 byte gives -46, which the mask turns into 18.
    int32_t v = c;
    if (v > 'Z') v -= 6;
    if (v > '9') v -= 7;
    v -= '.';
    return static_cast<uint32_t>(v) & 0x3F;
}

// A 6-bit value as a character of the crypt alphabet "./0-9A-Za-z".
char CryptChar(uint32_t v) {
    // The second test relies on the first adjustment: 12 becomes 58, then 65 ('A'); 38 becomes 84,
    // then 91, then 97 ('a').
    int32_t c = static_cast<int32_t>(v) + '.';
    if (c > '9') c += 7;
    if (c > 'Z') c += 6;
    return static_cast<char>(c);
}

}  // namespace

// Takes the key as one bit per byte, each 0 or 1. The eighth bit of each group of eight is not
// selected by kChoice1 and has no effect.
void DesSetKey(DesState& state, const uint8_t key[64]) {
    uint8_t cd[56];
    for (size_t i = 0; i < 56; ++i)
        cd[i] = key[kChoice1[i] - 1];
    for (size_t round = 0; round < 16; ++round) {
        for (uint8_t s = 0; s < kShifts[round]; ++s) {
            std::rotate(cd, cd + 1, cd + 28);
            std::rotate(cd + 28, cd + 29, cd + 56);
        }
        for (size_t j = 0; j < 48; ++j)
            state.keys[round][j] = cd[kChoice2[j] - 1];
    }
    // Resets the expansion to the unsalted one, so salt swaps must come after this call and are
    // lost if the key is set again.
    for (size_t j = 0; j < 48; ++j)
        state.expansion[j] = kExpansion[j];
}

// Works in place on 64 bytes that each hold one bit. The state must have been through DesSetKey;
// decrypting is the same path with the round keys taken in reverse.
void DesEncrypt(DesState& state, uint8_t block[64], int decrypt) {
    uint8_t lr[64];
    for (size_t j = 0; j < 64; ++j)
        lr[j] = block[kInitialPermutation[j] - 1];
    uint8_t* left = lr;
    uint8_t* right = lr + 32;
    for (int n = 0; n < 16; ++n) {
        const uint8_t* key = state.keys[decrypt != 0 ? 15 - n : n];
        uint8_t pre[48];
        for (size_t j = 0; j < 48; ++j)
            pre[j] = right[state.expansion[j] - 1] ^ key[j];
        uint8_t f[32];
        for (size_t box = 0; box < 8; ++box) {
            const uint8_t* b = pre + 6 * box;
            // The outer two bits choose the row and the inner four the column. For 100001 in the
            // first box, row 3 and column 0 give index 48, value 15, hence output bits 1111.
            const uint32_t row = (b[0] << 1) | b[5];
            const uint32_t column = (b[1] << 3) | (b[2] << 2) | (b[3] << 1) | b[4];
            const uint8_t v = kSBoxes[box][row * 16 + column];
            for (size_t k = 0; k < 4; ++k)
                f[4 * box + k] = (v >> (3 - k)) & 1;
        }
        // The halves change only now, once f has been worked out from the whole old right half;
        // next is taken before left[j] is overwritten.
        for (size_t j = 0; j < 32; ++j) {
            const uint8_t next = left[j] ^ f[kRoundPermutation[j] - 1];
            left[j] = right[j];
            right[j] = next;
        }
    }
    // The output is R16 L16.
    uint8_t rl[64];
    std::copy(right, right + 32, rl);
    std::copy(left, left + 32, rl + 32);
    for (size_t j = 0; j < 64; ++j)
        block[j] = rl[kFinalPermutation[j] - 1];
}

// Returns a buffer that belongs to the calling thread and is overwritten by that thread's next
// call, so a caller must copy the result before hashing again. Key bytes after the eighth are
// ignored, and a null key counts as all zeros.
const char* CryptKeyLen(const char* key, const char* salt, size_t keyLength) {
    thread_local char result[kCryptResultChars + 1];
    // Two more than a DES block: 11 characters of 6 bits need 66, and the last two bits stay 0
    // because DesEncrypt touches only the first 64.
    uint8_t block[66] = {};
    const size_t used = std::min(keyLength, kKeyBytes);
    for (size_t i = 0; key != nullptr && i < used; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        // Only the low 7 bits of a character count, highest first; the eighth place of each group
        // stays 0, as do the places of missing characters.
        for (size_t j = 0; j < 7; ++j)
            block[8 * i + j] = (c >> (6 - j)) & 1;
    }
    DesState state;
    DesSetKey(state, block);
    // The same array now becomes the data: the first encryption starts from all zeros, and each
    // later one takes the previous output.
    std::fill(block, block + 66, 0);

    const unsigned char s0 = salt != nullptr ? static_cast<unsigned char>(salt[0]) : 0;
    // The second character is read only when the first is not 0, so an empty salt is not read past
    // its end.
    const unsigned char s1 = s0 != 0 ? static_cast<unsigned char>(salt[1]) : 0;
    const unsigned char chars[2] = {s0, s1};
    for (size_t i = 0; i < 2; ++i) {
        const uint32_t bits = SaltBits(chars[i]);
        // Each set salt bit, lowest first, swaps two expansion entries 24 apart. A first character
        // '/' (value 1) swaps entries 0 and 24, that is bits 32 and 16; '.' (value 0) swaps
        // nothing.
        for (size_t j = 0; j < 6; ++j) {
            if (((bits >> j) & 1) != 0)
                std::swap(state.expansion[6 * i + j], state.expansion[6 * i + j + 24]);
        }
    }
    for (int n = 0; n < kEncryptions; ++n)
        DesEncrypt(state, block, 0);

    result[0] = static_cast<char>(s0);
    // A one-character salt is shown doubled, though the swaps above used the 0 byte's value 18 for
    // the second character. "a" and "aa" therefore give the same prefix but different swaps, which
    // CheckPassword has to allow for.
    result[1] = static_cast<char>(s1 != 0 ? s1 : s0);
    for (size_t i = 0; i < kOutputChars; ++i) {
        uint32_t v = 0;
        for (size_t j = 0; j < 6; ++j)
            v = (v << 1) | block[6 * i + j];
        result[2 + i] = CryptChar(v);
    }
    result[kCryptResultChars] = 0;
    // The key schedule goes with the stack frame; clear it on the way.
    std::memset(&state, 0, sizeof state);
    std::memset(block, 0, sizeof block);
    return result;
}

const char* CryptText(const char* key, const char* salt) {
    return CryptKeyLen(key, salt, key != nullptr ? std::strlen(key) : 0);
}

// Hashes up to 16 characters as two independent halves of 8 under the same salt, each result
// carrying its own salt characters. Only the low byte of each character is taken, and a password
// of 8 or fewer leaves the second half all zeros.
char* CryptPassword(const MChar* password, char out[kPasswordFormBytes], const char* salt) {
    char halves[2][kKeyBytes + 1] = {};
    const auto n = static_cast<size_t>(std::min(MStrLen(password), int32_t{2 * kKeyBytes}));
    for (size_t i = 0; i < n; ++i)
        halves[i / kKeyBytes][i % kKeyBytes] = static_cast<char>(password[i] & 0xFF);
    // The first result is copied out before the second call reuses the thread's buffer.
    std::memcpy(out, CryptKeyLen(halves[0], salt, kKeyBytes), kCryptResultChars);
    std::memcpy(out + kCryptResultChars, CryptKeyLen(halves[1], salt, kKeyBytes),
                kCryptResultChars);
    out[kPasswordFormChars] = 0;
    std::memset(halves, 0, sizeof halves);
    return out;
}

int32_t CheckPassword(const MChar* password, const char* stored) {
    // A form is 26 characters; anything shorter (a 0 among its salt
    // characters too) matches no password.
    if (stored == nullptr || strnlen(stored, kPasswordFormChars) < kPasswordFormChars)
        return kPasswordWrong;
    char form[kPasswordFormBytes] = {};
    std::memcpy(form, stored, kPasswordFormChars);
    char mine[kPasswordFormBytes];
    // No terminator is needed, as CryptKeyLen reads at most two salt characters.
    const char salt[2] = {form[0], form[1]};
    CryptPassword(password, mine, salt);
    bool right = SecretStrNCmp(mine, form, kPasswordFormChars) == 0;
    // Equal salt characters may come from a one-character salt, so the password is also tried that
    // way. This second try runs even when the first matched, and either match is enough.
    if (form[0] == form[1]) {
        const char single[2] = {form[0], 0};
        CryptPassword(password, mine, single);
        right = (SecretStrNCmp(mine, form, kPasswordFormChars) == 0) | right;
    }
    std::memset(mine, 0, sizeof mine);
    return right ? kPasswordRight : kPasswordWrong;
}
