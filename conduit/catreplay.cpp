// Replay of "cabackup.dat".
#include "conduit/catreplay.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "conduit/catlog.h"
#include "conduit/catmain.h"
#include "platform/kernel/byteorder.h"

namespace {

constexpr size_t kRestOfHeader = kCaHeaderBytes - 4;  // the header after the control word
// Word 9 of the header, 4 bytes each: 9 * 4 = 36.
constexpr size_t kDataLenAt = 36;                     // in the whole header
constexpr uint64_t kMaxControl = 0xFFFFFFFFu;

// kSkip marks a negative or zero number: its block is still read and checked but not handed on.
// kTooBig is a damaged line.
enum class Number { kNone, kTooBig, kSkip, kControl };

// "%ld": blanks (newlines included), a sign, the digits. *control gets a
// number that fits the control word.
Number ReadNumber(std::istream& in, uint32_t* control) {
    int c = in.get();
    while (c != EOF && std::isspace(c))
        c = in.get();
    if (c == EOF) return Number::kNone;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = in.get();
    }
    if (c == EOF || !std::isdigit(c)) {
        // Put back so that SkipLine sees it: after a lone sign this may be the newline that ends
        // the line.
        if (c != EOF) in.unget();
        return Number::kNone;
    }
    uint64_t value = 0;
    bool tooBig = false;
    for (; c != EOF && std::isdigit(c); c = in.get()) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > kMaxControl) {
            tooBig = true;
            // Held just above the limit, so a long run of digits stays too big without overflowing
            // 64 bits. 4294967295 is still accepted, 4294967296 is not.
            value = kMaxControl + 1;
        }
    }
    // The byte that ended the digits is the first byte of the block, so it goes back for
    // ReadBlock.
    if (c != EOF) in.unget();
    // Tested before tooBig, so a negative number of any length is skipped and not counted as
    // damage.
    if (negative || value == 0) return Number::kSkip;
    if (tooBig) return Number::kTooBig;
    *control = static_cast<uint32_t>(value);
    return Number::kControl;
}

// Skips to the byte after the next newline (or the end).
void SkipLine(std::istream& in) {
    for (int c = in.get(); c != EOF && c != '\n'; c = in.get()) {
    }
}

// The block after the number: header and data, then the newline or the end
// of the file. Empty `why` when it is sound.
const char* ReadBlock(std::istream& in, uint32_t control,
                      std::array<uint8_t, kCaHeaderBytes>* header, std::vector<uint8_t>* data) {
    // The control word is stored as text, so it is written back into bytes 0 to 3 to give
    // DecodeCAMsgHeader a whole header.
    PutLe32(header->data(), 0, control);
    if (!in.read(reinterpret_cast<char*>(header->data() + 4), kRestOfHeader)) {
        return "shorter than 44 bytes";
    }
    const uint32_t dataLen = GetLe32(header->data(), kDataLenAt);
    // Checked before the resize, so a damaged length cannot ask for a huge buffer.
    if (dataLen > kCaMaxData) return "longer than a queue message";
    data->resize(dataLen);
    if (dataLen != 0 && !in.read(reinterpret_cast<char*>(data->data()), dataLen)) {
        return "dataLen beyond the line";
    }
    const int end = in.get();
    if (end == EOF) {
        // A last line without a newline is sound. The end marks are cleared so it is not taken for
        // a read error; the next ReadNumber meets the end again and the loop stops there.
        in.clear(in.rdstate() & ~std::ios::failbit & ~std::ios::eofbit);
        return nullptr;
    }
    if (end != '\n') return "dataLen does not end the line";
    return nullptr;
}

// Answers refer to channels and connections of the run that wrote them, so replaying them would
// have no matching peer.
bool OwnAnswer(uint32_t type) {
    return type == kCaAccessAnswer || type == kCaReleaseAnswer || type == kCaPasswordAnswer;
}

}  // namespace

uint32_t CaReplayRead(std::istream& in,
                      const std::function<void(const CAMsg& msg, uint32_t length)>& take) {
    uint32_t damaged = 0;
    std::array<uint8_t, kCaHeaderBytes> header{};
    std::vector<uint8_t> data;
    // Counts the numbers tried, not newlines: ReadNumber passes over blank lines without counting
    // them.
    for (uint32_t line = 1;; ++line) {
        uint32_t control = 0;
        const Number n = ReadNumber(in, &control);
        if (n == Number::kNone && in.peek() == EOF) break;
        // Kept for recovery: a wrong dataLen can make ReadBlock run far into the following lines.
        const std::streampos afterNumber = in.tellg();
        const char* why = nullptr;
        if (n == Number::kNone) {
            why = "no number at its start";
        } else if (n == Number::kTooBig) {
            why = "a number beyond the control word";
        } else {
            why = ReadBlock(in, control, &header, &data);
        }
        if (why != nullptr) {
            CaDebug_(kCatLogError, kCatLogMain, "CaRebuildCATQ: line %lu is damaged (%s), skipped",
                     static_cast<unsigned long>(line), why);
            ++damaged;
            // Cleared first, because seekg does nothing on a failed stream. Reading then resumes
            // after the first newline byte past the number. If dataLen says 300 on a line holding
            // 10 bytes, the lines it swallowed are read again.
            in.clear();
            if (afterNumber != std::streampos(-1)) in.seekg(afterNumber);
            SkipLine(in);
            in.clear(in.rdstate() & ~std::ios::failbit);
            continue;
        }
        // Placed after ReadBlock, so the stream already stands at the next line.
        if (n == Number::kSkip) continue;
        CAMsg msg = DecodeCAMsgHeader(header);
        if (OwnAnswer(msg.msgType)) {
            CaDebug_(kCatLogInfo, kCatLogMain,
                     "CaRebuildCATQ: line %lu holds an answer of type %lu of another run, skipped",
                     static_cast<unsigned long>(line), static_cast<unsigned long>(msg.msgType));
            continue;
        }
        // Points into a buffer that the next line overwrites, so `take` must be done with the
        // message when it returns.
        msg.data = data.empty() ? nullptr : data.data();
        take(msg, static_cast<uint32_t>(kCaHeaderBytes + data.size()));
    }
    return damaged;
}

int32_t CaRebuildCATQ(const char* path) {
    CatRoutine routine("CaRebuildCATQ", kCatLogMain);
    std::ifstream file(path, std::ios::binary);
    // No file means nothing was saved, which is not an error.
    if (!file.is_open()) return kCaOk;
    // Handlers run directly here, without passing through the queue, and their results do not stop
    // the replay.
    CaReplayRead(file, [](const CAMsg& msg, uint32_t length) { CaProcessClientMsg(msg, length); });
    file.close();
    std::error_code ec;
    // Deleted after the replay, even when lines were damaged, so the next start does not repeat
    // the requests. A failure is only logged.
    if (!std::filesystem::remove(path, ec) || ec) {
        CaDebug_(kCatLogError, kCatLogMain, "CaRebuildCATQ: \"%s\" could not be deleted", path);
    }
    return kCaOk;
}
