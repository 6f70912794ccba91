/*
 * Picks a configuration file, reads it line by line and hands each recognised section to its
 * procedure as a filled record. CoreReadLocalCfg chooses the path, CoreCfgFileLoad puts the tables
 * into a CoreCfgReader, and CoreFileRead repeats reset and read until a step returns nonzero. The
 * steps share r->line: a step that stops at a '[' line leaves it there, and the next
 * CoreFileReadSection starts from it. The end of the file travels upward as kCoreEndOfFile and
 * becomes success at the top, while other nonzero codes go to CoreExit.
 */
#include "core/cfgfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/kernel/paths.h"
#include "platform/net/sysarea/corenames.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

// One line of the file without its line end (LF, or CR LF as the Windows
// reader's text mode saw it): false at the end of the file with nothing read.
// A line longer than the format allows is kept only in part and marked.
bool ReadPhysicalLine(std::FILE* file, std::string* out, bool* tooLong) {
    out->clear();
    *tooLong = false;
    // An int keeps EOF apart from the byte 0xFF, which a signed char would turn into the same -1.
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        // Set for a bare line end too, so an empty line is not mistaken for the end of the file.
        any = true;
        if (c == '\n') break;
        // One character above the limit is kept, as it may be the CR: 4095 characters and a CR
        // make 4096, and cutting the CR gives 4095 again. Reading goes on to the line end, so the
        // rest of a long line is not taken for the next one.
        if (out->size() <= kCfgLineChars) {
            out->push_back(static_cast<char>(c));
        } else {
            *tooLong = true;
        }
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    // Catches exactly 4096 characters without a CR, which the loop stores without marking.
    if (out->size() > kCfgLineChars) *tooLong = true;
    return any;
}

// Lines that every reading step passes over: empty (a bare line end), or
// beginning with '#' or a control character.
bool Skipped(const std::string& line) {
    if (line.empty()) return true;
    const auto first = static_cast<unsigned char>(line[0]);
    // A tab is a control character, so a line indented with a tab is passed over, while one
    // indented with spaces is read.
    return first == '#' || std::iscntrl(first) != 0;
}

// The lengths are compared first, so "PARM" does not match "PARMS" and the loop stays inside both
// texts.
bool SameIgnoringCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

void CoreReadLocalCfg() {
    uint8_t privateCfg = 0;
    CoreGetSysPrivateCfg(&privateCfg);
    const int32_t kind = privateCfg != 0 ? kCfgFilePrivate : kCfgFileLocal;
    const char* name =
        kind == kCfgFilePrivate ? CoreGetPrvCfgFileName() : CoreGetLocalCfgFileName();
    const std::string path = GetTvPath() + "/" + name;
    if (CoreCfgFileLoad(kind, path.c_str()) != kCoreOk) {
        CoreMsg(kMsgNoMemory);
        CoreExit(kCoreNoMemory);
    }
}

int32_t CoreCfgFileLoad(int32_t /*kind*/, const char* path) {
    const int32_t check = CoreCheckFile(path, false);
    // Any other result of the check means there is nothing to load, which counts as success.
    // Read-only is good enough because the file is opened only for reading.
    if (check != kCoreOk && check != kCoreReadOnly) return kCoreOk;
    CoreTrace(3, "\nUsing \"%s\" config file.", path);
    CoreCfgReader reader;
    reader.path = path;
    reader.sections = kCLCfgSections;
    reader.sectionCount = kCLCfgSectionCount;
    reader.keywords = kCLCfgKeywords;
    reader.keywordCount = kCLCfgKeywordCount;
    reader.reset = CLCfgSectionReset;
    // The result can be dropped because CoreFileRead passes a nonzero code to CoreExit itself.
    CoreFileRead(&reader);
    return kCoreOk;
}

int32_t CoreFileRead(CoreCfgReader* r) {
    CoreTrace(1, "\nEntering CoreFileRead");
    r->file = std::fopen(r->path.c_str(), "r");
    if (r->file == nullptr) {
        CoreTrace(1, "\nFailed to open file \"%s\". (%d).", r->path.c_str(), errno);
        CoreMsgStr(kMsgReadFailed, r->path.c_str());
        // The steps below use r->file without testing it again, so they rely on CoreExit not
        // returning.
        CoreExit(kCoreReadFailed);
    }
    int32_t rc;
    do {
        // With `must` set, a file holding nothing but skipped lines and ';' comments is an
        // unexpected end, not an empty success. Testing line[0] is valid because kCoreOk comes
        // only with a line that is not empty.
        rc = CoreFileReadLine(r, true);
    } while (rc == kCoreOk && r->line[0] == ';');
    if (rc == kCoreOk && r->line[0] != '[') {
        CoreMsgStr(kMsgInvalidFile, r->path.c_str());
        rc = kCoreNotInFormat;
    }
    while (rc == kCoreOk) {
        // Each section starts from the defaults, so a value set in one section does not carry over
        // into the next.
        r->reset(&r->record);
        rc = CoreFileReadSection(r);
    }
    if (rc == kCoreEndOfFile) rc = kCoreOk;
    if (std::fclose(r->file) != 0) {
        CoreTrace(1, "\nFailed to close file \"%s\". (%d).", r->path.c_str(), errno);
        // A close failure is reported only when nothing failed before it, so the first error is
        // the one that reaches CoreExit.
        if (rc == kCoreOk) rc = kCoreCloseFailed;
    }
    r->file = nullptr;
    CoreTrace(1, "\nLeaving CoreFileRead, rc=%d.", rc);
    if (rc != kCoreOk) CoreExit(rc);
    return rc;
}

// Expects a line beginning with '[' in r->line. On kCoreOk the next section's header is there
// instead, ready for the next call.
int32_t CoreFileReadSection(CoreCfgReader* r) {
    CoreTrace(1, "\nEntering CoreFileReadSection");
    int32_t rc = kCoreOk;
    const size_t end = r->line.find(']');
    if (end == std::string::npos) {
        CoreTrace(1, "\nCan't find section end char \"%c\".", ']');
        CoreMsgStr(kMsgInvalidFile, r->path.c_str());
        rc = kCoreNotInFormat;
    } else {
        // For "[PFS]" the bracket is at 4, so three characters from position 1 give "PFS". Text
        // after the bracket is ignored, but blanks inside count: "[ PFS ]" matches no row.
        const std::string name = r->line.substr(1, end - 1);
        const CLCfgSectionRow* section = nullptr;
        for (size_t i = 0; i < r->sectionCount; ++i) {
            if (SameIgnoringCase(name, r->sections[i].name)) section = &r->sections[i];
        }
        if (section == nullptr) {
            rc = CoreFileSkipSection(r);
        } else {
            rc = CoreFileParseSection(r, *section);
            // The last section ends with the file instead of another header, so its procedure must
            // run on kCoreEndOfFile too. That code is then kept unless the procedure fails, which
            // is what stops the loop in CoreFileRead.
            if (rc == kCoreOk || rc == kCoreEndOfFile) {
                if (const int32_t procRc = section->proc(r->path.c_str(), &r->record);
                    procRc != kCoreOk) {
                    rc = procRc;
                }
            }
        }
    }
    CoreTrace(1, "\nLeaving CoreFileReadSection, rc=%d.", rc);
    return rc;
}

int32_t CoreFileParseSection(CoreCfgReader* r, const CLCfgSectionRow& section) {
    CoreTrace(1, "\nEntering CoreFileParseSection");
    int32_t rc;
    for (;;) {
        rc = CoreFileReadLine(r, false);
        if (rc != kCoreOk || r->line[0] == '[') break;
        std::string keyword, value;
        if (CoreCfgSplitLine(r->line, &keyword, &value) == 2) {
            const int32_t kw =
                CoreFileDispatchKeyword(r, section.type, keyword.c_str(), value.c_str());
            // A bad value ends the reading, and since rc is neither kCoreOk nor kCoreEndOfFile the
            // section's procedure does not run on a half-filled record.
            if (kw == kCoreBadValue) {
                CoreMsgOut(nullptr, kMsgInvalidValue, {value, keyword, section.name, r->path});
                rc = kCoreBadValue;
                break;
            }
            // Only reported: rc stays kCoreOk and the loop takes the next line.
            if (kw == kCoreIllegalKeyword) {
                CoreMsgOut(nullptr, kMsgInvalidKeyword, {keyword, section.name, r->path});
            }
        } else if (keyword.empty() || keyword[0] != ';') {
            CoreTrace(1, "\nConfig file is not in \"keyword = value\" format.");
            CoreMsgStr(kMsgInvalidFile, r->path.c_str());
            rc = kCoreNotInFormat;
            break;
        }
    }
    CoreTrace(1, "\nLeaving CoreFileParseSection, rc=%d.", rc);
    return rc;
}

int32_t CoreFileReadLine(CoreCfgReader* r, bool must) {
    bool tooLong = false;
    while (ReadPhysicalLine(r->file, &r->line, &tooLong)) {
        // Tested before the length, so an overlong '#' line is skipped like any other.
        if (Skipped(r->line)) continue;
        if (tooLong) {
            CoreMsgStr(kMsgInvalidFile, r->path.c_str());
            return kCoreNotInFormat;
        }
        return kCoreOk;
    }
    r->line.clear();
    // A read error and the end of the file both stop the reading loop, and only ferror tells them
    // apart.
    if (std::ferror(r->file) != 0) {
        CoreMsgStr(kMsgReadFailed, r->path.c_str());
        return kCoreReadFailed;
    }
    if (must) {
        CoreMsgStr(kMsgUnexpectedEof, r->path.c_str());
        return kCoreReadFailed;
    }
    return kCoreEndOfFile;
}

// Lines are not split here, so an unknown section may hold text that is not "keyword = value". The
// length limit still applies, as CoreFileReadLine enforces it.
int32_t CoreFileSkipSection(CoreCfgReader* r) {
    int32_t rc;
    while ((rc = CoreFileReadLine(r, false)) == kCoreOk) {
        if (r->line[0] == '[') return kCoreOk;
    }
    return rc;
}

int32_t CoreFileDispatchKeyword(CoreCfgReader* r, int32_t sectionType, const char* keyword,
                                const char* value) {
    // A keyword longer than a keyword can be names no row; a value longer
    // than a value can be would be cut into another one: a bad value.
    if (std::strlen(keyword) > kCfgKeywordChars) return kCoreIllegalKeyword;
    for (size_t i = 0; i < r->keywordCount; ++i) {
        if (!SameIgnoringCase(keyword, r->keywords[i].keyword)) continue;
        // Checked after the match, so a long value under an unknown keyword is an illegal keyword,
        // which does not end the reading.
        if (std::strlen(value) > kCfgValueChars) {
            CoreTrace(1, "\nCoreFileDispatchKeyword: Bad value for %s keyword, %s", keyword, value);
            return kCoreBadValue;
        }
        // The reader gets the table's spelling of the keyword, so its traces look the same however
        // the file writes it.
        return r->keywords[i].reader(sectionType, r->keywords[i].keyword, value, &r->record);
    }
    return kCoreIllegalKeyword;
}

int32_t CoreCfgSplitLine(const std::string& line, std::string* keyword, std::string* value) {
    keyword->clear();
    value->clear();
    size_t i = 0;
    while (i < line.size() && IsSpace(line[i]))
        ++i;
    const size_t start = i;
    // The keyword runs to white space, not to '=', so "A=B" is one word and gives 1, while "A =B"
    // gives 2.
    while (i < line.size() && !IsSpace(line[i]))
        ++i;
    if (i == start) return 0;
    *keyword = line.substr(start, i - start);
    while (i < line.size() && IsSpace(line[i]))
        ++i;
    if (i >= line.size() || line[i] != '=') return 1;
    ++i;
    while (i < line.size() && IsSpace(line[i]))
        ++i;
    // An '=' with only blanks after it still gives 1 and an empty value. Otherwise the rest is
    // taken whole, with further '=' signs and trailing blanks.
    if (i >= line.size()) return 1;
    *value = line.substr(i);
    return 2;
}
