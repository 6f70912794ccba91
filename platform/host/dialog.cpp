/*
 * Shows message boxes on whatever the program has: the desktop module, the terminal, or neither. A
 * box that needs an answer tries the script in the environment first, then the desktop, then the
 * terminal, and at last falls back to a default, so the caller gets the id of a button the box
 * has. Notices take a shorter path: they are logged and handed to the desktop without a wait. Box
 * texts, prompts and answers go out as lines to the terminal and an optional sink. One shared
 * state holds the script position, the sink and two locks.
 */
#include "platform/host/dialog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/desktopface.h"
#include "platform/host/terminal.h"
#include "platform/host/window.h"

namespace {

constexpr uint32_t kButtonMask = 0xF;

// Where both locks are needed, `output` is taken first and `mutex` inside it, as Emit does under
// its callers' hold. The opposite order could deadlock.
struct DialogState {
    std::mutex mutex;    // the script and the sink
    std::mutex output;   // keeps a box's lines together
    std::string script;  // the value of ZORLO_DIALOG_ANSWERS the answers were taken from
    size_t next = 0;     // index of the next answer in it
    HostDialogLogSink sink = nullptr;
};

DialogState& State() {
    static DialogState state;
    return state;
}

// Drops whitespace anywhere in the text, not just at the ends, so " Y es" becomes "yes". The casts
// to unsigned char matter because the ctype calls are undefined for negative char values.
std::string Lowered(const std::string& text) {
    std::string word;
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    return word;
}

std::vector<std::string> SplitAnswers(const std::string& script) {
    std::vector<std::string> answers;
    size_t pos = 0;
    // `<=` keeps the empty piece after a trailing comma: "Yes, no," has size 8 and gives "yes",
    // "no" and "". Empty pieces hold their place in the script, though they name no button.
    while (pos <= script.size()) {
        size_t comma = script.find(',', pos);
        if (comma == std::string::npos) comma = script.size();
        answers.push_back(Lowered(script.substr(pos, comma - pos)));
        pos = comma + 1;
    }
    return answers;
}

// The buttons of a box by its low four bits.
std::vector<int32_t> Buttons(uint32_t flags) {
    switch (flags & kButtonMask) {
        case kMbOkCancel:
            return {kIdOk, kIdCancel};
        case kMbYesNoCancel:
            return {kIdYes, kIdNo, kIdCancel};
        case kMbYesNo:
            return {kIdYes, kIdNo};
        case kMbRetryCancel:
            return {kIdRetry, kIdCancel};
        default:
            return {kIdOk};
    }
}

bool HasButton(uint32_t flags, int32_t id) {
    for (const int32_t b : Buttons(flags)) {
        if (b == id) return true;
    }
    return false;
}

// The safe answer of a box nobody answered.
int32_t SafeAnswer(uint32_t flags) {
    // The order decides: Yes/No/Cancel gives Cancel, Yes/No gives No, and a box with OK alone
    // gives OK.
    if (HasButton(flags, kIdCancel)) return kIdCancel;
    if (HasButton(flags, kIdNo)) return kIdNo;
    return kIdOk;
}

// 0 stands for a word that is not an answer; callers pass the result through HasButton, which also
// turns away a real answer the box doesn't offer.
int32_t ParseAnswer(const std::string& word) {
    if (word == "ok" || word == "o") return kIdOk;
    if (word == "cancel" || word == "c") return kIdCancel;
    if (word == "retry" || word == "r") return kIdRetry;
    if (word == "yes" || word == "y") return kIdYes;
    if (word == "no" || word == "n") return kIdNo;
    return 0;
}

// Ids without a case come out as "No", so pass only ids that Buttons can return.
const char* AnswerName(int32_t id) {
    switch (id) {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
        case kIdRetry:
            return "Retry";
        case kIdYes:
            return "Yes";
        default:
            return "No";
    }
}

std::string ButtonWords(uint32_t flags) {
    std::string words;
    for (const int32_t b : Buttons(flags)) {
        if (!words.empty()) words += " or ";
        std::string w = AnswerName(b);
        for (char& c : w)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        words += w;
    }
    return words;
}

// The next scripted answer, or 0 when the script has none left.
int32_t TakeScriptedAnswer(DialogState& state) {
    std::lock_guard<std::mutex> hold(state.mutex);
    const char* env = std::getenv("ZORLO_DIALOG_ANSWERS");
    const std::string script = env != nullptr ? env : "";
    // The variable is read anew for each box, and a changed value starts from its first answer.
    // With the same value, `next` carries on where the last box stopped.
    if (script != state.script) {
        state.script = script;
        state.next = 0;
    }
    if (script.empty()) return 0;
    const std::vector<std::string> answers = SplitAnswers(script);
    if (state.next >= answers.size()) return 0;
    // The position moves on even when the word is unknown or doesn't fit the box. With "ok,yes", a
    // Yes/No box uses up "ok" and is asked elsewhere; the next box gets "yes".
    return ParseAnswer(answers[state.next++]);
}

// Callers hold `output`, so a sink must not show a box itself: that would lock `output` again on
// the same thread. The sink is called after `mutex` is released, and its text pointer is good only
// during the call.
void Emit(DialogState& state, const std::string& line) {
    HostTerminalWriteLine(line);
    HostDialogLogSink sink;
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        sink = state.sink;
    }
    if (sink != nullptr) sink(line.c_str());
}

std::string BoxLine(const char* title, const char* text, uint32_t flags) {
    char flagText[32];
    // The longest result is 19 characters and the terminator, so 32 bytes suffice. Flags 0x24 give
    // " (flags 0x00000024)".
    std::snprintf(flagText, sizeof flagText, " (flags 0x%08X)", static_cast<unsigned>(flags));
    return std::string("*** ") + (title != nullptr ? title : "") + ": " +
           (text != nullptr ? text : "") + flagText;
}

// Asks the terminal until a line names a button: the answer, or 0 when
// input ended.
int32_t AskTerminal(DialogState& state, uint32_t flags) {
    for (;;) {
        {
            // Held for the prompt only, so other boxes can write their lines while this one waits
            // for input.
            std::lock_guard<std::mutex> hold(state.output);
            Emit(state, "*** answer with a line: " + ButtonWords(flags));
        }
        std::string line;
        if (!HostTerminalAsk(&line)) return 0;
        const int32_t answer = ParseAnswer(Lowered(line));
        if (HasButton(flags, answer)) return answer;
    }
}

// A box on the desktop: waits (serving the caller's window) for its answer.
int32_t AskDesktop(const DesktopFace* face, const char* title, const char* text, uint32_t flags) {
    // Lives on this stack frame while the GTK thread writes to it through `context`, so the
    // function must not return before Wait has seen the answer.
    DesktopAwaited<int32_t> answer;
    face->box(
        title, text, flags,
        [](void* context, int32_t id) { static_cast<DesktopAwaited<int32_t>*>(context)->Give(id); },
        &answer);
    return answer.Wait();
}

}  // namespace

int32_t HostDialog(const char* title, const char* text, uint32_t flags) {
    return HostDialogWithDefault(title, text, flags, 0);
}

int32_t HostDialogWithDefault(const char* title, const char* text, uint32_t flags,
                              int32_t defaultAnswer) {
    DialogState& state = State();
    int32_t answer = TakeScriptedAnswer(state);
    // Fixed before the desktop is asked, since `answer` is overwritten there. A scripted answer
    // the box lacks counts as none.
    const bool scripted = HasButton(flags, answer);
    {
        std::lock_guard<std::mutex> hold(state.output);
        Emit(state, BoxLine(title, text, flags));
    }
    if (!scripted) {
        if (const DesktopFace* face = HostActiveDesktopFace()) {
            answer = AskDesktop(face, title != nullptr ? title : "", text != nullptr ? text : "",
                                flags);
        }
    }
    // Reached with no desktop, or when the desktop's answer is not one of the box's buttons.
    if (!scripted && !HasButton(flags, answer)) {
        // Only a box with a choice waits for the terminal; the lock is not
        // held meanwhile, since the window served during the wait may show
        // boxes of its own.
        answer = Buttons(flags).size() > 1 && HostTerminalActive() ? AskTerminal(state, flags) : 0;
        if (answer == 0) {
            // HostDialog passes 0 as the default, which matches no button and so leads to
            // SafeAnswer. A default the box doesn't offer is passed over in the same way.
            answer = HasButton(flags, defaultAnswer) ? defaultAnswer : SafeAnswer(flags);
        }
    }
    std::lock_guard<std::mutex> hold(state.output);
    Emit(state, std::string("*** answer: ") + AnswerName(answer));
    return answer;
}

// Takes no scripted answer and never asks the terminal, so notices don't shift the script for the
// boxes that follow.
void HostDialogNotice(const char* title, const char* text, uint32_t flags) {
    DialogState& state = State();
    {
        std::lock_guard<std::mutex> hold(state.output);
        Emit(state, BoxLine(title, text, flags));
    }
    if (const DesktopFace* face = HostActiveDesktopFace()) {
        // The null callback means no answer is awaited; the call only posts the box to the GTK
        // thread.
        face->box(title != nullptr ? title : "", text != nullptr ? text : "", flags, nullptr,
                  nullptr);
    }
}

void HostDialogTimedNotice(const char* title, const char* text, uint32_t flags) {
    DialogState& state = State();
    {
        std::lock_guard<std::mutex> hold(state.output);
        Emit(state, BoxLine(title, text, flags));
    }
    if (const DesktopFace* face = HostActiveDesktopFace()) {
        face->timedBox(title != nullptr ? title : "", text != nullptr ? text : "", flags);
    }
}

void HostDialogRestartAnswers() {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    // Clearing the stored copy makes the next box see a non-empty variable as changed. After two
    // answers of "yes,no,ok" were used, it gets "yes" again.
    state.script.clear();
    state.next = 0;
}

// Null turns the sink off. Emit calls a copy taken under the lock, so a line under way on another
// thread may still reach the old sink after this returns.
void HostDialogSetLog(HostDialogLogSink sink) {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.sink = sink;
}
