// R611, a trace facility for a program: time-stamped entries, with error
// codes and hexadecimal dumps, to a trace file and the console, selected by
// component and level masks from an option text. The options of a program
// that shares them ("upd") can be changed from another program while it
// runs.
//
// Options: the text in QEL_611_OPTS starts the facility at the first entry
// (without it nothing is written and nothing is opened), or R611ParseOpts
// and R611Init do. The text's items are separated by ',' (or start with '+'
// or '-', which turns an item off); an item is a word, or a word with an
// argument in parentheses (what follows ')' up to the next item is ignored):
//   off              component, ok and err masks, file name, option bits cleared
//   file[(name)]     the trace file (default: the default file name); -file: none
//   con pid mday xcpt banner upd append   option bits 1 2 4 8 0x10 0x20 0x40
//   sync[(name)]     the sync name (default: the file name) and option bit 2
//   limit[(n)]       the trace file's size limit in bytes (0: none)
//   comp(list) errcomp(list)   component names turned on (-name: off)
//   ok(list) err(list)         level names turned on (-name: off)
// A list holds names separated by ',', '+' or '-'. An unknown word, an unknown
// name, or a name with an argument fails the whole text (nothing of it is
// applied). Words and names are matched without regard to case.
//
// The trace file is written only when ZORLO_PELK_LOGS is set: an absolute
// name as it is, else "<QEL_611_DIR, else logs>/<name>". It is held with an
// exclusive lock; when it is held by another program (or cannot be opened),
// the next name is tried with its last character raised by one (log, loh,
// loi, ...), ten names in all.
//
// Named objects (under the runtime folder): the process lock
// "QEL.R611QELSDU.611" (with the shared flag of R611Init; else a lock of the
// program), and with option "upd" the 20-byte block "SHAREMEM.QEL.R611" +
// name and the event "QEL.R611UPD" + name, name "QELSDU.611" for the
// program's own. The block holds five u32, little-endian: the option bits,
// component, error-component, ok-level and error-level masks.
//
// "%m" in a format takes an MStr argument (const char16_t*), written as
// UTF-8; every other conversion is the C library's ("%n" writes nothing).
// Every call is thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kR611Console = 0x01;
inline constexpr uint32_t kR611Process = 0x02;
inline constexpr uint32_t kR611Mday = 0x04;
inline constexpr uint32_t kR611Xcpt = 0x08;
inline constexpr uint32_t kR611Banner = 0x10;
inline constexpr uint32_t kR611Updatable = 0x20;
inline constexpr uint32_t kR611Append = 0x40;

inline constexpr uint32_t kR611All = 0xFFFFFFFF;
inline constexpr size_t kR611OptsChars = 511;  // of an option text, the rest is ignored
inline constexpr size_t kR611TextChars = 255;  // of an entry's text
inline constexpr size_t kR611LineWidth = 79;
inline constexpr int32_t kR611LockWaitMs = 8000;
inline constexpr int kR611FileTries = 10;
inline constexpr char kR611SharedName[] = "QELSDU.611";
inline constexpr size_t kR611SharedBytes = 20;

// R611Update's answer to an option text it cannot apply.
inline constexpr int32_t kR611BadOptions = -1;

struct R611Options {
    uint32_t comp = 0;
    uint32_t errComp = 0;
    uint32_t okLevel = 0;
    uint32_t errLevel = 0;
    uint32_t bits = 0;
    std::string syncName;
    std::string fileName;
    std::string defaultFileName;
    int32_t limit = 0;
};

// Applies `text` to `opts` (null: the program's own options): 1, or 0 when
// the text holds a word that is not an option (opts unchanged).
int32_t R611ParseOpts(const char* text, R611Options* opts);

// Initialises the facility once per program with its options: the process
// lock (named with `shared`: created, or located when another program holds
// it), with option "upd" the shared block, the update event and the process
// "R611Updater"; then, with a file name, the trace file. 0, or the trace
// file's failure (the negative C error number - 20000).
int32_t R611Init(const char* fileName, bool shared);

// True when an entry of component `comp` at level `level` (an error entry
// with `error`) passes the program's masks.
bool R611Wants(uint32_t comp, uint32_t level, bool error);

// One entry with the name `name` (may be null) and the code `code` (0: none).
// Returns the bytes written (0 when nothing is).
int32_t R611Print(const char* name, int32_t code, const char* format, ...);
// An entry "Addr=... Len=..." followed by a hexadecimal dump of `length` bytes.
int32_t R611Dump(const char* name, const void* data, uint32_t length);
// With option "banner" the text, the format and ", Version <version>" on the
// console; then the entries "R611Start" (the format) and " ver=<version>",
// copied to the console only with option "banner".
void R611Banner(const char* text, const char* format, const char* version);
// A console line that begins with a beep (BEL).
void R611Beep(const char* format, ...);

// Applies `text` to the program's own options (name null) or to the options
// that program shares under `name`, whose updater then takes them. 0;
// kR611BadOptions; a kernel failure as -code - 21000 (SYS form).
int32_t R611Update(const char* name, const char* text);

// Closes the trace file; no entry is written after it.
void R611Close();
// Gives back the holds this program has of the process lock and deletes it.
void R611LockDelete();

// ---------------------------------------------------------------------------
// The pieces of an entry, for the entries above and their tests.

struct R611Stamp {
    int hour = 0, minute = 0, second = 0, hundredths = 0;
    uint32_t processId = 0;
    uint32_t threadId = 0;
};
// The prefix: time, process (option 2) and thread fields, the name.
std::string R611Prefix(const R611Stamp& stamp, uint32_t bits, const char* name, bool hasCode);
// "(QEL0042) ", "(SYS0002) ", "(CRT0013) " or "(<code>) ".
std::string R611CodeText(int32_t code);
// The entry's lines: with a name `text` in lines of at most 79 - lead
// characters, each further one indented by `lead` blanks; without one the
// text and a line feed.
std::string R611Lines(const std::string& lead, const std::string& text, bool named);
// The lines of a dump of `length` bytes of `data`.
std::string R611DumpLines(const uint8_t* data, uint32_t length);
// Formats with the facility's conversions, at most kR611TextChars characters.
std::string R611Format(const char* format, ...);
