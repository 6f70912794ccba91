// The asset-manager console: an interactive text console for the asset
// manager's databases, entered through AmAutoNode (the program amconsole).
// One console per process, on one thread; it holds one connection to the
// asset manager from its start to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/am/amconn.h"

// Where the console reads and writes: the terminal of the program by
// default; tests give their own.
struct AmConsoleIo {
    // One input line without its line end: false at the end of the input.
    bool (*readLine)(std::string* line);
    // One key for the pager (kZoKeySequence, kZoKeyEnd or the key's byte).
    int32_t (*readKey)();
    // True when a person types at a terminal: the pager pauses and typed-
    // ahead input is discarded before a prompt only then.
    bool (*interactive)();
    void (*discardInput)();
    void (*write)(const char* text, size_t bytes);
};
// null: back to the terminal. The table must outlive its use.
void AmConsoleSetIo(const AmConsoleIo* io);
const AmConsoleIo& AmConsoleIoGet();

// What the console keeps between commands.
struct AmConsoleState {
    AmCaConn conn;
    std::string currentIdText;  // the number the id fields of requests take
    // The node without an address that the last node reply found.
    std::string nodeAddressText;
    std::string nodeSecondName;
    std::string nodeFlagsText;
    int32_t pagerLines = 0;  // lines since the last input or page break
    bool inputEnded = false;
};
AmConsoleState& AmConsole();
// A fresh state (the connection closed first; its console-agent session
// stays), for a new console or a test.
void AmConsoleReset();

// The console: the node's configuration file must exist, then the
// connection, the automatic node commands, and the commands read from the
// input until quit or the end of the input. 0 then; 1 when the start fails
// (the reason is on standard error).
inline constexpr int32_t kAmStartFailed = 1;
int32_t AmAutoNode();
