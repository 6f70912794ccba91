// Core's update list: the files a software update imported into the update
// folder because they cannot be replaced while the system runs, and where
// the launcher is to move each (platform/net/sysarea/updlistfile.h gives
// the file's form). The list is held in memory from start-up
// (CoreUpdListInit) to the exit procedure, which writes it unless it is
// committed and its file exists. Thread safe (one lock).
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/sysarea/updlistfile.h"

// Sets the list up with the /updlist path (empty: the update folder's
// UPDLIST) and reads an existing file; a failure ends Core.
void CoreUpdListInit(const char* path);
// Reads the file: 0, or 8015 after message 146 or 189. A list committed by
// a run before (its update is not applied yet) gives an empty list.
int32_t CoreUpdListRead();
// The empty list: magic, version 2, no records, flag word 0.
void CoreUpdListReset();
// Rewrites the file with the list (a temporary file renamed into place; no
// file when the list is empty): 0, or 8012, 8014, 8016, 8018 after message
// 143, 145, 147 or 149.
int32_t CoreUpdListWrite();
// True when the file is there.
bool CoreUpdListExists();
// Sets the committed bit and writes the file; a failure ends Core.
void CoreUpdListCommit();
void CoreUpdListUncommit();
bool CoreUpdListIsCommitted();
// Adds (or, for the same source, replaces) the record `source` -> `destination`:
// 0; 0 without a change when the list holds 40 records already; kCoreFailed
// when a folder part is longer than 259 or a name longer than 255 characters.
int32_t CoreUpdListAdd(const std::string& source, const std::string& destination);
// Frees the list (after the exit procedure's write).
void CoreUpdListFree();

// For tests and the exit procedure: the list is set up, its path, its records.
bool CoreUpdListReady();
std::string CoreUpdListPath();
size_t CoreUpdListCount();
UpdListEntry CoreUpdListEntryAt(size_t index);
