// The dialog seam: the stand-in for Windows message boxes. A box is written as
// text to standard error and to the log sink (when one is set), and its answer
// is scripted by the setting ZORLO_DIALOG_ANSWERS, so that programs that ask
// the user run unattended and tests choose the answers.
#pragma once

#include <cstdint>

// Answers of a box (Windows button ids).
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdRetry = 4;

// Shows the box `title`/`text` with the Windows message-box `flags` (the low
// four bits choose the buttons: 0 OK, 1 OK/Cancel, 5 Retry/Cancel) and returns
// the answer. The answers come from ZORLO_DIALOG_ANSWERS, a comma list of
// "ok", "retry" and "cancel" (any case) taken one per box in order; the list
// starts over when the variable changes. When the list is used up, or its next
// answer is not a button of the box, the box's default is given: Cancel for a
// box with a Cancel button, else OK. Null texts are shown empty. Thread safe.
int32_t HostDialog(const char* title, const char* text, uint32_t flags);
// The same with the answer `defaultAnswer` when no scripted answer fits (it
// must be a button of the box, else the box's own default is given).
int32_t HostDialogWithDefault(const char* title, const char* text, uint32_t flags,
                              int32_t defaultAnswer);

// Starts the scripted answers over from the first one of ZORLO_DIALOG_ANSWERS
// (needed when the variable is set again to the value it had). Thread safe.
void HostDialogRestartAnswers();

// Receives each line the seam writes (the box and its answer), for example to
// put boxes into a program's log. Null stops it. The sink must not show a box
// itself. Thread safe.
using HostDialogLogSink = void (*)(const char* line);
void HostDialogSetLog(HostDialogLogSink sink);
