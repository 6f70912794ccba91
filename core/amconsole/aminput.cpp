/*
 * Reads command lines until one gives both codes: AmInputCmd prompts, AmLineWords cuts the line
 * into two lower-case words, and AmInputRqst looks them up, first the data type and then the job.
 */
#include "core/amconsole/aminput.h"

#include <cctype>

#include "core/amconsole/amio.h"
#include "core/amconsole/amtext.h"

namespace {

bool WordByte(char c) {
    // The cast keeps bytes above 127 from reaching isgraph as negative values, which it does not
    // accept.
    return std::isgraph(static_cast<unsigned char>(c)) != 0;
}

// The word that starts at or after `at`; `at` moves past it.
std::string NextWord(const std::string& line, size_t* at) {
    while (*at < line.size() && !WordByte(line[*at]))
        ++*at;
    std::string word;
    for (; *at < line.size() && WordByte(line[*at]); ++*at) {
        // A byte past the limit is dropped but still stepped over; otherwise the tail of a long
        // word would be taken as the next word.
        if (word.size() < kAmWordMax) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(line[*at]))));
        }
    }
    return word;
}

}  // namespace

void AmLineWords(const std::string& line, std::string* first, std::string* second) {
    size_t at = 0;
    *first = NextWord(line, &at);
    *second = NextWord(line, &at);
}

int32_t AmInputRqst(const std::string& dataTypeWord, const std::string& jobWord,
                    int32_t* dataType, int32_t* job) {
    if (!AmWordLookup(kAmDataTypeWords, dataTypeWord, dataType)) {
        AmOut("Unrecognized expression: %s\n", dataTypeWord.c_str());
        return kAmUnrecognized;
    }
    if (!AmWordLookup(kAmJobWords, jobWord, job)) {
        AmOut("Unrecognized expression: %s\n", jobWord.c_str());
        return kAmUnrecognized;
    }
    return 0;
}

int32_t AmInputCmd(int32_t* dataType, int32_t* job) {
    for (;;) {
        std::string line;
        const int32_t rc = AmPrompt("(? - Help) > ", &line);
        if (rc == kAmInputEnded) return kAmInputEnded;
        if (rc == kAmBlankLine) {
            AmOut("\n");
            continue;
        }
        std::string first, second;
        AmLineWords(line, &first, &second);
        // A refused line has already been reported by AmInputRqst, so the loop simply prompts
        // again.
        if (AmInputRqst(first, second, dataType, job) == 0) return 0;
    }
}
