// The host console of the Vd process itself (the window or terminal Vd runs
// in), for the operator screens that ask the person at the server directly.
//
// `console` names the streams to use; null means the process's standard
// input and output. Before a read, output is flushed so that a prompt shows.
// Pending type-ahead is not dropped: the platform offers no call that drops
// a terminal's unread input, and dropping buffered input of a pipe or file
// would lose lines the operator's script meant for the next question.
// Not thread safe on one console: one screen asks at a time.
#pragma once

#include <cstdint>
#include <cstdio>

struct HostConsole {
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
};

// Reads one line into `buffer`: at most size - 1 characters and a
// terminator, without the line end. The rest of a longer line is read and
// dropped, so the next read starts on the next line. Returns `buffer`, or
// null at the end of input (or for size 0).
char* FsGetLine(const HostConsole* console, char* buffer, int32_t size);
// One character (getchar), or EOF.
int32_t FsGetChar(const HostConsole* console);
// One decimal number (scanf "%d"); 0 when none was read.
int32_t FsGetInt(const HostConsole* console);
// Writes one character.
void FsPutChar(const HostConsole* console, int32_t character);
// Writes a text as it stands (no format arguments: '%' is printed as is).
void FsPrintf(const HostConsole* console, const char* text);
// Flushes the console's output.
void FsFlushConsole(const HostConsole* console);

// Operator-wait hooks of the console interface that this server does not
// use: each prints "<name> stub out\n" and does nothing else.
void WaitForUser();
void DisconnectFromUser();
void StopWaitingForUser();
