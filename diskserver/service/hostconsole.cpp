// Host console functions of the Vd process.
#include "diskserver/service/hostconsole.h"

#include <cstring>

#include "platform/kernel/kernel.h"

namespace {

// A null console and a null stream inside a console both fall back to the standard stream, each
// direction on its own, so a console may name just one of the two.
std::FILE* In(const HostConsole* console) {
    return console != nullptr && console->in != nullptr ? console->in : stdin;
}

std::FILE* Out(const HostConsole* console) {
    return console != nullptr && console->out != nullptr ? console->out : stdout;
}

// Reads up to the end of the current line (or of the input).
void DropRestOfLine(std::FILE* in) {
    // An int, so that EOF stays distinct from every character value.
    int c = 0;
    do {
        c = std::fgetc(in);
    } while (c != '\n' && c != EOF);
}

}  // namespace

char* FsGetLine(const HostConsole* console, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return nullptr;
    std::fflush(Out(console));
    std::FILE* in = In(console);
    if (std::fgets(buffer, size, in) == nullptr) return nullptr;
    const size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') {
        // The line end fit into the buffer, so the whole line has been read and nothing is left to
        // drop.
        buffer[length - 1] = '\0';
    } else if (static_cast<int32_t>(length) == size - 1) {
        // With size 4 and the line "abcdef", fgets stores "abc" and "def" is dropped here. A
        // shorter text without a line end is the input's last line.
        DropRestOfLine(in);
    }
    return buffer;
}

int32_t FsGetChar(const HostConsole* console) {
    std::fflush(Out(console));
    return std::fgetc(In(console));
}

int32_t FsGetInt(const HostConsole* console) {
    std::fflush(Out(console));
    int value = 0;
    // Only the number is consumed. The line end after it stays in the stream, so an FsGetLine that
    // follows first meets the rest of this line.
    if (std::fscanf(In(console), "%d", &value) != 1) return 0;
    return value;
}

void FsPutChar(const HostConsole* console, int32_t character) {
    std::fputc(character, Out(console));
}

void FsPrintf(const HostConsole* console, const char* text) {
    if (text != nullptr) std::fputs(text, Out(console));
}

void FsFlushConsole(const HostConsole* console) {
    std::fflush(Out(console));
}

void WaitForUser() {
    zoprintf("WaitForUser stub out\n");
}

void DisconnectFromUser() {
    zoprintf("DisconnectFromUser stub out\n");
}

void StopWaitingForUser() {
    zoprintf("StopWaitingForUser stub out\n");
}
