// Core's small file and environment operations, used by every Core module.
// Paths are host paths ('/' separators; configuration text is converted with
// HostPathFromConfig before it gets here). Results are Core's codes
// (corestatus.h). Thread safe (they touch only their arguments).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "strings/mstr.h"

// 8010 when `path` does not exist; 8011 when a directory was wanted and it is
// none; 8012 when a file was wanted and it is a directory; 8018 when it is
// read-only (its owner may not write it); else 0.
int32_t CoreCheckFile(const char* path, bool wantDirectory);

// CoreCheckFile for a directory, creating a missing one: 0; 8013 when it
// cannot be created; the check's other codes.
int32_t CoreCheckCreateDir(const char* path);

// Opens `path` for writing and reading, emptied ("wb+"): 0 with *file, or 8014.
int32_t CoreFileCreate(const char* path, std::FILE** file);
// Writes `count` items of `size` bytes: the number written (fwrite).
size_t CoreFileWrite(const void* data, size_t size, size_t count, std::FILE* file);

// Deletes the file `path`: 0; CoreCheckFile's code when it is no deletable
// file (8010 when there is nothing to delete, logged nowhere); 8020 when the
// removal fails (logged with the host's error number).
int32_t CoreDeleteFile(const char* path);

// The first blank-delimited word of the variable `name` into `buffer` (of
// `size` bytes, cleared first): 0; 8022 when it is unset; 8023 when its value
// holds no word; 8027 when the word does not fit (nothing past the buffer is
// written).
int32_t CoreGetEnvironValue(const char* name, char* buffer, size_t size);

// A decimal number as "%ld" reads it (blanks, a sign, digits; what follows
// is not looked at): false when there is none or it lies outside [low, high].
bool CoreReadNumber(const char* text, long low, long high, long* out);
// The first blank-delimited word of `text` as "%s" reads it, "" when none.
std::string CoreFirstWord(const char* text);

// Copies 8-bit text into a name out (an MStr of `units` units; null or 0:
// nothing), each byte one unit, cut to fit and always terminated.
void CoreNameOut(MChar* out, size_t units, const char* text);

// The part of `path` after its last '/', or the whole text.
std::string CoreBaseName(const std::string& path);
// The extension of the path's base name (after its last '.'), "" when none.
std::string CoreFileExt(const std::string& path);
// True for the extension "EXE" in any case and for a name without one
// (programs have none here).
bool CoreIsExeFile(const std::string& path);
// True when the path starts with '/'.
bool CoreIsAbsPath(const std::string& path);

// 0 when the pattern (its last component may hold '*' and '?') names an
// existing entry, else -1.
int32_t CoreFindFile(const char* pattern);
// 0 when both paths are files of the same size and modification time, else -1.
int32_t CoreSameFile(const char* a, const char* b);
// Copies the file `from` over `to`: 0, or 8015 when `from` cannot be read,
// 8016 when `to` cannot be written.
int32_t CoreCopyFile(const char* from, const char* to);
