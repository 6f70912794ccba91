// The reader of the configuration files: local.cfg in the installation
// folder, or with /private the private configuration, same format. 8-bit
// text; lines of at most 4095 characters, a CR LF or LF line end; lines
// beginning with '#' or a control character skipped everywhere; ';' comments
// before the first section; sections "[NAME]" holding "keyword = value" lines.
// Any error of the file ends Core after its message; an unknown keyword or an
// unknown section is only reported or skipped; a missing file is no error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/cfgsections.h"

inline constexpr size_t kCfgLineChars = 4095;
inline constexpr int32_t kCfgFileLocal = 0;
inline constexpr int32_t kCfgFilePrivate = 1;

// The file and its tables, as the reading steps pass them on.
struct CoreCfgReader {
    std::FILE* file = nullptr;
    std::string path;
    std::string line;  // the last line read, its line end cut
    const CLCfgSectionRow* sections = nullptr;
    size_t sectionCount = 0;
    const CLCfgKeyword* keywords = nullptr;
    size_t keywordCount = 0;
    void (*reset)(CLCfgSection*) = nullptr;
    CLCfgSection record;
};

// Chooses the file (private configuration when the system's byte says so)
// and loads it; a failure ends Core.
void CoreReadLocalCfg();

// 0 when there is no such file or it was read (a reading error ends Core).
int32_t CoreCfgFileLoad(int32_t kind, const char* path);

// The reading steps. Results: 0; kCoreEndOfFile (8024) at the end of the file;
// kCoreReadFailed (8015) when the file cannot be read; kCoreNotInFormat (8041)
// when it is not in the file's format; a section procedure's code.
int32_t CoreFileRead(CoreCfgReader* r);
int32_t CoreFileReadSection(CoreCfgReader* r);
int32_t CoreFileParseSection(CoreCfgReader* r, const CLCfgSectionRow& section);
// The next line that is not skipped into r->line: 0; 8024 at the end (8015
// with message 152 when `must`); 8015 with message 146 on a read error;
// 8041 with message 163 for a line longer than 4095 characters.
int32_t CoreFileReadLine(CoreCfgReader* r, bool must);
// Lines up to the next section line (0, it stays in r->line) or the end (8024).
int32_t CoreFileSkipSection(CoreCfgReader* r);
// Runs the reader of the first keyword row whose keyword equals `keyword`
// ignoring case: its result, or kCoreIllegalKeyword when no row matches.
int32_t CoreFileDispatchKeyword(CoreCfgReader* r, int32_t sectionType, const char* keyword,
                                const char* value);

// Splits a line as "%s = %[^\n]" reads it: the keyword up to the first white
// space, blanks, '=', blanks, and the rest of the line as the value. The
// number of parts found (0, 1 or 2).
int32_t CoreCfgSplitLine(const std::string& line, std::string* keyword, std::string* value);
