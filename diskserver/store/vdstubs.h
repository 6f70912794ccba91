// The disk server's version, its internal error-log entry, and the old entry
// points whose callers remain but whose bodies do nothing in this system.
#pragma once

#include <cstdint>

struct PodEntry;

inline constexpr uint32_t kVdVersionMajor = 4;
inline constexpr uint32_t kVdVersionMinor = 3;
inline constexpr uint32_t kVdVersionPatch = 5;

// Fills major, minor, patch.
void VdGetVersion(uint32_t version[3]);

// The internal error-log entry: stores nothing, but writes the title and the
// text to the trace (level 1), so that what callers report can be seen.
// `level` is 0 from every caller.
void InternalErrorLog(uint32_t level, const char* title, const char* text);

// The blank-tape wait's command hook: prints "STDExecuteCmd() stub out\n", 0.
int32_t STDExecuteCmd(PodEntry* slot, int32_t command);

// Entries without callers: each prints its line with zoprintf and returns 0
// (LaRegisterLogical returns the print's result, the characters printed).
int32_t MonMapNetName();
int32_t MonMapNet();
int32_t MonHandleAlias();
int32_t LaDecideLogical();
int32_t Boot();
int32_t PodFindStreamer();
int32_t TrevantTime();
int32_t SetLevel();
int32_t PsConsole();
int32_t LaRegisterLogical();
int32_t S411ShowNodeInfo();
int32_t S411ShowThisPool();
int32_t S411FindNodes();
int32_t S411PoolAction();
int32_t S411ShowAllPools();
int32_t S411UpdateNet();
int32_t VdTarTV();
int32_t FsWriteBootBlocks();
