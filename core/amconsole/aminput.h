// The asset-manager console's commands: two words, a data type and a job,
// turned into their codes.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t kAmUnrecognized = -2;
inline constexpr size_t kAmWordMax = 127;

// The first two words of a line: runs of letters, digits and punctuation,
// lower-cased, each cut to 127 characters; blanks and every other byte
// separate them. Missing words are empty.
void AmLineWords(const std::string& line, std::string* first, std::string* second);

// Looks each word up in its table (amtext.h, AmWordLookup): 0 with the
// codes; kAmUnrecognized after "Unrecognized expression: %s\n" for the word
// that matched nothing.
int32_t AmInputRqst(const std::string& dataTypeWord, const std::string& jobWord,
                    int32_t* dataType, int32_t* job);

// Reads command lines at "(? - Help) > " until AmInputRqst accepts one (a
// blank line prints a newline and prompts again): 0 with the codes, or
// kAmInputEnded at the end of the input.
int32_t AmInputCmd(int32_t* dataType, int32_t* job);
