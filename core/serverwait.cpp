/*
 * Repeats a server call until it is answered; each full run of unanswered tries raises the notice
 * and starts the count anew.
 */
#include "core/serverwait.h"

#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr int32_t kNoticeAfterMs = 60000;

}  // namespace

void CoreServerNotResponding(const CoreSlowServer& notice) {
    CoreMsg(notice.notRespondingMsg);
    uint8_t marked = 0;
    // The box comes up only while the mark is clear; the message above is printed each time.
    if (CoreGetSysNotResponding(&marked) == kCoreOk && marked == 0) {
        CoreSetSysNotResponding(1);
        CoreMsgRetryCancelStart(CoreMsgText(kMsgResponseTimeoutTitle),
                                CoreMsgText(notice.questionMsg));
    }
}

int32_t CoreSlowServerTries() {
    const int32_t perTry = S411GetEffectiveRetries() * S411GetEffectiveTimeout();
    // With 20000 ms per try the notice comes after 3 tries; 90000 ms gives 0, which is raised to
    // 1.
    const int32_t n = perTry > 0 ? kNoticeAfterMs / perTry : 1;
    return n > 0 ? n : 1;
}

int32_t CoreWaitForServer(const std::function<int32_t()>& call, const CoreSlowServer& notice) {
    const int32_t tries = CoreSlowServerTries();
    for (int32_t unanswered = 0;;) {
        const int32_t rc = call();
        if (rc != kS411NoAnswer) return rc;
        if (++unanswered >= tries) {
            unanswered = 0;
            CoreServerNotResponding(notice);
        }
    }
}
