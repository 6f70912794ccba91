/*
 * Translates between console words and numeric codes, shapes UTF-8 text for fixed-width columns,
 * and reads configuration lines. The word tables share one form, ended by a null word, and are
 * searched from the top by AmWordName and AmWordLookup. Cutting, padding and slicing all rest on
 * CharBytes, so their lengths are in characters, not bytes.
 */
#include "core/amconsole/amtext.h"

#include <algorithm>

#include "platform/kernel/hosttime.h"

// Row order decides abbreviations, because the first match wins: "d" is dll_list (7), "de" is
// details (13), "as" is asset (5) and "asc" is ascii_parm (14). Moving a row can change what a
// short word means.
const AmWord kAmDataTypeWords[] = {
    {"quit", 1},          {"?", 2},           {"config", 3},     {"vendor", 4},
    {"asset", 5},         {"exe_list", 6},    {"dll_list", 7},   {"d_ascii_parm", 8},
    {"d_ml_parm", 9},     {"cnst_asset", 10}, {"node", 12},      {"user", 20},
    {"details", 13},      {"ascii_parm", 14}, {"ml_parm", 15},   {"vlist", 22},
    {"alist", 26},        {"uprev", 74},      {"log", 78},       {"dyn_del", 92},
    {"dflt_yank", 94},    {nullptr, 0},
};

// The empty word matches only empty input, which therefore gives job 1. Among the others "s" is
// save and "st" is status.
const AmWord kAmJobWords[] = {
    {"", 1},        {"add", 2},    {"list", 3},  {"delete", 4}, {"save", 5},  {"update", 6},
    {"status", 7},  {"find", 8},   {"svcs", 10}, {"tools", 11}, {"sort", 14}, {nullptr, 0},
};

// Code 0 is a real entry here; the null word, not the code, ends the table.
const AmWord kAmAssetTypeWords[] = {
    {"service", 1}, {"tool", 2}, {"session", 3}, {"undefined", 0}, {nullptr, 0},
};

const AmWord kAmErrorTexts[] = {
    {"Not enough memory to run the Asset Manager.", 1001},
    {"Invalid data type.", 1002},
    {"End of session.", 1003},
    {"Data type handler does not exist.", 1004},
    {"Job handler does not exist.", 1005},
    {"No input.", 1006},
    {"Data item not found.", 1007},
    {"Item index is out of array bounds.", 1008},
    {"Job failure.", 1009},
    {"Failed to establish connection.", 1010},
    {"Empty data array.", 1011},
    {"Vendor not found.", 2001},
    {"Duplicate vendor name.", 2002},
    {"Asset not found.", 2003},
    {"Child list does not exist.", 2004},
    {"Duplicate node address.", 2005},
    {"Duplicate node name.", 2006},
    {"Node not found.", 2009},
    {"Duplicate name.", 2010},
    {"Parent asset not found.", 2011},
    {"Constituent asset contains parent asset.", 2012},
    {"Assignee is neither node nor user.", 2014},
    {"Assignee is not active.", 2015},
    {"Assignee not found.", 2022},
    {"Binary asset cannot be assigned.", 2023},
    {"No change of status.", 2025},
    {"User not found.", 2036},
    {"Duplicate user name.", 2037},
    {"Empty user name.", 2038},
    {"Invalid asset type.", 2039},
    {"Incorrect asset attributes.", 2042},
    {"Item is not active.", 2044},
    {"You do not have access.", -103},
    {"File or directory not found.", -102},
    {"File service is not responding.", -100},
    {"File service disk is offline.", -105},
    {"File service internal error.", -110},
    {"Not a directory.", -113},
    {nullptr, 0},
};

namespace {

// The byte length of the first `n` UTF-8 characters of `text`.
size_t CharBytes(const std::string& text, size_t n) {
    // Each character is one byte plus the continuation bytes (10xxxxxx) after it. For "éa", n = 1
    // gives 2 and n = 2 gives 3; a larger n gives the whole length.
    size_t at = 0;
    for (size_t chars = 0; at < text.size() && chars < n; ++chars) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return at;
}

// Counts the bytes that are not continuation bytes, so "éa" is 2 characters in 3 bytes.
size_t CharCount(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::string Two(int a, int b, int c, char sep) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", a, sep, b, sep, c);
    return text;
}

}  // namespace

const char* AmWordName(const AmWord* table, int32_t code) {
    for (const AmWord* w = table; w->word != nullptr; ++w) {
        if (w->code == code) return w->word;
    }
    return "??????";
}

// Only the shorter length is compared, so "vend" and "vendors" both find "vendor". *code is left
// untouched when nothing matches.
bool AmWordLookup(const AmWord* table, const std::string& word, int32_t* code) {
    for (const AmWord* w = table; w->word != nullptr; ++w) {
        const std::string entry = w->word;
        // Without this, an empty word would compare zero characters and match the first row of any
        // table.
        if (word.empty() != entry.empty()) continue;
        const size_t n = std::min(word.size(), entry.size());
        if (word.compare(0, n, entry, 0, n) == 0) {
            *code = w->code;
            return true;
        }
    }
    return false;
}

// Bit 31 stands leftmost and bit 0 rightmost: flags 5 gives 29 dashes and then "+-+".
std::string AmFlagsToText(uint32_t flags) {
    std::string text(32, '-');
    for (int bit = 31; bit >= 0; --bit) {
        if ((flags >> bit) & 1u) text[static_cast<size_t>(31 - bit)] = '+';
    }
    return text;
}

// Day, month and two-digit year in local time: 7 March 2005 becomes "07/03/05".
std::string AmDateText(uint32_t time) {
    const TvTimeParts t = TvLocalTime(time);
    return Two(t.day, t.month, t.year % 100, '/');
}

std::string AmTimeText(uint32_t time) {
    const TvTimeParts t = TvLocalTime(time);
    return Two(t.hour, t.minute, t.second, ':');
}

std::string AmTextCut(const std::string& text, size_t n) {
    return text.substr(0, CharBytes(text, n));
}

// Cutting first keeps the count at or below n, so the unsigned subtraction cannot wrap. With n =
// 5, "abc" gains two spaces and "abcdef" becomes "abcde".
std::string AmTextPad(const std::string& text, size_t n) {
    std::string cut = AmTextCut(text, n);
    cut.append(n - CharCount(cut), ' ');
    return cut;
}

// An empty line counts as blank too.
bool AmTextIsBlank(const std::string& line) {
    return line.find_first_not_of(" \t\v\f\r") == std::string::npos;
}

// A start past the end gives an empty string: CharBytes stops at the text's size, which substr
// still accepts.
std::string AmTextPart(const std::string& text, size_t start, size_t n) {
    const size_t from = CharBytes(text, start);
    const std::string rest = text.substr(from);
    return rest.substr(0, CharBytes(rest, n));
}

// Skips empty lines and those that begin with '#' or a space, so an indented entry is not read.
int32_t AmNextConfigLine(std::FILE* file, std::string* line) {
    for (;;) {
        line->clear();
        int c = 0;
        while ((c = std::fgetc(file)) != EOF && c != '\n')
            line->push_back(static_cast<char>(c));
        // fgetc gives EOF for an error as well, so the error is tested first.
        if (std::ferror(file)) return kAmReadError;
        // A last line without a newline is still delivered; the end is reported on the next call.
        if (c == EOF && line->empty()) return kAmEndOfFile;
        // Dropping the '\r' of a CRLF ending turns a blank CRLF line into an empty one, which is
        // then skipped.
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (line->empty() || (*line)[0] == '#' || (*line)[0] == ' ' || (*line)[0] == '\r') {
            continue;
        }
        return 0;
    }
}
