// The dialog seam: the stand-in for Windows message boxes. A box is written
// as text to standard error and to the log sink (when one is set), one line
// with its caption, text and flags, and then its answer, so that programs
// that ask the user run unattended and tests choose the answers.
//
// The answer of a box: the next scripted answer of ZORLO_DIALOG_ANSWERS when
// it fits the box; else, for a box with a choice in a program whose terminal
// reader runs (terminal.h), the next terminal line (asked again until it
// names a button; the end of input gives the default); else the box's
// default. The default is the caller's (HostDialogWithDefault) when it is a
// button of the box, else the safe one: Cancel for a box with Cancel, No for
// Yes/No, else OK. On the desktop (desktop.h), a box no script answers is a
// message dialog that waits for the user instead of the terminal. A thread that owns a window serves it while its box waits
// for a line, as a modal box does.
#pragma once

#include <cstdint>

// Box flags (Windows values): the low four bits choose the buttons.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInfo = 0x40;
inline constexpr uint32_t kMbUserIcon = 0x80;
inline constexpr uint32_t kMbSystemModal = 0x1000;
inline constexpr uint32_t kMbTaskModal = 0x2000;
inline constexpr uint32_t kMbSetForeground = 0x10000;
inline constexpr uint32_t kMbServiceNotification = 0x200000;

// Answers of a box (Windows button ids).
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdRetry = 4;
inline constexpr int32_t kIdYes = 6;
inline constexpr int32_t kIdNo = 7;

// Shows the box `title`/`text` with the message-box `flags` and returns the
// answer. Scripted answers are words of a comma list ("ok", "cancel",
// "retry", "yes", "no", any case) taken one per box in order; the list
// starts over when the variable changes. Null texts are shown empty.
// Thread safe.
int32_t HostDialog(const char* title, const char* text, uint32_t flags);
// The same with the answer `defaultAnswer` when neither a script nor the
// terminal gives one (it must be a button of the box, else the box's own
// default is given).
int32_t HostDialogWithDefault(const char* title, const char* text, uint32_t flags,
                              int32_t defaultAnswer);
// A box that is only shown, never waited for (a box that closes by itself):
// written at once, no answer taken. Thread safe.
void HostDialogNotice(const char* title, const char* text, uint32_t flags);
// The same for a box that closes itself after 30 s: on the desktop its title
// counts the seconds down ("This window will close in 30 seconds..."); a
// box the user closes earlier ends the count.
void HostDialogTimedNotice(const char* title, const char* text, uint32_t flags);

// Starts the scripted answers over from the first one of ZORLO_DIALOG_ANSWERS
// (needed when the variable is set again to the value it had). Thread safe.
void HostDialogRestartAnswers();

// Receives each line the seam writes (the box and its answer), for example to
// put boxes into a program's log. Null stops it. The sink must not show a box
// itself. Thread safe.
using HostDialogLogSink = void (*)(const char* line);
void HostDialogSetLog(HostDialogLogSink sink);
