// The FS console's file commands on the disk server's file system: DELETE
// (id 9), DUMP (id 12), RENAME (id 30), COPY (id 7), MOVE (id 23), create
// (id 8) and file identifier to path (id 55). Each fills a
// FileCommandRequest from its arguments (fileworkers.h), expands wildcard
// patterns with the container scan, asks what it must ask, and hands each
// file to the workers; every result that is not 0 is printed and the
// command goes on with the next match or source, except where said.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/admin/fileworkers.h"

// Fills path, name, resolution and argument kind of `request` from one
// argument: a path text through the console's argument resolution (name:
// its last component or pattern); a file-identifier text into path alone,
// resolved as the file's kind (1 container, 2 file, 3 not found), or as 1
// when `idNamesItself` (DELETE).
void ConsoleFillRequest(FileCommandRequest* request, const char* argument, bool idNamesItself);

// What ConsoleForEachNamedFile does with each file: `run` (a result that is
// not 0 ends the walk of a pattern's matches).
struct NamedFileStep {
    const char* command;  // for the scan's error line
    int32_t (*run)(FsConsoleContext* context, FileId file, const void* data);
    const void* data;
    bool dump;            // a failed heading ends the walk; a pattern without a match says so
    const char* refusal;  // when set, printed in place of the walk (once found)
};
// Runs the step on each file one argument names (filled as by
// ConsoleFillRequest, a file identifier by its kind): the not-found line
// when it names nothing; each match of a pattern in a container after its
// "path|name:" line, then "*** COMMAND: error code %d ***" when the scan
// does not end normally; else the file of the path, after its "path:" line.
void ConsoleForEachNamedFile(FsConsoleContext* context, const char* argument,
                             const NamedFileStep& step);

// DELETE target [/p]: a container or a file-identifier names itself and is
// deleted with its subtree after one question; a pattern deletes every
// match (with /p each after its own question; a "no" ends the command). A
// match that cannot be deleted is reported once and passed over, and the
// scan goes on from there, so each entry of the container is read once. 1.
int32_t ConsoleDeleteCommand(FsConsoleContext* context);
// DUMP target: the data fork of each file named, as hexadecimal lines. 1.
int32_t ConsoleDumpCommand(FsConsoleContext* context);
// RENAME target newname. 1.
int32_t ConsoleRenameCommand(FsConsoleContext* context);
// COPY sources... [destination]: every source (every match of a pattern)
// into the destination container (the current directory with one
// parameter), then the number of files copied. 1.
int32_t ConsoleCopyCommand(FsConsoleContext* context);
// MOVE sources... container. 1.
int32_t ConsoleMoveCommand(FsConsoleContext* context);
// CREATE path [/d]: a file (with /d a container), the missing containers on
// a path made first. A name after a file identifier ("0x1f|name") is one
// entry's name: empty or holding '|' it is refused and nothing is made. 1.
int32_t ConsoleCreateCommand(FsConsoleContext* context);
// FIDPATH 0x...: the path of a file identifier. 1.
int32_t ConsoleFidPathCommand(FsConsoleContext* context);
