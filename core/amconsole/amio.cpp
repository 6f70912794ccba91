/*
 * Carries the console's input and output through one exchangeable set of routines, gIo, which is
 * the terminal unless AmConsoleSetIo replaces it. Text is formatted into a string and written
 * whole; AmPrint then counts lines in the shared pagerLines and calls Pause at a full page, while
 * AmOut leaves the count alone. AmPrompt sets the count back to 0, so the output after a prompt
 * starts a new page.
 */
#include "core/amconsole/amio.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/amconsole/amconsole.h"
#include "core/amconsole/amtext.h"
#include "platform/net/am/amconn.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr size_t kColumnMax = 127;

bool TerminalLine(std::string* line) {
    return ZoReadLine(line, kAmLineBytes);
}
void TerminalWrite(const char* text, size_t bytes) {
    zoprintf("%.*s", static_cast<int>(bytes), text);
}

constexpr AmConsoleIo kTerminal = {TerminalLine, ZoReadKey, ZoConsoleInteractive,
                                   ZoDiscardTypedAhead, TerminalWrite};
// Only the pointer is kept, so a set given to AmConsoleSetIo must outlive its use here.
const AmConsoleIo* gIo = &kTerminal;

std::string Format(const char* format, va_list args) {
    va_list again;
    // The measuring pass uses up its argument list, so it works on a copy and leaves the original
    // for the second pass.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n <= 0) return "";
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return std::string(text.data(), static_cast<size_t>(n));
}

void Write(const std::string& text) {
    gIo->write(text.data(), text.size());
}

// The pause at a full page: the listing's result.
int32_t Pause() {
    AmConsoleState& s = AmConsole();
    Write("-- More --(Enter,Space,Esc)");
    int32_t result = 0;
    for (;;) {
        const int32_t key = gIo->readKey();
        if (key == ' ') {
            s.pagerLines = 0;
        } else if (key == '\r' || key == '\n') {
            // The count stands at 20 here: Enter makes it 19, so the next line pauses again, while
            // Space's 0 gives 20 more lines.
            --s.pagerLines;
        } else if (key == 0x1B || key == kZoKeyEnd) {
            result = kAmListStopped;
            s.pagerLines = 0;
        } else {
            continue;
        }
        break;
    }
    Write("\n");
    return result;
}

}  // namespace

void AmConsoleSetIo(const AmConsoleIo* io) {
    gIo = io != nullptr ? io : &kTerminal;
}

const AmConsoleIo& AmConsoleIoGet() {
    return *gIo;
}

int32_t AmPrompt(const char* prompt, std::string* line) {
    AmConsoleState& s = AmConsole();
    s.pagerLines = 0;
    // Only typed keys are discarded; piped input would lose the lines meant for later prompts.
    if (gIo->interactive()) gIo->discardInput();
    Write(prompt);
    if (!gIo->readLine(line)) {
        line->clear();
        s.inputEnded = true;
        Write("\n");
        return kAmInputEnded;
    }
    return AmTextIsBlank(*line) ? kAmBlankLine : 0;
}

std::string AmPromptText(const char* prompt) {
    std::string line;
    AmPrompt(prompt, &line);
    return line;
}

int32_t AmPromptNumber(const char* prompt) {
    const long long v = std::strtoll(AmPromptText(prompt).c_str(), nullptr, 10);
    // Clamping before the cast keeps a large entry from wrapping: 3000000000 gives 2147483647.
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

bool AmAskYesNo(const char* question) {
    Write(question);
    for (;;) {
        std::string answer;
        if (AmPrompt(" (y/n)? ", &answer) == kAmInputEnded) return false;
        const char c = answer.empty() ? '\0' : static_cast<char>(std::tolower(
                                                      static_cast<unsigned char>(answer[0])));
        if (c == 'y' || c == 'n') return c == 'y';
    }
}

int32_t AmToolRequest(int32_t type, AmToolInput input, size_t bytes, void** request,
                      int32_t* requestType) {
    *request = nullptr;
    *requestType = 0;
    if (input == nullptr) {
        *requestType = type;
        return 0;
    }
    if (const int32_t rc = AmMemoryBlockAllocate(bytes, request); rc != kAmOk) {
        AmLogEntry(1, "AmMemoryBlockAllocate failed, rc=%ld.\n", static_cast<long>(rc));
        return rc;
    }
    input(static_cast<uint8_t*>(*request));
    // A refusal leaves the filled block in *request with *requestType 0, so the caller has a block
    // to free either way.
    if (AmAskYesNo("Do you wish to proceed with your request")) *requestType = type;
    return 0;
}

int32_t AmPrint(const char* format, ...) {
    if (format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    Write(Format(format, args));
    va_end(args);
    // Off a terminal nothing is counted, so redirected output never waits for a key. The text is
    // already written, so the pause follows the 20th line.
    if (std::strchr(format, '\n') == nullptr || !gIo->interactive()) return 0;
    if (++AmConsole().pagerLines < kAmPageLines) return 0;
    return Pause();
}

int32_t AmPrintColumn(const std::string& text, size_t width) {
    return AmPrint("%s", AmTextPad(text, std::min(width, kColumnMax)).c_str());
}

void AmOut(const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    Write(Format(format, args));
    va_end(args);
}
