/*
 * Fills a CoreCmdLine record from the program's arguments by looking them up in a table.
 * CoreParseCmdLineRecord sets the defaults and walks argv from index 1; CoreMatchOption finds the
 * row and the row's handler stores the result. The walk and the handlers share one index, so a
 * handler that takes a value moves the walk past it. A rejected value prints the usage line and
 * returns kCoreBadArg, which ends the walk, and CoreParseCmdLine turns that into the end of the
 * process. Two handlers act outside the record: /nolocal sets a system flag and /help prints the
 * option texts and exits.
 */
#include "core/cmdline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/coreexit.h"
#include "core/coreutil.h"
#include "core/flags.h"
#include "core/messages.h"
#include "platform/host/hostpath.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/corestatus.h"

namespace {

// Index of the general usage text in kUsageTexts; it has to move with that entry, since UsageError
// and OptHelp print by this number.
constexpr uint16_t kUsageLine = 19;

// Indexed by the usageId of a kCoreOptions row, so entries keep their places and an option without
// help text holds an empty string. The name is padded to 11 columns, the length of "/updateonly",
// which lines the descriptions up.
constexpr const char* kUsageTexts[] = {
    /* 0 */ "\n%-11s adapter number  Network adapter number to use.",
    /* 1 */ "\n%-11s                 Start with base services only.",
    /* 2 */ "",
    /* 3 */ "\n%-11s                 Print this help message.",
    /* 4 */ "\n%-11s None            Specify monitor adapter.",
    /* 5 */ "",
    /* 6 */ "",
    /* 7 */ "",
    /* 8 */ "\n%-11s realm number    Realm number to use.",
    /* 9 */ "",
    /* 10 */ "",
    /* 11 */ "",
    /* 12 */ "",
    /* 13 */ "\n%-11s                 Do not start workstation.",
    /* 14 */ "\n%-11s                 Do not start File Server console.",
    /* 15 */ "\n%-11s                 Perform automatic software update and quit.",
    /* 16 */ "\n%-11s                 Run core in Windows Service mode (internal use only).",
    /* 17 */ "\n%-11s                 Do not read local.cfg.",
    /* 18 */ "\n%-11s                 Start FsCnsl when /service is specified (internal use only).",
    /* 19 */
    "\nUsage: %s [/adapter adapter number] [/base] [/console] [/help] [/monitor type]\n"
    "[/realm realm number] [/transport type] [/ws] [/noconsole]\n"
    "[/nolocal] [/updateonly] [/service]",
};

// The usage error of a value: the usage line with the program's name.
int32_t UsageError(char** argv) {
    CoreUsagePrint(kUsageLine, argv[0]);
    return kCoreBadArg;
}

// The value after the option at *index (moving *index to it), or null.
const char* TakeValue(int argc, char** argv, int* index) {
    // The next argument is taken as it stands, even when it begins with a slash: in "/parent /ws"
    // the second word is the value and is not looked up as an option.
    if (*index + 1 >= argc || argv[*index + 1] == nullptr) return nullptr;
    return argv[++*index];
}

// A hexadecimal number as "%x" reads it, within 0..high.
bool ReadHex(const char* text, unsigned long high, unsigned long* out) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // strtoul accepts a minus sign and negates in unsigned arithmetic, so a signed text could come
    // out as a large or even an in-range number; signs are refused before it runs.
    if (*p == '-' || *p == '+') return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good value.
    errno = 0;
    const unsigned long v = std::strtoul(p, &end, 16);
    // end equal to p means that no digit was read. Text after the digits is ignored, so "101z"
    // gives 0x101.
    if (end == p || errno == ERANGE || v > high) return false;
    *out = v;
    return true;
}

// The first word of a value as "%s" reads it, when it fits a 260-byte field.
bool ReadWord(const char* text, char (&out)[kCmdTextBytes]) {
    const std::string word = CoreFirstWord(text);
    // The longest word accepted is 259 characters, which leaves one byte for the terminator; 260
    // is refused rather than cut.
    if (word.empty() || word.size() >= kCmdTextBytes) return false;
    // Clearing the whole field supplies the terminator and removes the tail of a longer value from
    // an earlier use of the same option.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, word.data(), word.size());
    return true;
}

// Checks the range while the value is still a long. Narrowing first would turn 70000 into 4464 and
// accept it.
template <typename Field>
int32_t ReadShortOption(int argc, char** argv, int* index, Field* field) {
    const char* value = TakeValue(argc, argv, index);
    long v = 0;
    if (value == nullptr || !CoreReadNumber(value, std::numeric_limits<int16_t>::min(),
                                            std::numeric_limits<int16_t>::max(), &v)) {
        return UsageError(argv);
    }
    *field = static_cast<Field>(v);
    return 0;
}

int32_t OptAdapter(int argc, char** argv, int* index, CoreCmdLine* rec) {
    return ReadShortOption(argc, argv, index, &rec->adapter);
}

int32_t OptBase(int, char**, int*, CoreCmdLine* rec) {
    rec->base = 1;
    return 0;
}

// Prints the usage line and then one text per table row; rows whose text is empty print nothing.
// There is no return statement, so the function relies on CoreExit not coming back.
int32_t OptHelp(int, char** argv, int*, CoreCmdLine*) {
    CoreUsagePrint(kUsageLine, argv[0]);
    for (const CoreOption& row : kCoreOptions)
        CoreUsagePrint(row.usageId, row.name);
    zoprintf("\n");
    CoreExit(kCoreOk);
}

// Only the first character of the value counts. 8 and X are accepted and change nothing, while N
// clears the workstation field just as /ws does.
int32_t OptMonitor(int argc, char** argv, int* index, CoreCmdLine* rec) {
    const char* value = TakeValue(argc, argv, index);
    if (value == nullptr) return UsageError(argv);
    switch (value[0]) {
        case '8':
        case 'X':
        case 'x':
            return 0;
        case 'N':
        case 'n':
            rec->workstation = 0;
            return 0;
        default:
            return UsageError(argv);
    }
}

int32_t OptPrivate(int, char**, int*, CoreCmdLine* rec) {
    rec->privateCfg = 1;
    return 0;
}

int32_t OptParent(int argc, char** argv, int* index, CoreCmdLine* rec) {
    const char* value = TakeValue(argc, argv, index);
    if (value == nullptr || !ReadWord(value, rec->parent)) return UsageError(argv);
    return 0;
}

int32_t OptPid(int argc, char** argv, int* index, CoreCmdLine* rec) {
    const char* value = TakeValue(argc, argv, index);
    long v = 0;
    if (value == nullptr || !CoreReadNumber(value, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max(), &v)) {
        return UsageError(argv);
    }
    rec->pid = static_cast<int32_t>(v);
    return 0;
}

int32_t OptRealm(int argc, char** argv, int* index, CoreCmdLine* rec) {
    return ReadShortOption(argc, argv, index, &rec->realm);
}

int32_t OptSkip(int, char**, int*, CoreCmdLine* rec) {
    rec->skip = 1;
    return 0;
}

// The word is checked against the field's size first and then replaced in place by its host form:
// C:\x\UPDLIST is stored as C:/x/UPDLIST.
int32_t OptUpdList(int argc, char** argv, int* index, CoreCmdLine* rec) {
    const char* value = TakeValue(argc, argv, index);
    if (value == nullptr || !ReadWord(value, rec->updList)) return UsageError(argv);
    const std::string path = HostPathFromConfig(rec->updList);  // a host path
    std::memcpy(rec->updList, path.data(), path.size());
    return 0;
}

// The value is hexadecimal without a prefix being needed: "101" is stored as 0x101 (257), and
// "10000" is 65536, one above the limit, and a usage error.
int32_t OptVersion(int argc, char** argv, int* index, CoreCmdLine* rec) {
    const char* value = TakeValue(argc, argv, index);
    unsigned long v = 0;
    if (value == nullptr || !ReadHex(value, std::numeric_limits<uint16_t>::max(), &v)) {
        return UsageError(argv);
    }
    rec->version = static_cast<uint16_t>(v);
    return 0;
}

// Decided by the first letter alone, so "TCPIP", "tcp" and "t" are the same.
int32_t OptTransport(int argc, char** argv, int* index, CoreCmdLine* rec) {
    const char* value = TakeValue(argc, argv, index);
    if (value == nullptr) return UsageError(argv);
    switch (value[0]) {
        case 'T':
        case 't':
            rec->transport = kTransportTypeTcpIp;
            return 0;
        case 'X':
        case 'x':
            rec->transport = kTransportTypeXns;
            return 0;
        default:
            return UsageError(argv);
    }
}

int32_t OptWs(int, char**, int*, CoreCmdLine* rec) {
    rec->workstation = 0;
    return 0;
}

int32_t OptNoConsole(int, char**, int*, CoreCmdLine* rec) {
    rec->noConsole = 1;
    return 0;
}

int32_t OptUpdateOnly(int, char**, int*, CoreCmdLine* rec) {
    rec->updateOnly = 1;
    return 0;
}

int32_t OptService(int, char**, int*, CoreCmdLine* rec) {
    rec->service = 1;
    return 0;
}

// Takes effect during the walk, so the flag stays set even when a later argument ends the parse
// with a usage error.
int32_t OptNoLocal(int, char**, int*, CoreCmdLine*) {
    CoreSysFlagSet(kSysFlagNoLocalCfg);
    return 0;
}

int32_t OptConsole(int, char**, int*, CoreCmdLine* rec) {
    rec->console = 1;
    return 0;
}

}  // namespace

// Row order is part of the matching rule because the first match wins. "/s" reaches /skip before
// /service, and "/upd" reaches /updlist before /updateonly. A minimum of 3 on /private, /parent
// and /pid keeps a bare "/p" from matching. The fourth column is an index into kUsageTexts, not
// the row number: /private is row 5 with text 7.
const CoreOption kCoreOptions[kCoreOptionCount] = {
    {"/adapter", 2, OptAdapter, 0, 0},      {"/base", 1, OptBase, 1, 0},
    {"/debugger", 2, nullptr, 2, 0},        {"/help", 2, OptHelp, 3, 0},
    {"/monitor", 2, OptMonitor, 4, 0},      {"/private", 3, OptPrivate, 7, 0},
    {"/parent", 3, OptParent, 5, 0},        {"/pid", 3, OptPid, 6, 0},
    {"/realm", 2, OptRealm, 8, 0},          {"/skip", 1, OptSkip, 9, 0},
    {"/updlist", 2, OptUpdList, 11, 0},     {"/version", 2, OptVersion, 12, 0},
    {"/transport", 2, OptTransport, 10, 0}, {"/ws", 2, OptWs, 13, 0},
    {"/noconsole", 2, OptNoConsole, 14, 0}, {"/updateonly", 4, OptUpdateOnly, 15, 0},
    {"/service", 2, OptService, 16, 0},     {"/nolocal", 3, OptNoLocal, 17, 0},
    {"/console", 1, OptConsole, 18, 0},
};

int32_t CoreMatchOption(const char* arg) {
    if (arg == nullptr) return -1;
    const size_t argLen = std::strlen(arg);
    for (size_t row = 0; row < kCoreOptionCount; ++row) {
        const char* name = kCoreOptions[row].name;
        // Taking the larger length enforces the minimum without a separate test. For "/p" against
        // "/private" n is 3, and the argument's terminator meets 'r' and differs. For "/services"
        // n is 9, and the last 's' meets the name's terminator.
        const size_t n = std::max<size_t>(argLen, kCoreOptions[row].minimum);
        bool equal = true;
        // Stops at the first difference or where both texts end.
        for (size_t i = 0; i < n; ++i) {
            const int a = std::tolower(static_cast<unsigned char>(arg[i]));
            const int b = std::tolower(static_cast<unsigned char>(name[i]));
            if (a != b) {
                equal = false;
                break;
            }
            if (a == '\0') break;
        }
        if (equal) return static_cast<int32_t>(row);
    }
    return -1;
}

int32_t CoreParseCmdLineRecord(int argc, char** argv, CoreCmdLine* rec) {
    *rec = CoreCmdLine{};
    // The record's own initialisers are zero for these fields, so a record that has not been
    // through here has realm 0 and workstation 0.
    rec->realm = 1;
    rec->version = 0x65;
    rec->transport = kTransportTypeTcpIp;
    rec->workstation = 1;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const int32_t row = CoreMatchOption(argv[i]);
        // An ignored argument does not take the next one with it: after "/debugger" the following
        // word is looked up on its own.
        if (row < 0 || kCoreOptions[row].handler == nullptr) continue;
        // Handlers overwrite, so the last of repeated options wins: "/realm 5 /realm 7" leaves 7.
        // On failure the record keeps what the earlier options stored.
        if (const int32_t rc = kCoreOptions[row].handler(argc, argv, &i, rec); rc != 0) return rc;
    }
    return 0;
}

void CoreParseCmdLine(int argc, char** argv, CoreCmdLine* rec) {
    if (const int32_t rc = CoreParseCmdLineRecord(argc, argv, rec); rc != 0) CoreExit(rc);
}

void CoreUsagePrint(uint16_t id, const char* arg) {
    if (id >= std::size(kUsageTexts) || kUsageTexts[id][0] == '\0') return;
    if (arg == nullptr) {
        // Printed through "%s" so that a percent sign in the text is not read as a format a second
        // time; the padding mark of an option text therefore appears literally here.
        zoprintf("%s", kUsageTexts[id]);
        return;
    }
    const CoreMsgArg args[] = {arg};
    zoprintf("%s", CoreMsgFormat(kUsageTexts[id], args).c_str());
}
