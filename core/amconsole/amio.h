// The asset-manager console's input and output: prompts, the yes/no
// question, and printing through the pager (20 lines a page on a terminal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int32_t kAmBlankLine = -6;    // AmPrompt: the line holds only blanks
inline constexpr int32_t kAmListStopped = -7;  // AmPrint: the user ended the listing
inline constexpr int32_t kAmInputEnded = -9;   // AmPrompt: the input has ended
inline constexpr int32_t kAmPageLines = 20;
// A line is read into a buffer of this many bytes; the rest of a longer
// line is dropped.
inline constexpr size_t kAmLineBytes = 1024;

// Resets the pager's line count, discards typed-ahead input (on a
// terminal), prints the prompt and reads a line: 0; kAmBlankLine (the line
// is still given); kAmInputEnded (empty line, and the console's input counts
// as ended).
int32_t AmPrompt(const char* prompt, std::string* line);
// AmPrompt's line as a decimal number (as atol reads it, held to 32 bits;
// 0 for a line without one).
int32_t AmPromptNumber(const char* prompt);
// AmPrompt's line ("" for the end of the input).
std::string AmPromptText(const char* prompt);
// Prints the question, then asks " (y/n)? " until an answer begins with y
// or n (either case): true for yes. The end of the input answers no.
bool AmAskYesNo(const char* question);
// The request of an SA-tool or file-service command of `type`: without an
// input routine, none (sent at once); else a block of `bytes` bytes filled
// by `input`, sent only when "Do you wish to proceed with your request" is
// answered yes. 0 with *requestType = type when a request is to be sent
// (free *request with AmMemoryBlockFree), 0 with *requestType 0 when not, or
// the allocation's code.
using AmToolInput = void (*)(uint8_t* data);
int32_t AmToolRequest(int32_t type, AmToolInput input, size_t bytes, void** request,
                      int32_t* requestType);
// Prints through the pager: a format holding a newline counts one line; on
// a terminal, the 20th line pauses at "-- More --(Enter,Space,Esc)" for one
// key: Space starts a new page, Enter allows one more line, Esc (or the end
// of the input) ends the listing (kAmListStopped); other keys are passed
// over. 0 otherwise.
int32_t AmPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints `text` cut or padded with blanks to exactly `width` characters (at
// most 127), through the pager.
int32_t AmPrintColumn(const std::string& text, size_t width);
// Prints without the pager (the console's messages).
void AmOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
