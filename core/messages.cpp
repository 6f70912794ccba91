/*
 * Builds Core's numbered messages and delivers them. The CoreMsg wrappers turn their parameters
 * into typed arguments and end in the span form of CoreMsgOut, which formats the table text and
 * hands the result to the console, the trace and CoreMsgNotify, where ids outside the notice list
 * stop. Conversions are filled one at a time, so an argument's own text is never read as a format.
 * The retry/cancel box runs apart from this path: a heap request passes from the caller to a
 * spawned process, which frees it.
 */
#include "core/messages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/msgtable.h"
#include "platform/host/eventlog.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr char kEventSource[] = "Zorlo Core";
constexpr char kNoticeTitle[] = "Zorlo Core: Services Error";
constexpr char kNoticeTail[] = "\nPress the 'Ok' button to terminate Zorlo.";
constexpr uint32_t kNoticeStyle = 0x201010;
constexpr size_t kMStrArgBytes = 256;  // a name argument: at most 255 characters

// The ids of the notice list, in ascending order.
constexpr int32_t kNoticeIds[] = {100, 103, 104, 129, 130, 140, 142, 143, 144, 145, 146,
                                  147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 163,
                                  166, 167, 169, 172, 173, 178, 181, 182, 183, 189, 190,
                                  194, 201, 202, 203, 210, 213, 216, 219, 220, 224, 227};

// `spec` (one conversion) applied to one value.
template <typename T>
std::string FormatOne(const std::string& spec, T value) {
    // The first call only measures. The count leaves out the terminator, so the buffer gets one
    // byte more for the second call and drops it afterwards. An error or an empty result gives "".
    const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0) return "";
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// One conversion: `flags` holds its flags, width and precision, `length` its
// h or l, `conv` the conversion character.
std::string Convert(const std::string& flags, const std::string& length, char conv,
                    const CoreMsgArg& arg) {
    // Only a single h narrows the value. An l changes nothing, since numbers are held in 32 bits
    // and printed through ll.
    const bool shortLength = length == "h";
    switch (conv) {
        case 's':
            return FormatOne(flags + "s",
                             arg.isText ? arg.text.c_str() : std::to_string(arg.number).c_str());
        case 'd':
        case 'i': {
            if (arg.isText) return arg.text;
            // With h only the low 16 bits count, read as signed: 70000 - 65536 gives 4464.
            const long long v = shortLength ? static_cast<short>(arg.number) : arg.number;
            return FormatOne(flags + "lld", v);
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            if (arg.isText) return arg.text;
            // Going through uint32_t stops sign extension to 64 bits: -1 prints as FFFFFFFF under
            // %X, not as sixteen Fs.
            const auto u = static_cast<uint32_t>(arg.number);
            const unsigned long long v = shortLength ? static_cast<uint16_t>(u) : u;
            return FormatOne(flags + "ll" + conv, v);
        }
        case 'c':
            if (arg.isText) return arg.text.substr(0, 1);
            return FormatOne(flags + "c", static_cast<int>(static_cast<unsigned char>(arg.number)));
        default:
            return "";
    }
}

std::string MStrArg(const MChar* name) {
    char text[kMStrArgBytes] = {};
    if (name != nullptr) MStrToNC(text, name, static_cast<int32_t>(sizeof text));
    return text;
}

int32_t Out(int32_t id, std::initializer_list<CoreMsgArg> args) {
    return CoreMsgOut(nullptr, id, args);
}

struct RetryCancelRequest {
    std::string title;
    std::string question;
};

// Owns the request from its first line on and frees it before acting on the answer, because
// CoreExit ends Core.
void CoreMsgRetryCancel(intptr_t arg) {
    auto* request = reinterpret_cast<RetryCancelRequest*>(arg);
    const int32_t answer =
        ZoMessageBoxRetryCancel(request->title.c_str(), request->question.c_str());
    delete request;
    if (answer == kIdRetry) {
        CoreSetSysNotResponding(0);
        return;
    }
    // The mark is read again after the answer, since the system may have responded while the box
    // was open. If the read fails, Core is not ended.
    uint8_t stillWaiting = 0;
    if (CoreGetSysNotResponding(&stillWaiting) == kCoreOk && stillWaiting != 0) {
        CoreExit(kCoreFailed);
    }
}

}  // namespace

std::string CoreMsgFormat(const char* fmt, std::span<const CoreMsgArg> args) {
    std::string out;
    size_t next = 0;
    for (const char* p = fmt != nullptr ? fmt : ""; *p != '\0';) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        if (p[1] == '%') {
            out.push_back('%');
            p += 2;
            continue;
        }
        // `start` stays on the '%' so that a conversion that can't be filled can be copied out
        // unchanged. For "%-11s" `flags` becomes "%-11", with the '%' included, and Convert
        // appends the rest.
        const char* start = p++;
        // The check for the terminator is needed because strchr also finds '\0' in its set.
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '.') {
            ++p;
            while (std::isdigit(static_cast<unsigned char>(*p)))
                ++p;
        }
        const std::string flags(start, p);
        std::string length;
        while (*p == 'h' || *p == 'l')
            length.push_back(*p++);
        const char conv = *p;
        // The set leaves out n and *, so neither reaches snprintf, where they would expect further
        // arguments. A conversion refused here does not advance `next`, so the argument stays for
        // the one after it.
        if (conv == '\0' || std::strchr("sdiuxXoc", conv) == nullptr || next >= args.size()) {
            // Not a conversion this formatter fills: written as it stands.
            if (conv != '\0') ++p;
            out.append(start, p);
            continue;
        }
        ++p;
        out += Convert(flags, length, conv, args[next++]);
    }
    return out;
}

int32_t CoreMsgOut(void* /*context*/, int32_t id, std::span<const CoreMsgArg> args) {
    const std::string text = CoreMsgFormat(CoreMsgText(id), args);
    // The finished text may hold '%' from an argument, so it is passed as data to "%s" and not as
    // the format.
    zoprintf("%s", text.c_str());
    CoreTrace(0, "%s", text.c_str());
    CoreMsgNotify(id, text.empty() ? CoreMsgText(id) : text.c_str());
    return 0;
}

int32_t CoreMsgOut(void* context, int32_t id, std::initializer_list<CoreMsgArg> args) {
    // The span only borrows the list's array, which lives until the caller's full expression ends;
    // it must not be kept beyond the call.
    return CoreMsgOut(context, id, std::span<const CoreMsgArg>(args.begin(), args.size()));
}

int32_t CoreMsg(int32_t id) {
    return Out(id, {});
}
int32_t CoreMsgMStr(int32_t id, const MChar* name) {
    return Out(id, {MStrArg(name)});
}
int32_t CoreMsgMStr2(int32_t id, const MChar* name1, const MChar* name2) {
    return Out(id, {MStrArg(name1), MStrArg(name2)});
}
int32_t CoreMsgStr(int32_t id, const char* text) {
    return Out(id, {text});
}
int32_t CoreMsgStr2(int32_t id, const char* text1, const char* text2) {
    return Out(id, {text1, text2});
}
int32_t CoreMsgInt(int32_t id, int32_t n) {
    return Out(id, {n});
}
int32_t CoreMsgInt2(int32_t id, int32_t n, int32_t m) {
    return Out(id, {n, m});
}
int32_t CoreMsgInt3(int32_t id, int32_t n, int32_t m, int32_t k) {
    return Out(id, {n, m, k});
}
int32_t CoreMsgIntStr(int32_t id, int32_t n, const char* text) {
    return Out(id, {n, text});
}
int32_t CoreMsgInternalError(const char* name, int32_t code) {
    // The code goes in as text, which comes out in decimal whether the table text asks for %s or
    // %d.
    return Out(kMsgInternalError, {name, std::to_string(code)});
}
int32_t CoreMsgDirError(const char* name, int32_t code) {
    return Out(kMsgDirApiError, {name, std::to_string(code)});
}

void CorePrintMsgPlain(int32_t id, std::initializer_list<CoreMsgArg> args) {
    const std::string text =
        CoreMsgFormat(CoreMsgText(id), std::span<const CoreMsgArg>(args.begin(), args.size()));
    zoprintf("%s", text.c_str());
}

bool CoreIsNoticeMsg(int32_t id) {
    // The binary search relies on kNoticeIds staying sorted; an id added out of order could be
    // missed.
    return std::binary_search(std::begin(kNoticeIds), std::end(kNoticeIds), id);
}

void CoreMsgNotify(int32_t id, const char* text) {
    if (!CoreIsNoticeMsg(id)) return;
    const std::string body = text != nullptr ? text : "";
    ZoReportErrorEvent(kEventSource, id, body.c_str());
    // Only the box gets the closing line about the button; the event above carries the bare
    // message.
    ZoNotifyAllSessions(kNoticeTitle, (body + kNoticeTail).c_str(), kNoticeStyle, 0, 0);
}

int32_t CoreMsgRetryCancelStart(const char* title, const char* question) {
    auto* request = new (std::nothrow) RetryCancelRequest;
    if (request == nullptr) return kKernNoMemory;
    // Copying the strings may throw, and the handler turns that into the same status as a failed
    // allocation, so callers see one kind of memory error.
    try {
        request->title = title != nullptr ? title : "";
        request->question = question != nullptr ? question : "";
    } catch (const std::bad_alloc&) {
        delete request;
        return kKernNoMemory;
    }
    // A result of 0 means no process was started, so the request is still owned here and must be
    // freed. After a successful start it belongs to the new process and may already be gone, so it
    // must not be touched.
    if (Spawn(CoreMsgRetryCancel, reinterpret_cast<intptr_t>(request), "CoreMsgRetryCancel", 32,
              0x10000) == 0) {
        delete request;
        return kKernNoMemory;
    }
    return 0;
}
