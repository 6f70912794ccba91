// Core's numbered messages: a message goes to the console and, at level 0, to
// the trace; the ids of the notice list also raise the error event and show
// every user session a notice box. Texts from outside (a service name, a
// path, a value) are always arguments of a message, never its format.
// Thread safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "strings/mstr.h"

// One argument of a message: a number or an 8-bit text.
struct CoreMsgArg {
    CoreMsgArg(int32_t n) : isText(false), number(n) {}  // NOLINT: arguments read naturally
    CoreMsgArg(const char* t) : isText(true), text(t != nullptr ? t : "") {}  // NOLINT
    CoreMsgArg(const std::string& t) : isText(true), text(t) {}               // NOLINT
    bool isText;
    int32_t number = 0;
    std::string text;
};

// `fmt` (a message or usage text) with its conversions filled from `args` in
// order. Each conversion takes the next argument as the conversion asks
// (%s a text, %d %x %X %c %u a number, with their flags, width and h or l);
// a number given for %s is written in decimal, a text given for a number is
// written as it is, and a conversion without an argument is written as it
// stands. "%%" is one '%'.
std::string CoreMsgFormat(const char* fmt, std::span<const CoreMsgArg> args);

// Prints message `id` with `args` on the console, traces it at level 0 and
// passes it to CoreMsgNotify. `context` (Core's console-agent context) is not
// used here. 0.
int32_t CoreMsgOut(void* context, int32_t id, std::span<const CoreMsgArg> args);
int32_t CoreMsgOut(void* context, int32_t id, std::initializer_list<CoreMsgArg> args);

int32_t CoreMsg(int32_t id);
int32_t CoreMsgMStr(int32_t id, const MChar* name);  // the name as 8-bit text, at most 255
int32_t CoreMsgMStr2(int32_t id, const MChar* name1, const MChar* name2);
int32_t CoreMsgStr(int32_t id, const char* text);
int32_t CoreMsgStr2(int32_t id, const char* text1, const char* text2);
int32_t CoreMsgInt(int32_t id, int32_t n);
int32_t CoreMsgInt2(int32_t id, int32_t n, int32_t m);
int32_t CoreMsgInt3(int32_t id, int32_t n, int32_t m, int32_t k);
int32_t CoreMsgIntStr(int32_t id, int32_t n, const char* text);
// Message 127 (238) with `name` and `code` in decimal.
int32_t CoreMsgInternalError(const char* name, int32_t code);
int32_t CoreMsgDirError(const char* name, int32_t code);

// Prints message `id` with `args` on the standard output only (before the
// log exists).
void CorePrintMsgPlain(int32_t id, std::initializer_list<CoreMsgArg> args);

// True for the ids of the notice list.
bool CoreIsNoticeMsg(int32_t id);
// For an id of the notice list: the error event (ZoReportErrorEvent) and the
// box "Zorlo Core: Services Error" with `text` and "\nPress the 'Ok' button
// to terminate Zorlo." in every session. Other ids: nothing.
void CoreMsgNotify(int32_t id, const char* text);

// Shows the retry/cancel box `title`/`question` on a process of its own
// ("CoreMsgRetryCancel"), so that the caller's wait goes on while it is
// shown. Retry clears the system's not-responding mark; Cancel while the mark
// is still set ends Core (exit 20003). 0, or -3 when memory is exhausted.
int32_t CoreMsgRetryCancelStart(const char* title, const char* question);
