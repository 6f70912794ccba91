/*
 * Keeps one text log per process in a single LogState, which the public calls reach through
 * State(). An entry is filtered, formatted and timed before the mutex is taken; WriteEntry then
 * sends stamp, code and wrapped text through WriteRaw, which counts the bytes. When the count
 * passes the limit, the writer releases the mutex and calls T611LogBackup, which takes it again,
 * renames the log and starts an empty one. T611Init has to come first: while no file is open,
 * entries are dropped with the result 0. After T611Term, T611Init can open the log again.
 */
#include "core/t611.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/procipc.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr char kDefaultLog[] = "KVQLOCAL.LOG";
constexpr char kDefaultOldLog[] = "KVQLOCAL.OLG";
constexpr char kMutexPrefix[] = "\\SEM32\\KVQ_T611\\";
constexpr size_t kLineWidth = 79;
constexpr size_t kIndent = 20;
constexpr size_t kContinuationWidth = kLineWidth - kIndent;
constexpr size_t kDateChars = 6;  // "MM/DD " at the front of a stamp
constexpr size_t kDumpRuleWidth = 76;
constexpr size_t kDumpRowBytes = 16;

struct LogState {
    // Set by T611Init and T611Term only; read by writers under the log's mutex.
    std::string logPath = kDefaultLog;
    std::string oldPath = kDefaultOldLog;
    uint32_t limit = kT611DefaultLimit;
    uint32_t options = 0;
    uint32_t levelMask = 0;
    uint32_t classMask = kT611ClassAlways;
    uint32_t alwaysMask = 0;
    bool named = false;
    ProcSemId namedMutex = 0;
    // A kernel semaphore, not a std::timed_mutex: the timed lock of the
    // latter (pthread_mutex_clocklock) is invisible to GCC 12's
    // ThreadSanitizer, which then reports every access it guards.
    SemId localMutex = CreateSem(nullptr, 1);

    // Changed by writers under the log's mutex.
    std::FILE* file = nullptr;
    std::atomic<bool> open{false};  // file != nullptr, for readers without the mutex
    uint64_t bytes = 0;             // written since the file was opened (its size at an append)
    // Characters already on the current line. WriteEntry sets it from stamp and code prefix, and
    // WriteWrapped takes the room for its first piece from it.
    size_t column = 0;
    // Entries since T611Init; a roll-over doesn't reset it.
    uint32_t entries = 0;
};

LogState& State() {
    static auto* state = new LogState;  // never destroyed: processes may log during the end
    return *state;
}

// The log's mutex: 0 when taken, else the wait's result (kKernTimeout or a
// failure).
int32_t Acquire(LogState& s) {
    if (s.named) return PProcSemTimer(s.namedMutex, kT611LockWaitMs);
    // Any failure of the local wait counts as a timeout, which T611LogBackup answers with 0 and no
    // roll-over.
    return PSemTimer(s.localMutex, kT611LockWaitMs) == kKernOk ? kKernOk : kKernTimeout;
}

void Release(LogState& s) {
    if (s.named) {
        VProcSem(s.namedMutex);
    } else {
        VSem(s.localMutex);
    }
}

// All output of the log passes here, which keeps `bytes` in step for the limit check. The column
// is left to the callers.
void WriteRaw(LogState& s, const char* text, size_t n) {
    if (n == 0) return;
    if (s.file != nullptr) std::fwrite(text, 1, n, s.file);
    s.bytes += n;
    if ((s.options & kT611CopyToStdout) != 0) {
        std::fwrite(text, 1, n, stdout);
        std::fflush(stdout);
    }
}

void WriteText(LogState& s, const std::string& text) {
    WriteRaw(s, text.data(), text.size());
}

// The text in pieces: the first fills the line up to column 79, every further
// one takes 59 characters after 20 blanks; each piece ends with a line feed.
// Line feeds inside the text are written as they come.
void WriteWrapped(LogState& s, const std::string& text) {
    size_t pos = 0;
    bool first = true;
    // The loop runs at least once, so an empty text still ends the line that the stamp began.
    do {
        size_t take = kContinuationWidth;
        if (first) {
            // With a 23-character stamp the first piece has 56 characters, so a text of 200 splits
            // into 56, 59, 59 and 26. A prefix that already reaches column 79 still gets one
            // character.
            take = s.column < kLineWidth ? kLineWidth - s.column : 1;
        } else {
            WriteText(s, std::string(kIndent, ' '));
        }
        const size_t n = std::min(take, text.size() - pos);
        WriteRaw(s, text.data() + pos, n);
        WriteRaw(s, "\n", 1);
        pos += n;
        first = false;
    } while (pos < text.size());
    s.column = 0;
}

// The time of an entry: the system time of day, else the host's clock. Taken
// before the log's mutex: the system area's lock is never taken while the
// log's is held (a holder of the area's lock may trace).
int64_t EntryTime() {
    uint32_t tod = 0;
    return CoreGetSysTod(&tod) == kCoreOk ? static_cast<int64_t>(tod) : TvTimeNow();
}

std::string Stamp(const LogState& s, int64_t time, int32_t marker) {
    const TvTimeParts p = TvLocalTime(time);
    const char mark = marker == 1 ? '$' : marker == 2 ? '%' : '|';
    const auto thread = static_cast<unsigned>(GetPid());
    char buf[96];
    // The process field holds the low 12 bits of the process id: 0x12345 shows as 345, so
    // different processes can share a value.
    if ((s.options & kT611StampProcess) != 0) {
        std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d:%02d.%02d %03X-%02X %c ", p.month,
                      p.day, p.hour, p.minute, p.second, 0, GetProcPid() & 0xFFF, thread, mark);
    } else {
        std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d:%02d.%02d %02X %c ", p.month, p.day,
                      p.hour, p.minute, p.second, 0, thread, mark);
    }
    // The date is dropped by starting 6 characters later: "03/07 09:05:02.00 1A | " becomes
    // "09:05:02.00 1A | ".
    return (s.options & kT611StampDate) != 0 ? std::string(buf) : std::string(buf + kDateChars);
}

// One entry; the caller holds the mutex.
void WriteEntry(LogState& s, int64_t time, int32_t code, int32_t marker, const std::string& text) {
    ++s.entries;
    const std::string stamp = Stamp(s, time, marker);
    WriteText(s, stamp);
    s.column = stamp.size();
    if (code != 0) {
        char prefix[24];
        const int n = std::snprintf(prefix, sizeof prefix, "(%ld) ", static_cast<long>(code));
        WriteRaw(s, prefix, static_cast<size_t>(n));
        // The prefix uses up room on the first line: code 7 adds the 4 characters "(7) ", so after
        // a 17-character stamp 58 are left for the text.
        s.column += static_cast<size_t>(n);
    }
    WriteWrapped(s, text);
}

// Formats twice: the first pass only measures, the second fills a string of that size. The
// measuring pass uses up its argument list, hence the copy.
std::string Format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // An empty result and a format error both give an empty text; the entry is then written with
    // its stamp alone.
    if (n <= 0) return "";
    // One character more for the terminator that vsnprintf writes; the resize below takes it off
    // again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

bool Meets(uint32_t bits, uint32_t mask) {
    return (bits & mask) != 0;
}

int32_t OpenFile(LogState& s, const char* mode) {
    s.file = std::fopen(s.logPath.c_str(), mode);
    s.open.store(s.file != nullptr);
    // Falls back to 1 so that a failed open can't be returned as 0, which means success.
    if (s.file == nullptr) return errno != 0 ? errno : 1;
    // Without a buffer each write leaves the process while the mutex is held, so entries of
    // programs that share the log don't mix. The call has to come before any other use of the
    // stream.
    std::setvbuf(s.file, nullptr, _IONBF, 0);
    return 0;
}

void CloseFile(LogState& s) {
    if (s.file != nullptr) std::fclose(s.file);
    s.file = nullptr;
    s.open.store(false);
}

// Writes the hexadecimal dump; the caller holds the mutex.
void Dump(LogState& s, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const std::string rule = std::string(kDumpRuleWidth, '-') + "\n";
    WriteText(s, rule);
    // Null data or a length of 0 leaves just the two rules.
    for (size_t row = 0; bytes != nullptr && row < length; row += kDumpRowBytes) {
        char cell[16];
        // Rows are labelled with the low 32 bits of their memory address, not with an offset into
        // the data.
        std::snprintf(cell, sizeof cell, "%08x  ",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + row)));
        std::string line = cell;
        std::string chars;
        for (size_t i = row; i < row + kDumpRowBytes; ++i) {
            if (i < length) {
                std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
                line += cell;
                chars.push_back(bytes[i] >= ' ' && bytes[i] <= '~' ? static_cast<char>(bytes[i])
                                                                   : '.');
            } else {
                // Blanks for the missing bytes keep the character column in place. A full row is 8
                // + 2 + 48 + 2 + 16 = 76 columns, as wide as the rule.
                line += "   ";
            }
        }
        WriteText(s, line + "  " + chars + "\n");
    }
    WriteText(s, rule);
}

}  // namespace

int32_t T611Init(const char* logPath, const char* oldPath, const char* mutexName, uint32_t limit,
                 uint32_t options, uint32_t levelMask, uint32_t classMask, uint32_t alwaysMask) {
    LogState& s = State();
    s.logPath = logPath != nullptr ? logPath : kDefaultLog;
    s.oldPath = oldPath != nullptr ? oldPath : kDefaultOldLog;
    s.limit = limit != 0 ? limit : kT611DefaultLimit;
    s.options = options;
    s.levelMask = levelMask;
    s.classMask = classMask | kT611ClassAlways;
    s.alwaysMask = alwaysMask;
    s.column = 0;
    s.entries = 0;
    s.named = mutexName != nullptr;
    if (s.named) {
        const std::string name = std::string(kMutexPrefix) + mutexName;
        int32_t rc = CreateProcSem(name.c_str(), 1, &s.namedMutex);
        // The first program creates the semaphore with a count of 1; a later one finds the name
        // taken and uses the existing semaphore.
        if (rc == kKernExists) rc = LocateProcSem(name.c_str(), &s.namedMutex);
        if (rc != kKernOk) return 1;
    }
    // Looking up, measuring and opening the file happen under the mutex, so no program that shares
    // it can roll the log over in between.
    if (Acquire(s) != kKernOk) return 1;
    std::error_code ec;
    int32_t rc = 0;
    if (!std::filesystem::exists(s.logPath, ec)) {
        s.bytes = 0;
        rc = OpenFile(s, "w");
    } else {
        const uintmax_t size = std::filesystem::file_size(s.logPath, ec);
        // An appended log starts at its present size, so the limit covers text from earlier runs
        // too. A size that can't be read counts as 0.
        s.bytes = ec ? 0 : size;
        rc = OpenFile(s, "a");
    }
    // At the start a log of exactly `limit` bytes is rolled over; while writing it has to exceed
    // the limit. The decision is kept in a variable because T611LogBackup takes the mutex itself
    // and so runs after Release.
    const bool rollOver = rc == 0 && s.bytes >= s.limit;
    Release(s);
    if (rc == 0 && rollOver) rc = T611LogBackup();
    return rc;
}

bool T611IsOpen() {
    return State().open.load();
}

int32_t T611Log(uint32_t cls, uint32_t levelBits, int32_t code, int32_t marker, const char* fmt,
                ...) {
    LogState& s = State();
    // The filter comes before the formatting, so a rejected entry costs neither the text nor the
    // mutex.
    const bool pass = (cls & kT611ClassAlways) != 0 ||
                      (Meets(cls, s.classMask) && Meets(levelBits, s.levelMask)) ||
                      (code != 0 && Meets(cls, s.alwaysMask));
    if (!pass || fmt == nullptr) return 0;
    va_list args;
    va_start(args, fmt);
    const std::string text = Format(fmt, args);
    va_end(args);
    const int64_t time = EntryTime();
    if (const int32_t rc = Acquire(s); rc != kKernOk) return rc;
    if (s.file == nullptr) {
        Release(s);
        return 0;
    }
    WriteEntry(s, time, code, marker, text);
    const bool full = s.bytes > s.limit;
    Release(s);
    return full ? T611LogBackup() : 0;
}

int32_t T611LogDump(uint32_t cls, uint32_t levelBits, int32_t code, int32_t marker,
                    const char* text, const void* data, size_t length) {
    LogState& s = State();
    // Unlike in T611Log, a class with bit 31 isn't enough: the level bits need bit 31 as well, or
    // a bit of the level mask, since T611Init puts bit 31 into the class mask.
    const bool pass = (code != 0 && Meets(cls, s.alwaysMask)) ||
                      ((cls & kT611ClassAlways) != 0 && (levelBits & 0x80000000) != 0) ||
                      (Meets(cls, s.classMask) && Meets(levelBits, s.levelMask));
    if (!pass) return 0;
    const int64_t time = EntryTime();
    if (const int32_t rc = Acquire(s); rc != kKernOk) return rc;
    if (s.file == nullptr) {
        Release(s);
        return 0;
    }
    WriteEntry(s, time, code, marker, text != nullptr ? text : "");
    // Entry and dump are written under one hold of the mutex, so no other writer's entry lands
    // between them.
    Dump(s, data, length);
    const bool full = s.bytes > s.limit;
    Release(s);
    return full ? T611LogBackup() : 0;
}

int32_t T611LogBackup() {
    LogState& s = State();
    const int64_t time = EntryTime();
    const int32_t wait = Acquire(s);
    if (wait == kKernTimeout) return 0;
    if (wait != kKernOk) return 1;
    if (s.file == nullptr) {
        Release(s);
        return 0;
    }
    char text[64];
    // The count is taken before WriteEntry adds this entry, so it gives the entries ahead of it.
    // The line feed here comes on top of the one from WriteWrapped and leaves an empty line in the
    // log.
    std::snprintf(text, sizeof text, "T611Term: LogBackup -- Entries=%u\n", s.entries);
    WriteEntry(s, time, 0, 0, text);
    // The log is closed before it is renamed; an open stream would go on writing to the renamed
    // file.
    CloseFile(s);
    std::remove(s.oldPath.c_str());
    std::rename(s.logPath.c_str(), s.oldPath.c_str());
    // The new log starts from 0; with the old count the next entry would roll it over again.
    s.bytes = 0;
    s.column = 0;
    const int32_t rc = OpenFile(s, "w");
    Release(s);
    return rc;
}

int32_t T611Term() {
    LogState& s = State();
    const int64_t time = EntryTime();
    if (Acquire(s) == kKernOk) {
        if (s.file != nullptr) {
            char text[48];
            std::snprintf(text, sizeof text, "T611Term: Entries=%u\n", s.entries);
            WriteEntry(s, time, 0, 0, text);
        }
        CloseFile(s);
        Release(s);
    }
    // Done after Release, since the semaphore is still needed there. With `named` cleared, a
    // second T611Term uses the local lock, finds no file and writes nothing.
    if (s.named) {
        DeleteProcSem(s.namedMutex);
        s.named = false;
        s.namedMutex = 0;
    }
    return 0;
}
