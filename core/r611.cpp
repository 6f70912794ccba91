/*
 * Turns an option text into masks and names, and writes formatted trace entries to a file and the
 * console. A call formats its text first; Emit then opens an Entry, which starts the facility from
 * the environment if necessary and takes the process lock, and builds and writes the lines. One
 * Facility holds the shared state. Its mutex is taken after the process lock or the init lock,
 * never before them. With the updatable option, R611Update in another program stores new masks in
 * a shared block and sets an event, on which Updater reloads them.
 */
#include "core/r611.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/hostfile.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/procipc.h"
#include "strings/mstr.h"

namespace {

constexpr char kLockName[] = "QEL.R611";
constexpr char kShmName[] = "SHAREMEM.QEL.R611";
constexpr char kEventName[] = "QEL.R611UPD";
constexpr char kDefaultDir[] = "logs";
constexpr char kVersion[] = "1.0";
constexpr int32_t kUpdaterPriority = 32;
constexpr uint32_t kUpdaterStack = 0x10000;
constexpr int kLockDeleteTries = 100;

// ---------------------------------------------------------------------------
// Names of the option text.

struct Name {
    // Must be lower case, because Same folds only the text it is given, not the table's.
    const char* text;
    // The bits that the name sets, or clears when it is turned off.
    uint32_t mask;
};

constexpr Name kComponents[] = {
    {"", kR611All},       {"*", kR611All},      {"init", 0x1},        {"main", 0x2},
    {"sub1", 0x4},        {"sub2", 0x8},        {"sub3", 0x10},       {"sub4", 0x20},
    {"sub5", 0x40},       {"sub6", 0x80},       {"sys1", 0x10000},    {"sys2", 0x20000},
    {"sys3", 0x40000},    {"sys4", 0x80000},    {"sys5", 0x100000},
};
// Unlike the component table, this one has no "" entry, so ok() or err() with an empty list fails
// the whole option text, while comp() turns on all components.
constexpr Name kLevels[] = {
    {"*", kR611All},    {"sys", 0x1},       {"kvq", 0x2},       {"ras", 0x4},
    {"api", 0x8},       {"ipc", 0x10},      {"state", 0x20},    {"proc", 0x40},
    {"timer", 0x80},    {"obj", 0x100},     {"mem", 0x200},     {"user", 0x400},
    {"sub", 0x800},     {"app", 0x1000},    {"msg", 0x2000},    {"state2", 0x4000},
    {"state3", 0x8000}, {"parm", 0x10000},  {"rtm", 0x40000},   {"req", 0x80000},
};
constexpr Name kBitWords[] = {
    {"con", kR611Console}, {"upd", kR611Updatable}, {"banner", kR611Banner}, {"pid", kR611Process},
    {"mday", kR611Mday},   {"xcpt", kR611Xcpt},     {"append", kR611Append},
};

// Compares without regard to case by lowering `a` alone, so `b` has to be lower case already. The
// lengths must agree first, so a prefix such as "su" does not match "sub".
bool Same(std::string_view a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

template <size_t N>
const Name* Find(const Name (&table)[N], std::string_view text) {
    for (const Name& n : table) {
        if (Same(text, n.text)) return &n;
    }
    return nullptr;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The character that starts an item also carries its sign, so the callers look at it before they
// step over it.
bool IsItemStart(char c) {
    return c == ',' || c == '+' || c == '-';
}

// A list argument: names separated by ',', '+' or '-' ('-' turns its name
// off, as does `off` for the whole list). An empty list is the name "".
template <size_t N>
bool ApplyList(const Name (&table)[N], std::string_view list, bool off, uint32_t* mask) {
    // With `off` set for the whole list, a '-' on a name changes nothing more: -comp(init,-main)
    // clears both bits and sets neither.
    auto apply = [&](std::string_view name, bool nameOff) {
        const Name* n = Find(table, name);
        if (n == nullptr) return false;
        *mask = off || nameOff ? *mask & ~n->mask : *mask | n->mask;
        return true;
    };
    list = Trim(list);
    // A list with nothing in it is looked up as "", but empty places between separators are
    // skipped further down: comp() means all components, comp(,) changes nothing.
    if (list.empty()) return apply("", false);
    size_t i = 0;
    // Names take effect from left to right, so order matters: "*,-sub1" gives 0xFFFFFFFB, while
    // "-sub1,*" ends with all bits on.
    while (i < list.size()) {
        const bool nameOff = list[i] == '-';
        // Stepping over the separator guarantees progress. In "a,-b" the ',' yields an empty name,
        // and the '-' then starts b as a name turned off.
        if (IsItemStart(list[i])) ++i;
        const size_t from = i;
        while (i < list.size() && !IsItemStart(list[i]))
            ++i;
        const std::string_view name = Trim(list.substr(from, i - from));
        // Parse passes nested parentheses through as part of the argument, and they are refused
        // here: comp(sub1(2)) fails.
        if (name.find_first_of("()") != std::string_view::npos) return false;
        if (!name.empty() && !apply(name, nameOff)) return false;
    }
    return true;
}

// One item of the option text.
bool ApplyItem(std::string_view word, bool hasArg, std::string_view arg, bool off,
               R611Options& o) {
    // errComp, syncName and limit keep their values. Items that follow in the same text build on
    // the cleared state, so "off,comp(main)" leaves only main on.
    if (Same(word, "off")) {
        o.comp = o.okLevel = o.errLevel = o.bits = 0;
        o.fileName.clear();
        return true;
    }
    if (Same(word, "file")) {
        // Without parentheses the default name is used, but "file()" counts as an argument and
        // gives an empty name.
        o.fileName = off ? std::string() : hasArg ? std::string(Trim(arg)) : o.defaultFileName;
        return true;
    }
    if (Same(word, "sync")) {
        if (off) {
            o.syncName.clear();
            o.bits &= ~kR611Process;
        } else {
            // Takes the file name as parsed so far, so "file(a),sync" yields a, while
            // "sync,file(a)" yields the name set before this text.
            o.syncName = hasArg ? std::string(Trim(arg)) : o.fileName;
            o.bits |= kR611Process;
        }
        return true;
    }
    if (Same(word, "limit")) {
        // Cleared first, so "limit", "limit()" and "-limit" all mean no limit. A bad number also
        // leaves 0 here, but the callers drop their copy of the options when parsing fails.
        o.limit = 0;
        const std::string number(Trim(arg));
        if (off || number.empty()) return true;
        char* end = nullptr;
        const long value = std::strtol(number.c_str(), &end, 10);
        // The whole argument must be a number from 0 to INT32_MAX: "500" is accepted, "10k" stops
        // at 'k' and fails, and "-1" fails.
        if (*end != '\0' || value < 0 || value > INT32_MAX) return false;
        o.limit = static_cast<int32_t>(value);
        return true;
    }
    if (Same(word, "comp")) return ApplyList(kComponents, arg, off, &o.comp);
    if (Same(word, "errcomp")) return ApplyList(kComponents, arg, off, &o.errComp);
    if (Same(word, "ok")) return ApplyList(kLevels, arg, off, &o.okLevel);
    if (Same(word, "err")) return ApplyList(kLevels, arg, off, &o.errLevel);
    // An argument is not looked at for these words, so "con(x)" is the same as "con".
    if (const Name* bit = Find(kBitWords, word)) {
        o.bits = off ? o.bits & ~bit->mask : o.bits | bit->mask;
        return true;
    }
    return false;
}

// Applies items to `o` as it goes and stops at the first bad one, leaving the earlier ones
// applied. Callers therefore pass a copy and keep it only on success.
bool Parse(std::string_view text, R611Options& o) {
    // The cut may fall inside an item, which is then parsed in its shortened form and may fail the
    // text.
    text = text.substr(0, std::min(text.size(), kR611OptsChars));
    size_t i = 0;
    while (i < text.size()) {
        // The sign belongs to the item it starts. In ", -file" the ',' and the blank give an empty
        // word that is skipped, and the '-' then starts the item that is off.
        const bool off = text[i] == '-';
        if (IsItemStart(text[i])) ++i;
        const size_t from = i;
        while (i < text.size() && !IsItemStart(text[i]) && text[i] != '(')
            ++i;
        const std::string_view word = Trim(text.substr(from, i - from));
        bool hasArg = false;
        std::string_view arg;
        if (i < text.size() && text[i] == '(') {
            hasArg = true;
            // Counting the depth lets an argument hold parentheses of its own: in file(a(1)) the
            // first ')' brings the depth to 1, and only the second ends the argument a(1).
            int depth = 0;
            const size_t open = i;
            for (; i < text.size(); ++i) {
                if (text[i] == '(') ++depth;
                if (text[i] == ')' && --depth == 0) break;
            }
            // Without a closing parenthesis the scan ends at the end of the text, and the argument
            // is all that is left.
            arg = text.substr(open + 1, std::min(i, text.size()) - open - 1);
            while (i < text.size() && text[i] != ',')  // what follows ')' is ignored
                ++i;
        }
        // Empty places between separators are ignored, but an argument without a word, as in
        // "(x)", goes on to ApplyItem and fails there.
        if (word.empty() && !hasArg) continue;
        if (!ApplyItem(word, hasArg, arg, off, o)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Formatting with the facility's conversions.

bool IsFlag(char c) {
    // strchr also finds the terminating zero of its string, so '\0' is excluded; otherwise the
    // scan in VFormat would run past the end of the format.
    return c != '\0' && std::strchr("-+ #0", c) != nullptr;
}

// One conversion `spec` (its text from '%' to the conversion character, with
// any '*' already replaced) applied to the next argument.
void Convert(std::string& out, const std::string& spec, const std::string& length, char conv,
             va_list& ap) {
    // Limits a single conversion to 511 characters. The entry's own limit of kR611TextChars is
    // applied later by VFormat.
    char buf[512];
    int n = 0;
    const char* f = spec.c_str();
    switch (conv) {
        case 'd':
        case 'i':
            // The type read must match the length in the text, or the arguments that follow are
            // read from the wrong place. "h" and "hh" need no case, because such arguments arrive
            // promoted to int.
            if (length == "ll") n = std::snprintf(buf, sizeof buf, f, va_arg(ap, long long));
            else if (length == "l") n = std::snprintf(buf, sizeof buf, f, va_arg(ap, long));
            else if (length == "j") n = std::snprintf(buf, sizeof buf, f, va_arg(ap, intmax_t));
            else if (length == "z" || length == "t")
                n = std::snprintf(buf, sizeof buf, f, va_arg(ap, ptrdiff_t));
            else n = std::snprintf(buf, sizeof buf, f, va_arg(ap, int));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (length == "ll")
                n = std::snprintf(buf, sizeof buf, f, va_arg(ap, unsigned long long));
            else if (length == "l") n = std::snprintf(buf, sizeof buf, f, va_arg(ap, unsigned long));
            else if (length == "j") n = std::snprintf(buf, sizeof buf, f, va_arg(ap, uintmax_t));
            else if (length == "z" || length == "t")
                n = std::snprintf(buf, sizeof buf, f, va_arg(ap, size_t));
            else n = std::snprintf(buf, sizeof buf, f, va_arg(ap, unsigned));
            break;
        case 'c':
            n = std::snprintf(buf, sizeof buf, f, va_arg(ap, int));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L") n = std::snprintf(buf, sizeof buf, f, va_arg(ap, long double));
            else n = std::snprintf(buf, sizeof buf, f, va_arg(ap, double));
            break;
        case 'p':
            n = std::snprintf(buf, sizeof buf, f, va_arg(ap, void*));
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            n = std::snprintf(buf, sizeof buf, f, s != nullptr ? s : "(null)");
            break;
        }
        case 'm': {  // an MStr, as 8-bit text
            const auto* m = va_arg(ap, const char16_t*);
            const std::string text = m != nullptr ? MStrToUtf8(m) : "(null)";
            std::string as = spec;
            // The C library has no such conversion, so the flags, width and precision are kept and
            // only the last character changes: "%-8m" becomes "%-8s". Width and precision count
            // UTF-8 bytes.
            as.back() = 's';
            n = std::snprintf(buf, sizeof buf, as.c_str(), text.c_str());
            break;
        }
        // The argument is still consumed, so that the conversions after it get their own.
        case 'n':  // writes nothing anywhere
            (void)va_arg(ap, void*);
            return;
        default:
            // An unknown conversion appears as text and takes no argument, apart from those a '*'
            // in it has already used.
            out += spec;
            return;
    }
    // snprintf returns the length the full result would have had, so it is limited to what the
    // buffer holds. A negative result, an error, adds nothing.
    if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

std::string VFormat(const char* format, va_list ap) {
    std::string out;
    if (format == nullptr) return out;
    va_list args;
    // A va_list parameter may be a plain pointer where the type is an array, and could not then
    // bind to Convert's va_list reference. The local copy can, and it leaves the caller's list as
    // it was.
    va_copy(args, ap);
    // The length is tested only between conversions, so the last one may overshoot; the resize at
    // the end cuts it back. With 250 characters so far, a "%s" of 100 gives 350, cut to 255.
    for (const char* p = format; *p != '\0' && out.size() < kR611TextChars;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        while (IsFlag(*p))
            spec += *p++;
        // A width or precision; a negative precision from the arguments
        // counts as none.
        auto number = [&](bool precision) {
            if (*p == '*') {
                ++p;
                const int value = va_arg(args, int);
                // Drops the '.' that was just added. A negative width is kept instead: -5 turns
                // "%*d" into "%-5d", which aligns to the left as in C.
                if (precision && value < 0) spec.pop_back();
                else spec += std::to_string(value);
                return;
            }
            while (std::isdigit(static_cast<unsigned char>(*p)))
                spec += *p++;
        };
        number(false);
        if (*p == '.') {
            spec += *p++;
            number(true);
        }
        std::string length;
        while (*p != '\0' && std::strchr("hljztL", *p) != nullptr)
            length += *p++;
        // A format that ends inside a conversion loses the unfinished part: "100%" gives "100".
        if (*p == '\0') break;
        const char conv = *p++;
        // The length goes into the C library's format as given; '%m' and '%s'
        // take 8-bit (or MStr) text whatever it says.
        spec += (conv == 's' || conv == 'm') ? std::string() : length;
        spec += conv;
        Convert(out, spec, length, conv, args);
    }
    va_end(args);
    if (out.size() > kR611TextChars) out.resize(kR611TextChars);
    return out;
}

// ---------------------------------------------------------------------------
// The program's facility.

// The process lock: named (shared with the programs of that name) or the
// program's own; its holds by this program are counted.
struct ProcessLock {
    // Has precedence over `local` when set; 0 stands for no lock in both.
    ProcSemId named = 0;
    SemId local = 0;
    // Raised by Take and lowered by Give, so that R611LockDelete knows how many holds to return.
    std::atomic<int32_t> holds{0};

    bool Exists() const { return named > 0 || local > 0; }
    // Waits at most `ms` and returns the kernel's status. Only kKernOk means the lock is held and
    // must be given back with Give.
    int32_t Take(int32_t ms) {
        const int32_t rc =
            named > 0 ? PProcSemTimer(named, ms) : PSemTimer(local, static_cast<uint32_t>(ms));
        if (rc == kKernOk) ++holds;
        return rc;
    }
    void Give() {
        --holds;
        if (named > 0) VProcSem(named);
        else VSem(local);
    }
};

struct Facility {
    std::mutex m;  // the fields below; never held while waiting for the lock
    R611Options opts;
    std::atomic<bool> initialised{false};
    bool closed = false;
    // Set before the environment is read, so a missing or bad option text is not tried again at
    // each entry.
    bool deferredTried = false;
    bool pelk = false;  // ZORLO_PELK_LOGS is set
    uint32_t pid = 0;
    ProcessLock lock;
    ShmId shm = 0;
    uint8_t* shared = nullptr;
    NamedEventId event = 0;
    HostFile file;  // written under the process lock
    // Bytes since the file was opened or last rewound. What an appended file held before is not
    // counted.
    int64_t written = 0;
};

// The object is never deleted, so threads that still trace while the program ends, the updater
// among them, do not meet a destroyed facility.
Facility& F() {
    static Facility* f = new Facility;
    return *f;
}

// The function-local static makes the semaphore once, even when several threads arrive together.
FastSem& InitLock() {
    static FastSem* sem = [] {
        auto* s = new FastSem;
        CreateFastSem(*s, "rsfInitLock");
        return s;
    }();
    return *sem;
}

// Takes a status of either sign: 2 and -2 both give -21002, which R611CodeText shows as "(SYS0002)
// ".
int32_t SysCode(int32_t status) {
    return -(status < 0 ? -status : status) - 21000;
}

// The five words of the shared block.
void StoreShared(uint8_t* block, const R611Options& o) {
    // LoadShared reads the words in this same order; both must change together, and programs that
    // share a block must agree on it.
    const uint32_t words[5] = {o.bits, o.comp, o.errComp, o.okLevel, o.errLevel};
    for (size_t i = 0; i < 5; ++i) {
        uint8_t le[4];
        PutLe32(le, 0, words[i]);
        uint32_t value;
        std::memcpy(&value, le, 4);
        // atomic_ref needs the block aligned for a uint32_t. Each word is stored whole, but the
        // five are not one atomic step; the event set afterwards tells the updater that they are
        // complete.
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(block + 4 * i)).store(value);
    }
}
// Fills only the five masks. The names and the limit in `o` stay as they are, since the block does
// not carry them.
void LoadShared(const uint8_t* block, R611Options& o) {
    uint32_t* words[5] = {&o.bits, &o.comp, &o.errComp, &o.okLevel, &o.errLevel};
    for (size_t i = 0; i < 5; ++i) {
        const uint32_t value =
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(block) +
                                                                   4 * i))
                .load();
        uint8_t le[4];
        std::memcpy(le, &value, 4);
        *words[i] = GetLe32(le, 0);
    }
}

std::string SharedName(const char* prefix, const char* name) {
    return std::string(prefix) + name;
}

// Opens the trace file `name` (the caller holds the init lock).
int32_t OpenTraceFile(Facility& f, const std::string& name, bool append) {
    std::string path;
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) {
        path = name;
    } else {
        const char* dir = std::getenv("QEL_611_DIR");
        path = std::string(dir != nullptr && dir[0] != '\0' ? dir : kDefaultDir) + "/" + name;
    }
    int32_t rc = 0;
    // f.file is set only on success. After ten failures the code returned is that of the last name
    // tried, for instance -13 as -20013, shown as "(CRT0013) ".
    for (int attempt = 0; attempt < kR611FileTries; ++attempt) {
        HostFile file;
        rc = append ? HostFileAppend(path.c_str(), &file) : HostFileCreate(path.c_str(), &file);
        if (rc == 0) {
            std::lock_guard<std::mutex> hold(f.m);
            f.file = file;
            f.written = 0;
            return 0;
        }
        ++path.back();
    }
    return rc - 20000;  // the negative C error number - 20000
}

int32_t Emit(const char* name, int32_t code, const std::string& text, const std::string& tail,
             bool consoleAllowed);

void Updater(intptr_t) {
    Facility& f = F();
    for (;;) {
        // A failed wait ends the thread, and later changes to the block are then no longer taken
        // over.
        if (WaitNamedEventSem(f.event, -1) != kKernOk) return;
        // The reset comes before the load. A change made after it sets the event again and is
        // picked up next time round; resetting after the load could wipe out the signal of a
        // change not yet read.
        if (ResetNamedEventSem(f.event) != kKernOk) {
            NineOneOneFunc(1, "Unable to reset buffer event sem", 0, "R611", __LINE__, __DATE__);
        }
        {
            std::lock_guard<std::mutex> hold(f.m);
            LoadShared(f.shared, f.opts);
        }
        // Called after the mutex is released, because Emit locks it again and std::mutex cannot be
        // locked twice by one thread.
        Emit("R611Updater", 0, "Parms Updated", "", true);
    }
}

// The process lock, created (or located) by name, or the program's own.
void MakeLock(Facility& f, bool shared) {
    if (shared) {
        const std::string name = SharedName(kLockName, kR611SharedName);
        int32_t rc = CreateProcSem(name.c_str(), 1, &f.lock.named);
        // Another program has made the lock already, so its lock is joined.
        if (rc == kKernExists) rc = LocateProcSem(name.c_str(), &f.lock.named);
        if (rc == kKernOk) return;
        f.lock.named = 0;
    }
    // Also reached when the named lock can be neither created nor located; entries are then kept
    // apart only within this program. If this fails too, no lock exists and Entry refuses all
    // entries.
    const SemId local = CreateSem(nullptr, 1);
    f.lock.local = local > 0 ? local : 0;
}

void MakeShared(Facility& f) {
    const std::string block = SharedName(kShmName, kR611SharedName);
    uint8_t* base = nullptr;
    int32_t rc = CreateShm(block.c_str(), kR611SharedBytes, &f.shm, &base);
    if (rc == kKernExists) rc = LocateShm(block.c_str(), &f.shm, &base, nullptr);
    // A failure here or below is not reported: the facility goes on, but without an updater.
    if (rc != kKernOk) return;
    f.shared = base;
    // Done for a located block as well, so its masks are replaced by this program's options.
    StoreShared(base, f.opts);
    const std::string event = SharedName(kEventName, kR611SharedName);
    if (CreateNamedEventSem(event.c_str(), false, &f.event, nullptr) != kKernOk) return;
    // Comes last, because Updater uses f.event and f.shared without checking them.
    Spawn(Updater, 0, "R611Updater", kUpdaterPriority, kUpdaterStack);
}

// The gate of every entry: the facility open and the process lock held.
class Entry {
  public:
    Entry() {
        Facility& f = F();
        // `initialised` is tested without the init lock to keep the usual path short; DeferredInit
        // tests it again under that lock.
        if (!f.initialised && !DeferredInit(f)) return;
        {
            // The mutex is released again before the wait below, which can take kR611LockWaitMs.
            // Holding it would block R611Wants and a lock holder that needs the mutex to finish
            // its entry.
            std::lock_guard<std::mutex> hold(f.m);
            if (f.closed || !f.lock.Exists()) return;
        }
        const int32_t rc = f.lock.Take(kR611LockWaitMs);
        if (rc != kKernOk) {
            // The entry is dropped after this message. It goes straight to the console, as an
            // entry about it would need the same lock.
            zoprintf("R611: Lock error (SYS%04u)\n", static_cast<unsigned>(rc < 0 ? -rc : rc));
            return;
        }
        held_ = true;
    }
    ~Entry() {
        if (held_) F().lock.Give();
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    explicit operator bool() const { return held_; }

  private:
    // The options of QEL_611_OPTS, tried once.
    static bool DeferredInit(Facility& f) {
        // Still held when R611Init below locks it again on the same thread, so the code depends on
        // a lock that its owner can take repeatedly.
        std::lock_guard<FastSem> init(InitLock());
        if (f.initialised) return true;
        if (f.deferredTried) return false;
        f.deferredTried = true;
        const char* text = std::getenv("QEL_611_OPTS");
        if (text == nullptr) return false;
        std::string fileName;
        bool shared = false;
        {
            std::lock_guard<std::mutex> hold(f.m);
            R611Options next = f.opts;
            // Leaves the facility closed to entries; a later call of R611Init by the program can
            // still start it.
            if (!Parse(text, next)) return false;
            f.opts = std::move(next);
            // Copied out because R611Init locks the mutex itself and must be called without it.
            fileName = f.opts.fileName;
            shared = !f.opts.syncName.empty();
        }
        R611Init(fileName.c_str(), shared);
        // The option text takes the place of the format, but R611Banner prints it as plain text,
        // so a '%' in it has no effect. By now `initialised` is set, so the entries do not come
        // back here.
        R611Banner("R611 Deferred Init", text, kVersion);
        return f.initialised;
    }
    bool held_ = false;
};

R611Stamp Now(const Facility& f) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const TvTimeParts t = TvLocalTime(ms / 1000);
    R611Stamp s;
    s.hour = t.hour;
    s.minute = t.minute;
    s.second = t.second;
    // The milliseconds within the second, cut to hundredths: 1234567 ms gives 567, then 56.
    s.hundredths = static_cast<int>(ms % 1000 / 10);
    s.processId = f.pid;
    s.threadId = static_cast<uint32_t>(GetPid());
    return s;
}

// One entry: its lines, then `tail` as it is.
int32_t Emit(const char* name, int32_t code, const std::string& text, const std::string& tail,
             bool consoleAllowed) {
    // Comes before the mutex: the wait for the process lock must not happen with the mutex held.
    // Destruction in reverse order then releases the mutex first.
    Entry entry;
    if (!entry) return 0;
    Facility& f = F();
    std::lock_guard<std::mutex> hold(f.m);
    const std::string lead = R611Prefix(Now(f), f.opts.bits, name, code != 0) +
                             (code != 0 ? R611CodeText(code) : std::string());
    const std::string out = R611Lines(lead, text, name != nullptr) + tail;
    // Only bytes of a successful write count towards the limit.
    if (f.pelk && f.file.native >= 0 && HostFileWrite(&f.file, out.data(), out.size()) == 0) {
        f.written += static_cast<int64_t>(out.size());
    }
    // The text goes through "%s", as a '%' in it would otherwise be taken for a conversion.
    if (consoleAllowed && (f.opts.bits & kR611Console) != 0) zoprintf("%s", out.c_str());
    // Tested after the write, so the file may pass the limit by part of an entry: with a limit of
    // 1000 and 950 written, an entry of 80 makes 1030, and then the file is rewound.
    if (f.opts.limit > 0 && f.written >= f.opts.limit && f.file.native >= 0) {
        HostFileRewind(&f.file);
        f.written = 0;
    }
    // The length of the lines built, whether the file, the console or neither took them.
    return static_cast<int32_t>(out.size());
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t R611ParseOpts(const char* text, R611Options* opts) {
    if (text == nullptr) return 0;
    Facility& f = F();
    // Locked only for the program's own options. A caller that passes its own object must guard it
    // itself.
    std::unique_lock<std::mutex> hold(f.m, std::defer_lock);
    if (opts == nullptr) {
        hold.lock();
        opts = &f.opts;
    }
    R611Options next = *opts;
    if (!Parse(text, next)) return 0;
    *opts = std::move(next);
    return 1;
}

int32_t R611Init(const char* fileName, bool shared) {
    Facility& f = F();
    std::lock_guard<FastSem> init(InitLock());
    // Read at each call, so a later call can open the file once the variable is set.
    f.pelk = std::getenv("ZORLO_PELK_LOGS") != nullptr;
    if (!f.initialised) {
        // Done once: the `shared` flag of the first call decides the kind of lock, and "upd" must
        // be in the options by then to have an effect.
        MakeLock(f, shared);
        bool updatable = false;
        {
            std::lock_guard<std::mutex> hold(f.m);
            updatable = (f.opts.bits & kR611Updatable) != 0;
        }
        if (updatable) MakeShared(f);
        f.pid = GetProcPid();
        // Set after the lock is made, since Entry tests it without the init lock and then goes on
        // to use the process lock.
        f.initialised = true;
    }
    if (fileName == nullptr || fileName[0] == '\0') return 0;
    bool append = false;
    {
        std::lock_guard<std::mutex> hold(f.m);
        // The name is recorded even when no file is opened. A file already open stays in use,
        // whatever the new name.
        f.opts.fileName = fileName;
        if (f.file.native >= 0 || !f.pelk) return 0;
        append = (f.opts.bits & kR611Append) != 0;
    }
    return OpenTraceFile(f, fileName, append);
}

// Both masks must share a bit with the arguments: after "comp(sub1),ok(api)", 0x4 with 0x8 passes,
// but not with `error`. The call does not start the facility, so the masks are 0 until an option
// text has been applied.
bool R611Wants(uint32_t comp, uint32_t level, bool error) {
    Facility& f = F();
    std::lock_guard<std::mutex> hold(f.m);
    const R611Options& o = f.opts;
    return error ? (o.errComp & comp) != 0 && (o.errLevel & level) != 0
                 : (o.comp & comp) != 0 && (o.okLevel & level) != 0;
}

// Does not look at the masks; callers that want selection ask R611Wants first. The text is
// formatted before any lock is taken.
int32_t R611Print(const char* name, int32_t code, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = VFormat(format, ap);
    va_end(ap);
    return Emit(name, code, text, "", true);
}

int32_t R611Dump(const char* name, const void* data, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const std::string head = R611Format("Addr=%08lX  Len=%u (0x%X)",
                                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)),
                                        length, length);
    // The dump goes in as the tail, which is neither wrapped nor held to the text limit. With null
    // data only the head is written.
    return Emit(name, 0, head, bytes != nullptr ? R611DumpLines(bytes, length) : "", true);
}

void R611Banner(const char* text, const char* format, const char* version) {
    Facility& f = F();
    bool banner = false;
    {
        std::lock_guard<std::mutex> hold(f.m);
        banner = (f.opts.bits & kR611Banner) != 0;
    }
    const std::string fmt = format != nullptr ? format : "";
    const std::string ver = version != nullptr ? version : "";
    if (banner) zoprintf("%s %s, Version %s\n\n", text != nullptr ? text : "", fmt.c_str(), ver.c_str());
    // Passing `banner` is only a permission: these entries reach the console when the console
    // option is on as well.
    Emit("R611Start", 0, fmt, "", banner);
    Emit("R611Start", 0, " ver=" + ver, "", banner);
}

void R611Beep(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = VFormat(format, ap);
    va_end(ap);
    Entry entry;
    // Needs the lock but not the console option. The named guard keeps the lock until the function
    // returns.
    if (entry) zoprintf("\a%s\n", text.c_str());
}

int32_t R611Update(const char* name, const char* text) {
    // Changes this program's options directly and leaves its shared block as it is.
    if (name == nullptr || name[0] == '\0') {
        return R611ParseOpts(text, nullptr) == 1 ? 0 : kR611BadOptions;
    }
    ShmId shm = 0;
    uint8_t* block = nullptr;
    uint32_t bytes = 0;
    const std::string blockName = SharedName(kShmName, name);
    if (const int32_t rc = LocateShm(blockName.c_str(), &shm, &block, &bytes); rc != kKernOk) {
        return SysCode(rc);
    }
    int32_t result = 0;
    R611Options o;
    NamedEventId event = 0;
    // A block too small for the five words is answered as not found, before anything is read from
    // it.
    if (bytes < kR611SharedBytes) {
        result = SysCode(kKernNotFound);
    } else if (LoadShared(block, o); text == nullptr || !Parse(text, o)) {
        result = kR611BadOptions;
    } else if (const int32_t rc = OpenNamedEventSem(SharedName(kEventName, name).c_str(), &event);
               rc != kKernOk) {
        result = SysCode(rc);
    } else {
        // Reached only once the text has parsed and the event is open, so a failure leaves the
        // block unchanged. The text was applied to the loaded masks: with comp 0x6, "comp(-sub1)"
        // stores 0x2. Names and limits in it go nowhere.
        StoreShared(block, o);
        // Must follow the store, or the updater could wake and read the old masks.
        SetNamedEventSem(event);
        CloseNamedEventSem(event);
    }
    // Reached on success and failure alike once the block has been located.
    FreeShm(shm);
    return result;
}

void R611Close() {
    Facility& f = F();
    // Waits for an entry in progress to finish, but closes even if the wait fails. The result is
    // kept so that only a lock really taken is given back.
    const bool held = f.lock.Exists() && f.lock.Take(kR611LockWaitMs) == kKernOk;
    {
        std::lock_guard<std::mutex> hold(f.m);
        HostFileClose(&f.file);
        // Nothing resets this, so a closed facility accepts no further entries.
        f.closed = true;
    }
    if (held) f.lock.Give();
}

void R611LockDelete() {
    Facility& f = F();
    // The bound ends the loop even if other threads keep taking the lock.
    for (int i = 0; i < kLockDeleteTries && f.lock.holds > 0; ++i)
        f.lock.Give();
    if (f.lock.named > 0) DeleteProcSem(f.lock.named);
    if (f.lock.local > 0) DeleteSem(f.lock.local);
    // With both ids 0 Entry refuses entries, and R611Init makes no new lock because `initialised`
    // stays set.
    f.lock.named = 0;
    f.lock.local = 0;
}

// ---------------------------------------------------------------------------

std::string R611Prefix(const R611Stamp& stamp, uint32_t bits, const char* name, bool hasCode) {
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", stamp.hour, stamp.minute,
                          stamp.second, stamp.hundredths);
    std::string out(buf, static_cast<size_t>(n));
    if ((bits & kR611Process) != 0) {
        // Only the low 12 bits are shown, so the field keeps its width: process 0x1234 appears as
        // " 234-".
        n = std::snprintf(buf, sizeof buf, " %03X-", stamp.processId & 0xFFF);
        out.append(buf, static_cast<size_t>(n));
    } else {
        out += ' ';
    }
    n = std::snprintf(buf, sizeof buf, "%03X", stamp.threadId);
    out.append(buf, static_cast<size_t>(n));
    if (name != nullptr) {
        const char mark = hasCode ? '%' : '|';
        // Both forms fill 16 columns before the mark, which keeps the text aligned. Names of 16
        // characters or more show their first 15 and a '.'.
        n = std::strlen(name) < 16 ? std::snprintf(buf, sizeof buf, " %-16s%c", name, mark)
                                   : std::snprintf(buf, sizeof buf, " %.15s.%c", name, mark);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string R611CodeText(int32_t code) {
    char buf[32];
    // Each range of a thousand maps to four digits: 10042 gives "(QEL0042) ", and a code outside
    // the ranges, such as 5, gives "(5) ".
    if (code >= 10000 && code <= 10999) {
        std::snprintf(buf, sizeof buf, "(QEL%04hu) ", static_cast<unsigned short>(code - 10000));
    } else if (code >= -21999 && code <= -21000) {
        std::snprintf(buf, sizeof buf, "(SYS%04hu) ", static_cast<unsigned short>(-code - 21000));
    } else if (code >= -20999 && code <= -20000) {
        std::snprintf(buf, sizeof buf, "(CRT%04hu) ", static_cast<unsigned short>(-code - 20000));
    } else {
        std::snprintf(buf, sizeof buf, "(%ld) ", static_cast<long>(code));
    }
    return buf;
}

std::string R611Lines(const std::string& lead, const std::string& text, bool named) {
    if (!named) return lead + text + "\n";
    // At least a few characters a line, whatever the prefix.
    const size_t width = lead.size() + 8 < kR611LineWidth ? kR611LineWidth - lead.size() : 8;
    std::string out = lead;
    size_t pos = 0;
    // The body runs at least once, so an empty text still yields a line with its lead.
    do {
        if (pos != 0) out.append(lead.size(), ' ');
        const size_t n = std::min(width, text.size() - pos);
        out.append(text, pos, n);
        out += '\n';
        pos += n;
    } while (pos < text.size());
    return out;
}

std::string R611DumpLines(const uint8_t* data, uint32_t length) {
    std::string out;
    char buf[16];
    for (uint32_t at = 0; at < length; at += 16) {
        // The offset shows 16 bits and starts again at 0000 after 64 KB.
        std::snprintf(buf, sizeof buf, "%04X ", at & 0xFFFF);
        out += buf;
        std::string chars;
        for (uint32_t i = at; i < at + 16; ++i) {
            if (i < length) {
                std::snprintf(buf, sizeof buf, " %02X", data[i]);
                out += buf;
                chars += data[i] >= ' ' && data[i] <= '}' ? static_cast<char>(data[i]) : '.';
            } else {
                // Three blanks for each missing byte keep the character column in place: 20 bytes
                // give a second line with 4 bytes and 36 blanks.
                out += "   ";
            }
        }
        out += "  " + chars + "\n";
    }
    return out;
}

std::string R611Format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string out = VFormat(format, ap);
    va_end(ap);
    return out;
}
