#include "platform/host/dialog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kButtonMask = 0xF;
constexpr uint32_t kButtonsOkCancel = 0x1;
constexpr uint32_t kButtonsRetryCancel = 0x5;

struct DialogState {
    std::mutex mutex;
    std::string script;  // the value of ZORLO_DIALOG_ANSWERS the answers were taken from
    size_t next = 0;     // index of the next answer in it
    HostDialogLogSink sink = nullptr;
};

DialogState& State() {
    static DialogState state;
    return state;
}

std::vector<std::string> SplitAnswers(const std::string& script) {
    std::vector<std::string> answers;
    std::string word;
    for (size_t i = 0; i <= script.size(); ++i) {
        if (i == script.size() || script[i] == ',') {
            answers.push_back(word);
            word.clear();
        } else if (!std::isspace(static_cast<unsigned char>(script[i]))) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(script[i]))));
        }
    }
    return answers;
}

bool HasButton(uint32_t buttons, int32_t id) {
    switch (id) {
        case kIdOk:
            return buttons != kButtonsRetryCancel;
        case kIdCancel:
            return buttons == kButtonsOkCancel || buttons == kButtonsRetryCancel;
        case kIdRetry:
            return buttons == kButtonsRetryCancel;
        default:
            return false;
    }
}

int32_t DefaultAnswer(uint32_t buttons) {
    return HasButton(buttons, kIdCancel) ? kIdCancel : kIdOk;
}

int32_t ParseAnswer(const std::string& word) {
    if (word == "ok") return kIdOk;
    if (word == "cancel") return kIdCancel;
    if (word == "retry") return kIdRetry;
    return 0;
}

const char* AnswerName(int32_t id) {
    switch (id) {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
        default:
            return "Retry";
    }
}

// The next scripted answer, or 0 when the script has none left. The caller
// holds the state's lock.
int32_t TakeScriptedAnswer(DialogState& state) {
    const char* env = std::getenv("ZORLO_DIALOG_ANSWERS");
    const std::string script = env != nullptr ? env : "";
    if (script != state.script) {
        state.script = script;
        state.next = 0;
    }
    if (script.empty()) return 0;
    const std::vector<std::string> answers = SplitAnswers(script);
    if (state.next >= answers.size()) return 0;
    return ParseAnswer(answers[state.next++]);
}

void Emit(DialogState& state, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (state.sink != nullptr) state.sink(line.c_str());
}

}  // namespace

int32_t HostDialog(const char* title, const char* text, uint32_t flags) {
    return HostDialogWithDefault(title, text, flags, 0);
}

int32_t HostDialogWithDefault(const char* title, const char* text, uint32_t flags,
                              int32_t defaultAnswer) {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const uint32_t buttons = flags & kButtonMask;
    int32_t answer = TakeScriptedAnswer(state);
    if (!HasButton(buttons, answer)) {
        answer = HasButton(buttons, defaultAnswer) ? defaultAnswer : DefaultAnswer(buttons);
    }
    Emit(state, std::string("*** ") + (title != nullptr ? title : "") + ": " +
                    (text != nullptr ? text : ""));
    Emit(state, std::string("*** answer: ") + AnswerName(answer));
    return answer;
}

void HostDialogRestartAnswers() {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.script.clear();
    state.next = 0;
}

void HostDialogSetLog(HostDialogLogSink sink) {
    DialogState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.sink = sink;
}
