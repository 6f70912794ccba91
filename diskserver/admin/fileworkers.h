// The workers behind the FS console's file commands: delete, rename, copy,
// move and create by path (with the missing intermediate folders), and the
// read of one piece of a file for a dump. A command fills one
// FileCommandRequest from its arguments (on its own stack) and hands it to
// the workers; the workers resolve its texts with the console path calls
// (consolepath.h), act on the disk server's own file system as the system
// user {3853, 0, 0} (kSuperUser) and print on the request's console.
//
// Every worker refuses a file on a volume that is not online (-105), as
// every console file command does before it touches a volume.
//
// Thread safety: the workers keep no state of their own; two consoles may
// run them at the same moment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

struct FsConsoleContext;

// A path text of the consoles: 480 characters, a NUL, one spare byte.
inline constexpr size_t kFileRequestTextBytes = 482;
inline constexpr size_t kFileChunkBytes = 1024;

// Values of FileCommandRequest::resolution and ::destinationResolution.
inline constexpr int32_t kRequestNamesItself = 1;   // path names the file or container
inline constexpr int32_t kRequestInContainer = 2;   // path is a container, name is in it
inline constexpr int32_t kRequestNotFound = 3;

// Values of FileCommandRequest::argumentKind and ::destinationKind: a path
// text, or a file-id text ("0x..."). For create: 1 an absolute path, 2 a
// container's file-id text with a name after its first '|', 3 invalid.
inline constexpr int32_t kRequestPathText = 1;
inline constexpr int32_t kRequestFileIdText = 2;
inline constexpr int32_t kRequestInvalid = 3;

// FileCommandRequest::createFlags: make a container, not a file.
inline constexpr uint32_t kCreateContainer = 0x1;

// Result of CreateEntry (and CreateByPath) for the root container, whose
// entries are the disks: nothing is created there.
inline constexpr int32_t kCreateInRoot = -4;

// One file command's arguments, as the command filled them.
//
// The file a request names: with argumentKind kRequestPathText, path and
// name joined with '|' (path alone when name is empty); with
// kRequestFileIdText, path alone (a file-id text).
struct FileCommandRequest {
    char path[kFileRequestTextBytes] = {};  // container path, full path or file-id text
    char name[kFileRequestTextBytes] = {};  // last component or pattern; "" for the file itself
    int32_t resolution = kRequestNotFound;
    int32_t argumentKind = kRequestPathText;
    FileId createdId = 0;                              // what CreateByPath made
    char destinationPath[kFileRequestTextBytes] = {};  // copy and move
    char newName[kFileRequestTextBytes] = {};          // rename; copy's new name
    int32_t destinationResolution = kRequestNotFound;
    int32_t destinationKind = kRequestPathText;
    uint32_t createFlags = 0;
    FsConsoleContext* console = nullptr;  // the console that runs the command (its output)
};

// Deletes the file the request names, a container with its whole subtree.
// 0; 1 when part of a tree could not be deleted (what could not stays, with
// the containers above it); the negative status of the resolution or of the
// deletion.
int32_t DeleteByPath(FileCommandRequest* request);

// Renames the file the request names to newName (within its container). 0
// or a negative status.
int32_t RenameByPath(FileCommandRequest* request);

// Copies the file the request names (a container with its subtree) into the
// container destinationPath names, the copies owned by the system user and
// dated now; when newName is not empty and differs from name, the copy is
// renamed to it. 0 or a negative status (a copy whose rename failed stays,
// under the source's name).
int32_t CopyByPath(FileCommandRequest* request);

// Moves the file the request names (with its subtree) into the container
// destinationPath names. 0 or a negative status.
int32_t MoveByPath(FileCommandRequest* request);

// Makes a file (type 0) or a container (type 1) named `name` (8-bit, cut to
// 80 characters) in `folder`: 0 with its id in *created; kCreateInRoot for
// the root container (nothing is made); a negative status.
int32_t CreateEntry(FileId folder, int32_t type, const char* name, FileId* created);

// The create command's work: a container when createFlags has
// kCreateContainer, else a file. With a file-id text (argumentKind 2) the
// entry is made in that container under name; with a path (argumentKind 1)
// every missing folder on the way is made first. Each step is reported on
// the console; the new id goes into createdId. 0 or a negative status.
int32_t CreateByPath(FileCommandRequest* request);

// The failures of ReadFileChunk.
inline constexpr int32_t kChunkCannotOpen = -1;
inline constexpr int32_t kChunkNoReadAccess = -2;
inline constexpr int32_t kChunkReadFailed = -3;
// Reads kFileChunkBytes bytes of the data fork of `file` at `offset` into
// `area`: the byte count (0 at the end); kChunkCannotOpen; kChunkNoReadAccess
// (it was opened without read access); kChunkReadFailed.
int32_t ReadFileChunk(FileId file, int32_t offset, uint8_t area[kFileChunkBytes]);

// The file id of `path` ('|'-joined names) below `container`, mapped as the
// system user: the id, or a negative status.
int32_t MapAsSuperuser(FileId container, const MChar* path);
