// The host-file device of the transfer engine: a backup host file written
// or read through a buffer, so that one host call carries many 1024-byte
// records. The bytes in the file are exactly those handed in; a writer is
// complete only after XferFileFinish has flushed and synced it.
//
// Every call gives 0 or kXferDeviceFailed (-1); the first failure sticks (a
// later write or read fails at once) and its host status stays readable
// for messages. A file belongs to the process that runs its transfer.
#pragma once

#include <cstddef>
#include <cstdint>

struct XferFile;

// Creates (or empties) `path` for writing, denying sharing while it is
// open. 0 with *file, or -1 with the host status in *hostStatus when given.
int32_t XferFileCreate(const char* path, XferFile** file, int32_t* hostStatus = nullptr);
// Opens an existing file for reading.
int32_t XferFileOpen(const char* path, XferFile** file, int32_t* hostStatus = nullptr);

// Appends `bytes` bytes (buffered).
int32_t XferFileWrite(XferFile* file, const void* src, size_t bytes);

// Reads exactly `bytes` bytes; -1 when the file ends before them or the
// host read fails.
int32_t XferFileRead(XferFile* file, void* dst, size_t bytes);

// Writes out what is buffered and syncs the file to the host's disk.
int32_t XferFileFinish(XferFile* file);

// Closes the file and frees the record (null is ignored). A writer that was
// not finished leaves what the host took so far. The close's own result.
int32_t XferFileClose(XferFile* file);

// The host status (hostfile.h) of the first failure; 0 when there was none
// or the file ended early.
int32_t XferFileHostStatus(const XferFile* file);
