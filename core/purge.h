// The purge of old entries below a directory (Core's temporary folder).
#pragma once

#include <cstdint>

// Deletes, below `dir` (and `sub` inside it, when given), every file, link
// and directory whose last change lies more than `days` days back, going into
// subdirectories first; a directory is removed only when it is then empty.
// "." and ".." are passed over by name and a symbolic link is never followed:
// an old link is removed itself, what it names is left alone. Single failures
// are ignored. 0 when `dir` is null or cannot be listed, else 1.
int32_t CorePurgeDir(const char* dir, const char* sub, int32_t days);
