// The file commands of the FS consoles.
#include "diskserver/admin/filecmds.h"

#include <cstdio>
#include <cstring>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consoleformat.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/dircmd.h"
#include "diskserver/service/pwhash.h"
#include "platform/net/am/amlist.h"

namespace {

constexpr char kAreYouSure[] = "Are you sure?";

// Cuts the text to kFileRequestTextBytes - 1 characters and terminates it in every case. The bound
// in the parameter is not checked by the compiler, so `out` must really have that size. Passing
// the text as an argument keeps a '%' in a file name from being read as a format.
void CopyText(char out[kFileRequestTextBytes], const char* text) {
    std::snprintf(out, kFileRequestTextBytes, "%s", text);
}

bool HasWildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

// The first switch, by its lower-cased first character (0 without one).
char FirstSwitch(const ConsoleArgs& args) {
    if (args.switches.empty()) return '\0';
    return ConsoleSwitchLetter(args.switches[0]);
}

// Sets the console alone. The command must fill path, name, kinds and resolutions before a worker
// gets the request; ConsoleCreateCommand also ors into createFlags and so builds on the value the
// type starts with.
FileCommandRequest RequestOf(FsConsoleContext* context) {
    FileCommandRequest r;
    r.console = context;
    return r;
}

// The question before a deletion: "path|name*. Are you sure?" (the '*' when
// the request names a container itself), or for a file identifier
// "Deleting entry at 0x.... Are you sure?".
bool ConfirmDelete(FsConsoleContext* context, const FileCommandRequest& r) {
    // Room for two request texts and the fixed words. The longer fixed part is that of the
    // identifier question: 18 characters before the path, 2 after it, 13 of kAreYouSure and the
    // terminator make 34 of the 40 extra bytes.
    char question[2 * kFileRequestTextBytes + 40];
    if (r.argumentKind == kRequestFileIdText) {
        std::snprintf(question, sizeof question, "Deleting entry at %s. %s", r.path, kAreYouSure);
    } else {
        // For a container "|Docs" with an empty name the question reads "|Docs|*. Are you sure?",
        // the same as for the pattern "*" inside it, since both empty the container.
        std::snprintf(question, sizeof question, "%s|%s%s. %s", r.path, r.name,
                      r.resolution == kRequestNamesItself ? "*" : "", kAreYouSure);
    }
    return ConsoleAskYesNo(&context->session, question);
}

void DeleteFailed(FsConsoleContext* context, const FileCommandRequest& r, int32_t rc) {
    ConsolePrintf(&context->session, "Error deleting file %s|%s: rc= %d.\r\n", r.path, r.name,
                  static_cast<int>(rc));
}

// Deletes every match of the request's pattern. Entries of a container do
// not move when one is freed, so the scan goes on where it was: after a
// deletion from the last match in the same block that was passed over (or
// from the block's start), after a failure from the failed match itself.
// Each entry is read once and an entry that cannot be deleted is tried once.
void DeleteMatches(FsConsoleContext* context, const FileCommandRequest& request, bool ask) {
    DirScan scan;
    // The scan has three outcomes: kScanMatch with an entry in `scan`, kScanEnd when the container
    // is done, and any other value as an error code. The loop runs on the first and the lines
    // after it tell the other two apart.
    int32_t rc = ConsoleScanFirst(request.path, request.name, &scan);
    bool matched = false;
    // Zero stands for no match passed over yet. The block is kept beside the identifier because
    // the identifier is a valid place to resume only within its own block.
    FileId passedOver = 0;
    uint32_t passedBlock = 0;
    for (; rc == kScanMatch; rc = ConsoleScanNext(&scan)) {
        matched = true;
        // Work on a copy, so that the request keeps its pattern while the copy carries the name of
        // this one match.
        FileCommandRequest match = request;
        CopyText(match.name, scan.name);
        // A "no" ends the whole command, not just this match: later matches stay, and neither the
        // error line nor the not-found line is printed.
        if (ask && !ConfirmDelete(context, match)) return;
        const int32_t deleted = DeleteByPath(&match);
        if (deleted == 0) {
            // The deleted entry can no longer mark the position, so the scan is set back to one
            // that still exists. With a, b and c in one block and b failing: after a, lastId
            // becomes 0 and the block is read from its start; b stays as lastId; after c, lastId
            // returns to b, so b is not tried again. If b lay in an earlier block, 0 is right, as
            // nothing in the present block was passed over.
            scan.lastId = passedOver != 0 && passedBlock == scan.blockOffset ? passedOver : 0;
        } else {
            DeleteFailed(context, match, deleted);
            // lastId is left alone here, so the next step goes on behind the entry that failed.
            passedOver = scan.lastId;
            passedBlock = scan.blockOffset;
        }
    }
    if (rc != kScanEnd) {
        ConsolePrintf(&context->session, "*** DELETE: error code %d ***\r\n", static_cast<int>(rc));
    } else if (!matched && !ask) {
        ConsolePrintLine(&context->session, kConsoleFileNotFound);
    }
}

// Copies or moves one source: each match of a pattern (listed first), or the
// file the request names. 1 per file done.
struct Transfer {
    const char* command;  // "COPY" or "MOVE", for the messages
    // Returns 0 when the file is done; any other value is printed as the error code. It gets a
    // pointer it may write through, which is why each match has its own request copy.
    int32_t (*work)(FileCommandRequest*);
    bool announce;  // COPY names each match of a wildcard pattern first
};

// The number in the error line tells the stage: (3) the single file or container, (2) building the
// list of matches, (1) one match of the list. Failures are printed here, and the caller sees them
// only as a smaller count.
int32_t TransferSource(FsConsoleContext* context, const Transfer& t, FileCommandRequest& r) {
    ConsoleSession* s = &context->session;
    // Only a path text that resolved to a name inside a container has something to scan for. A
    // file identifier, or a path that names a container itself, goes to the worker as one piece of
    // work.
    if (r.argumentKind != kRequestPathText || r.resolution != kRequestInContainer) {
        const int32_t rc = t.work(&r);
        if (rc == 0) return 1;
        ConsolePrintf(s, "*** %s(3): error code %d ***\r\n", t.command, static_cast<int>(rc));
        return 0;
    }
    // The list is complete before the first file is touched, because the work changes containers.
    // A COPY of "*" into the same container could otherwise meet the entries it has just made.
    ListHold matches;
    int32_t rc = AmListCreate(kDirListType, &matches.list);
    if (rc == 0) {
        rc = ConsoleDirCollect(context, r.path, r.name, 0, matches.list);
        // The end of the scan is the normal result of collecting, so it becomes 0 and the test
        // below sees only real failures. After such a failure the part already listed is not
        // worked on.
        if (rc == kScanEnd) rc = 0;
    }
    if (rc != 0) {
        ConsolePrintf(s, "*** %s(2): error code %d ***\r\n", t.command, static_cast<int>(rc));
        return 0;
    }
    // Taken from the pattern in `r`, since the copies below hold plain names. A source without
    // wildcards is thus copied without its name being printed.
    const bool wildcards = HasWildcard(r.name);
    int32_t done = 0;
    AmListScanBegin(matches.list);
    AmListItem* item = nullptr;
    while (AmListScan(matches.list, &item) == 0) {
        FileCommandRequest match = r;
        CopyText(match.name, DirMatchOf(AmListItemDataPtrGet(item)).name);
        if (t.announce && wildcards) ConsolePrintf(s, "%s|%s\r\n", match.path, match.name);
        rc = t.work(&match);
        // A failed match is reported and the loop goes on, so `done` can be smaller than the list.
        if (rc == 0) {
            ++done;
        } else {
            ConsolePrintf(s, "*** %s(1): error code %d ***\r\n", t.command, static_cast<int>(rc));
        }
    }
    // Closes the scan begun above. The loop has no early return, so this is reached on every path;
    // keep it so when adding one.
    AmListScanEnd(matches.list);
    return done;
}

// DUMP's step: the data fork of `file` in pieces of 1,024 bytes: 0 at the
// end; a failure of ReadFileChunk (after its message), or kChunkReadFailed
// when a line cannot be printed.
int32_t ConsoleDumpFile(FsConsoleContext* context, FileId file, const void* /*data*/) {
    ConsoleSession* s = &context->session;
    uint8_t piece[kFileChunkBytes];
    // The offset may advance by a full piece because the loop comes round only after a full one. A
    // file of 2,500 bytes gives 1,024, 1,024 and 452 and ends on the short piece; one of 2,048
    // bytes needs a third read, which gives 0.
    for (int32_t offset = 0;; offset += static_cast<int32_t>(kFileChunkBytes)) {
        const int32_t got = ReadFileChunk(file, offset, piece);
        // Each failure prints its own line and is returned. As the result is not 0, it also ends
        // the walk over a pattern's matches in ConsoleForEachNamedFile, so the files after an
        // unreadable one are not dumped.
        switch (got) {
            case kChunkCannotOpen:
                ConsolePrintf(s, "Cannot open file 0x%08x.\r\n", file);
                return got;
            case kChunkNoReadAccess:
                ConsolePrintf(s, "File 0x%08x cannot be read.\r\n", file);
                return got;
            case kChunkReadFailed:
                ConsolePrintf(s, "Error reading file 0x%08x.\r\n", file);
                return got;
            default:
                break;
        }
        if (got <= 0) return 0;
        if (ConsoleHexLines(s, piece, static_cast<size_t>(got)) != 0) return kChunkReadFailed;
        if (static_cast<size_t>(got) < kFileChunkBytes) return 0;
    }
}

}  // namespace

// Writes only the source side of the request: name, path, argumentKind and resolution. COPY and
// MOVE rely on this when they fill one request again for each source and keep the destination.
void ConsoleFillRequest(FileCommandRequest* request, const char* argument, bool idNamesItself) {
    request->name[0] = '\0';
    if (ConsoleArgumentKind(argument) == kArgumentFileId) {
        request->argumentKind = kRequestFileIdText;
        CopyText(request->path, argument);
        // With idNamesItself the identifier is not looked up, so one that leads nowhere is not
        // refused here; DELETE then learns of it from the result of DeleteByPath, after its
        // question.
        request->resolution = idNamesItself ? kRequestNamesItself : ConsolePathKind(request->path);
        return;
    }
    request->argumentKind = kRequestPathText;
    request->resolution = ConsoleResolveArgument(argument, request->path, request->name);
}

void ConsoleForEachNamedFile(FsConsoleContext* context, const char* argument,
                             const NamedFileStep& step) {
    ConsoleSession* s = &context->session;
    FileCommandRequest r = RequestOf(context);
    ConsoleFillRequest(&r, argument, false);
    if (r.resolution == kRequestNotFound) {
        ConsolePrintLine(s, kConsoleFileNotFound);
        return;
    }
    // Tested after the resolution, so a name that does not exist gets the not-found line even from
    // a step that refuses to run.
    if (step.refusal != nullptr) {
        ConsolePrintLine(s, step.refusal);
        return;
    }
    if (r.argumentKind == kRequestPathText && r.resolution == kRequestInContainer) {
        DirScan scan;
        int32_t rc = ConsoleScanFirst(r.path, r.name, &scan);
        bool matched = false;
        for (; rc == kScanMatch; rc = ConsoleScanNext(&scan)) {
            matched = true;
            const int32_t printed = ConsolePrintf(s, "%s|%s:\r\n", r.path, scan.name);
            // A dump is nothing but output, so it stops when its heading cannot be printed. Other
            // steps still run on the file.
            if (printed != 0 && step.dump) return;
            // For the current match lastId is the file's identifier. A step that ends the walk
            // returns at once, without the scan's error line, since the scan itself did not fail.
            if (step.run(context, scan.lastId, step.data) != 0) return;
        }
        if (rc != kScanEnd) {
            ConsolePrintf(s, "*** %s: error code %d ***\r\n", step.command, static_cast<int>(rc));
        } else if (!matched && step.dump) {
            ConsolePrintLine(s, kConsoleFileNotFound);
        }
        return;
    }
    ConsolePrintf(s, "%s:\r\n", r.path);
    FileId file = 0;
    // The heading comes first, so a not-found line stands below the path it belongs to. Without
    // this test the step would run on identifier 0.
    if (!ConsolePathFound(r.path, &file)) {
        ConsolePrintLine(s, kConsoleFileNotFound);
        return;
    }
    // The result is not needed: there is one file and no walk to end.
    step.run(context, file, step.data);
}

int32_t ConsoleDeleteCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    FileCommandRequest r = RequestOf(context);
    ConsoleFillRequest(&r, args.parms[0], true);
    if (r.resolution == kRequestNotFound) {
        ConsolePrintLine(&context->session, "Cannot find the path specified.");
        return 1;
    }
    // The question for the whole request covers a container or identifier and the bare pattern
    // "*". A narrower pattern such as "a*" is deleted without a question unless /p is given; "*"
    // with /p asks once here and then for each match.
    if (r.resolution == kRequestNamesItself || std::strcmp(r.name, "*") == 0) {
        if (!ConfirmDelete(context, r)) return 1;
    }
    if (r.resolution == kRequestNamesItself) {
        if (const int32_t rc = DeleteByPath(&r); rc != 0) DeleteFailed(context, r, rc);
        return 1;
    }
    DeleteMatches(context, r, FirstSwitch(args) == 'p');
    return 1;
}

int32_t ConsoleDumpCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    // No data and no refusal; the flag set to true makes a failed heading end the walk and a
    // pattern without a match print the not-found line.
    const NamedFileStep dump = {"DUMP", ConsoleDumpFile, nullptr, true, nullptr};
    ConsoleForEachNamedFile(context, args.parms[0], dump);
    return 1;
}

int32_t ConsoleRenameCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    FileCommandRequest r = RequestOf(context);
    ConsoleFillRequest(&r, args.parms[0], false);
    if (args.parms.size() < 2) {
        ConsolePrintLine(s, "New file name if not specified.");
        return 1;
    }
    // The tests below look at this copy, possibly cut to the field's size, and so at exactly the
    // text RenameByPath receives.
    CopyText(r.newName, args.parms[1]);
    // The tests form one chain, so at most one message is printed, and RenameByPath in the last
    // condition runs only when all the tests before it have passed.
    if (r.resolution == kRequestNotFound) {
        ConsolePrintLine(s, "Cannot find the file specified.");
    } else if (std::strchr(r.newName, '|') != nullptr) {
        ConsolePrintLine(s, "New name should be a file name but not a path.");
    } else if (HasWildcard(r.name) || HasWildcard(r.newName)) {
        ConsolePrintLine(s, "A file name should not contain wildcards.");
    } else if (const int32_t rc = RenameByPath(&r); rc != 0) {
        ConsolePrintf(s, "*** RENAME: error code %d ***\r\n", static_cast<int>(rc));
    }
    return 1;
}

int32_t ConsoleCopyCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    FileCommandRequest r = RequestOf(context);
    // The current directory is the destination unless a second parameter replaces it. The empty
    // newName goes with it, so that a COPY with one parameter passes no new name.
    ConsoleCommandCwd(r.destinationPath);
    r.newName[0] = '\0';
    size_t sources = args.parms.size();
    if (sources == 1) {
        r.destinationResolution = kRequestInContainer;
        r.destinationKind = kRequestPathText;
    } else {
        // Takes the last parameter as the destination and out of the sources: with three
        // parameters `sources` becomes 2 and the loop below handles 0 and 1.
        const char* destination = args.parms[--sources];
        if (ConsoleArgumentKind(destination) == kArgumentFileId) {
            r.destinationResolution = kRequestInContainer;
            r.destinationKind = kRequestPathText;
            CopyText(r.newName, destination);
        } else {
            r.destinationKind = kRequestPathText;
            r.destinationResolution =
                ConsoleResolveArgument(destination, r.destinationPath, r.newName);
        }
        if (r.destinationResolution == kRequestNotFound) {
            ConsolePrintLine(s, "Destination path not found.");
            return 1;
        }
    }
    constexpr Transfer kCopy = {"COPY", CopyByPath, true};
    int32_t copied = 0;
    for (size_t i = 0; i < sources; ++i) {
        ConsoleFillRequest(&r, args.parms[i], false);
        if (r.resolution == kRequestNotFound) {
            ConsolePrintLine(s, "Source path not found.");
            // A missing source costs only its own files; the others are still copied, and the
            // total is printed even when it is 0.
            continue;
        }
        copied += TransferSource(context, kCopy, r);
    }
    ConsolePrintf(s, "%10d file(s) copied.\r\n", static_cast<int>(copied));
    return 1;
}

int32_t ConsoleMoveCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.size() < 2) return 1;
    FileCommandRequest r = RequestOf(context);
    const char* destination = args.parms.back();
    if (ConsoleArgumentKind(destination) == kArgumentFileId) {
        r.destinationKind = kRequestFileIdText;
        CopyText(r.destinationPath, destination);
        r.destinationResolution = ConsolePathKind(r.destinationPath);
    } else {
        // The resolution needs somewhere to put a last component. The name is dropped, because the
        // test below accepts only a destination that is a container itself.
        char unused[kFileRequestTextBytes] = {};
        r.destinationKind = kRequestPathText;
        r.destinationResolution = ConsoleResolveArgument(destination, r.destinationPath, unused);
    }
    // Refuses a missing destination and an existing plain file alike, before any source is
    // touched. MOVE therefore cannot give a new name.
    if (r.destinationResolution != kRequestNamesItself) {
        ConsolePrintLine(s, "Destination directory is not found.");
        return 1;
    }
    constexpr Transfer kMove = {"MOVE", MoveByPath, false};
    // Stops before the last parameter, which is the destination: with three parameters, 0 and 1
    // are moved.
    for (size_t i = 0; i + 1 < args.parms.size(); ++i) {
        ConsoleFillRequest(&r, args.parms[i], false);
        if (r.resolution == kRequestNotFound) {
            ConsolePrintLine(s, "Source path not found.");
            continue;
        }
        TransferSource(context, kMove, r);
    }
    return 1;
}

int32_t ConsoleCreateCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    const char* text = args.parms[0];
    FileCommandRequest r = RequestOf(context);
    if (FirstSwitch(args) == 'd') r.createFlags |= kCreateContainer;
    // The whole text is copied first; the branches below keep it for a path from the root, cut it
    // after an identifier, or replace it by the current directory with the text appended.
    CopyText(r.path, text);
    r.name[0] = '\0';
    if (text[0] == '|') {
        r.argumentKind = kRequestPathText;
    } else if (ConsoleArgumentKind(text) == kArgumentFileId) {
        const char* bar = std::strchr(text, '|');
        // An identifier without a '|' carries no name for a new entry, so it is marked invalid and
        // refused below.
        r.argumentKind = bar != nullptr ? kRequestFileIdText : kRequestInvalid;
        if (bar != nullptr) {
            // One entry of that container: a name that holds another '|'
            // would make an entry that no path reaches.
            if (bar[1] == '\0' || std::strchr(bar + 1, '|') != nullptr) {
                ConsolePrintf(s, "Invalid filename %s.\r\n", text);
                return 1;
            }
            CopyText(r.name, bar + 1);
            // Cuts the path at the bar, as r.path starts with the same characters as the argument:
            // "0x1f|name" has its bar at 4, leaving "0x1f" in path and "name" in name.
            r.path[bar - text] = '\0';
        }
    } else {
        ConsoleCommandCwd(r.path);
        ConsoleAppendPath(r.path, text);
        r.argumentKind = kRequestPathText;
    }
    if (r.argumentKind == kRequestInvalid) {
        ConsolePrintf(s, "Invalid filename %s.\r\n", r.path);
    } else if (std::strcmp(r.path, "|") == 0) {
        ConsolePrintLine(s, "Cannot create file \"|\".");
    } else if (const int32_t rc = CreateByPath(&r); rc != 0) {
        ConsolePrintf(s, "Error %d creating file.\r\n", static_cast<int>(rc));
    }
    return 1;
}

int32_t ConsoleFidPathCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    const char* text = args.parms[0];
    if (ConsoleArgumentKind(text) != kArgumentFileId) {
        ConsolePrintLine(s, "Argument is not a file identifier.");
        return 1;
    }
    const int32_t id = ConsolePathToId(text);
    char path[kConsolePathBytes] = {};
    // A negative id is a failure and must not be cast to a FileId; the first half of the condition
    // keeps it from the lookup.
    if (id >= 0 && ConsoleIdToPath(static_cast<FileId>(id), path, true) == 0) {
        ConsolePrintf(s, "File identifier 0x%08X translates to:\r\n", static_cast<unsigned>(id));
        ConsolePrintLine(s, path);
    } else {
        // Reads the number again from the argument, behind its two-character prefix, because `id`
        // may hold a failure value and the line should show what was typed.
        ConsolePrintf(s, "File identifier 0x%08X not found.\r\n",
                      static_cast<unsigned>(ParseHex(text + 2)));
    }
    return 1;
}
