// The asset-manager console's word tables, its error texts and its small
// text routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A row of a word table: a word and its code. Tables end with a null word.
struct AmWord {
    const char* word;
    int32_t code;
};

// The tables, in their order: data types, jobs, asset types and the error
// texts of result codes.
extern const AmWord kAmDataTypeWords[];
extern const AmWord kAmJobWords[];
extern const AmWord kAmAssetTypeWords[];
extern const AmWord kAmErrorTexts[];

// Job codes.
inline constexpr int32_t kAmJobEmpty = 1;
inline constexpr int32_t kAmJobAdd = 2;
inline constexpr int32_t kAmJobList = 3;
inline constexpr int32_t kAmJobDelete = 4;
inline constexpr int32_t kAmJobSave = 5;
inline constexpr int32_t kAmJobUpdate = 6;
inline constexpr int32_t kAmJobStatus = 7;
inline constexpr int32_t kAmJobFind = 8;
inline constexpr int32_t kAmJobSvcs = 10;
inline constexpr int32_t kAmJobTools = 11;
inline constexpr int32_t kAmJobSort = 14;

// The word or text of `code` in `table`, "??????" when the table has none.
const char* AmWordName(const AmWord* table, int32_t code);
// The code of the first table word that matches `word`: a table word
// matches when the first min(word length, table word length) characters
// agree, and the empty word matches only the empty table word (and the
// empty table word only the empty word). False when none matches.
bool AmWordLookup(const AmWord* table, const std::string& word, int32_t* code);

// 32 characters, bit 31 first: '+' for a set bit, '-' for a clear one.
std::string AmFlagsToText(uint32_t flags);
// "%02d/%02d/%02d" (day, month, year modulo 100) and "%02d:%02d:%02d" of the
// local time of `time` (seconds since 1970).
std::string AmDateText(uint32_t time);
std::string AmTimeText(uint32_t time);

// The first `n` characters of a text, counted as UTF-8 characters.
std::string AmTextCut(const std::string& text, size_t n);
// The text cut, then padded with blanks to exactly `n` characters.
std::string AmTextPad(const std::string& text, size_t n);
// True when the line holds nothing but blanks (or nothing).
bool AmTextIsBlank(const std::string& line);
// `n` characters of `text` from character `start` (fewer at its end).
std::string AmTextPart(const std::string& text, size_t start, size_t n);

// The next line of a text file that is not empty and does not begin with
// "#", a line break or a blank, without its line break: 0; 8024 at the end
// of the file; 8015 on a read error.
inline constexpr int32_t kAmEndOfFile = 8024;
inline constexpr int32_t kAmReadError = 8015;
int32_t AmNextConfigLine(std::FILE* file, std::string* line);
