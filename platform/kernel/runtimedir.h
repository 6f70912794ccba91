// The runtime folder of a node: every cross-program object of one node (the
// shared system area, process mailboxes and semaphores, named events, the job,
// the services-started notice) is a file under it.
//
// The folder is ZORLO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/zorlo, else
// /tmp/zorlo-<uid>. It is read from the environment on every call (tests and
// programs may point it elsewhere) and created with mode 0700 when missing.
#pragma once

#include <string>

// The runtime folder's path, without a trailing '/'. Does not create it.
std::string RuntimeDir();

// Creates the runtime folder (and a missing last parent) with mode 0700.
// Returns 0, or -errno when it cannot be created or is not a directory.
int EnsureRuntimeDir();

// The file that holds the object `name` of kind `kind` (for example "event",
// "Local\Zorlo Disk Service Termination Event"): "<RuntimeDir()>/<kind>.<name>"
// with every byte outside [A-Za-z0-9._-] written as %XX, so that distinct names
// map to distinct files. When `maxBytes` is nonzero and the path would be longer
// (Unix socket paths are limited), the name part is replaced by "#" and a
// 64-bit hash of the name in hexadecimal.
std::string RuntimeObjectPath(const char* kind, const char* name, size_t maxBytes = 0);
