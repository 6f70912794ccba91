// The FS console's command table and its dispatch. The console program
// parses each command line itself and sends the command's id (the second
// word of its CMCmd); the console maps the id to a handler through a fixed
// table of 50 rows and an end row, searched in order.
//
// A row runs only on a console whose level is at least the row's level;
// below it the console says "The command is not available at this console
// level." The rows of the unrecognised-command handler, and the end row
// that every id without a row reaches, are never refused.
#pragma once

#include <cstdint>

struct FsConsoleContext;

inline constexpr int32_t kConsoleLogoutCommand = 28;

// A handler takes the console's context and gives 1 (its result is not
// used by the dispatch).
using ConsoleHandler = int32_t (*)(FsConsoleContext* context);

struct ConsoleCommand {
    int32_t id;
    int32_t level;
    ConsoleHandler handler;
};

// The first row whose id is `id`, else the end row (id -1).
const ConsoleCommand& ConsoleFindCommand(int32_t id);
// Runs the row of the context's command (after the level test), with the
// copy of the current directory the command works with.
void ConsoleDispatch(FsConsoleContext* context);
// "The name specified is not recognized as a command." 1.
int32_t ConsoleUnknownCommand(FsConsoleContext* context);
