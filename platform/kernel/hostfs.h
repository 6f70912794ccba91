// Host file-system calls of the kernel library beyond the standard C and C++
// libraries and the host files of hostfile.h: Windows-style attributes,
// folder creation, a folder listing with entry times, and a private
// temporary folder.
// Every call is thread safe (they touch only their arguments).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Attributes of a path (Windows values), following a symbolic link as a
// Windows path would name its target.
inline constexpr uint32_t kTvFileAttrReadOnly = 0x01;  // the owner may not write it
inline constexpr uint32_t kTvFileAttrDirectory = 0x10;
inline constexpr uint32_t kTvFileAttrNormal = 0x80;         // neither of the above
inline constexpr uint32_t kTvFileAttrInvalid = 0xFFFFFFFF;  // the path does not exist

// kTvFileAttrInvalid when the path (or its link's target) does not exist or
// cannot be examined; else the attributes. Read-only is the POSIX form of the
// read-only attribute: the file has no write bit for its owner, whoever asks.
uint32_t TvGetFileAttributes(const char* path);

// The host's error for "the name exists already" (Windows error 183).
inline constexpr int32_t kTvErrAlreadyExists = 183;

// Creates the directory `path` (mode 0700 before the umask), its parent must
// exist: 0; kTvErrAlreadyExists when the name exists (directory or not); any
// other failure is the host's error number (positive).
int32_t TvCreateDir(const char* path);

// Creates `path` as a directory of the calling user closed to everyone else
// (mode 0700), or accepts it when it exists as exactly that: a real directory
// (not a symbolic link) owned by the user with no permission bits for group
// and others. 0; else a positive host error number (EACCES-like for an
// existing name that is not such a directory).
int32_t TvCreatePrivateDir(const char* path);

// "<TMPDIR, else /tmp>/<prefix>-<uid>": a per-user folder name under the
// host's temporary folder (nothing is created).
std::string TvUserTempPath(const char* prefix);

// A file time: 100-nanosecond units since 1601-01-01 UTC (the Windows form).
inline constexpr int64_t kTvFileTimePerDay = 864000000000;
int64_t TvFileTimeNow();

// One entry of a directory listing. A symbolic link is listed as a link
// (isLink), never as what it points to; its time is the link's own.
struct TvDirEntry {
    std::string name;
    bool isDir = false;
    bool isLink = false;
    int64_t lastWrite = 0;  // file time of the last change of the entry's data
};

// Lists the directory `path` as the host gives it, "." and ".." included, in
// no particular order. A `path` whose last component is a symbolic link is
// not followed (an error). 0; else a positive host error number.
int32_t TvListDir(const char* path, std::vector<TvDirEntry>* entries);
