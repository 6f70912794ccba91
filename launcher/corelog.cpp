/*
 * Turns the raw tail of a log into one message. Lines that begin with a stamp open an entry, and
 * the lines after it are added to that entry. The finished list is then searched from its newest
 * entry backwards. The file variant only chooses which bytes are parsed.
 */
#include "launcher/corelog.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

namespace {

constexpr uintmax_t kTailBytes = 8192;
// The log wraps an entry's text after column 79, each further piece after
// 20 blanks.
constexpr size_t kIndent = 20;

// An entry's stamp: "[MM/DD ]hh:mm:ss.cc TT[T-TT] M " (M: '|', '$' or '%').
const std::regex& Stamp() {
    // Compiled once, on the first call. The ^ keeps a time quoted inside a message from opening an
    // entry.
    static const std::regex stamp(
        R"(^(\d\d/\d\d )?\d\d:\d\d:\d\d\.\d\d [0-9A-F]{2,3}(-[0-9A-F]{2})? [|$%] )");
    return stamp;
}

bool PassedOver(const std::string& entry) {
    for (const char* start : {"Entering ", "Leaving ", "T611Term", "*** "}) {
        if (entry.rfind(start, 0) == 0) return true;
    }
    return false;
}

std::string Trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(" \t\r\n") + 1 - from);
}

}  // namespace

std::string CoreLastWords(const std::string& text) {
    std::vector<std::string> entries;
    std::istringstream in(text);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, Stamp())) {
            // For "18:00:00.00 02 | Last words" the match is 17 characters long, which leaves
            // "Last words".
            entries.push_back(line.substr(static_cast<size_t>(m.length(0))));
            inEntry = true;
        } else if (inEntry && line.compare(0, kIndent, std::string(kIndent, ' ')) == 0) {
            entries.back() += line.substr(kIndent);  // a piece the log wrapped
        } else if (inEntry) {
            entries.back() += "\n" + line;  // a line feed of the message itself
        }
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Trimmed before the prefix test, because "|  Entering" leaves a blank in front after its
        // stamp.
        const std::string entry = Trimmed(*it);
        if (!entry.empty() && !PassedOver(entry)) return entry;
    }
    return {};
}

std::string CoreLastWordsOfFile(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return {};
    // A file of 10000 bytes is read from offset 1808, often in mid-line; the parser drops whatever
    // precedes the first stamp.
    in.seekg(static_cast<std::streamoff>(size > kTailBytes ? size - kTailBytes : 0));
    return CoreLastWords(std::string(std::istreambuf_iterator<char>(in), {}));
}
