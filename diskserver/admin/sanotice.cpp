// Change notices of servers and slots.
#include "diskserver/admin/sanotice.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/admin/sastatus.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/servertable.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"

namespace {

std::mutex passLock;  // one pass at a time

// What a pass reads of one slot, copied under podTableSem.
struct SlotSeen {
    uint16_t kind = 0;
    StatusRecord status;
};

void SlotsOf(int32_t server, SlotSeen out[kSlotsPerServer]) {
    std::lock_guard<FastSem> g(podTableSem);
    for (int32_t i = 0; i < kSlotsPerServer; ++i) {
        const PodEntry& e = podTable[server * kSlotsPerServer + i];
        out[i].kind = static_cast<uint16_t>(e.kind.load());
        out[i].status = e.status;
    }
}

}  // namespace

void SANotice(const char* text) {
    const TvTimeParts t = TvLocalTime(TvTimeNow());
    char line[kAdminPrintChars + 1];
    std::snprintf(line, sizeof line, "\r\n[%02d:%02d:%02d] %s\r\n", t.hour, t.minute, t.second,
                  text);
    zoprintf("%s", line);
    std::fflush(stdout);
    AdminBroadcast(nullptr, line);
}

void SAMessageProc(intptr_t sem) {
    for (;;) {
        PSemTimer(static_cast<SemId>(sem), kSaMessageWaitMs);
        SACheckChanges();
    }
}

void SACheckChanges() {
    std::lock_guard<std::mutex> pass(passLock);
    for (int32_t server = 0; server < kServerRecords; ++server) {
        int32_t change = 0;
        uint16_t seenKinds[kSlotsPerServer];
        uint32_t seenCodes[kSlotsPerServer];
        {
            std::lock_guard<FastSem> g(serverTableSem);
            const ServerEntry& e = serverTable[server];
            change = e.change;
            std::copy(std::begin(e.seenKinds), std::end(e.seenKinds), seenKinds);
            std::copy(std::begin(e.seenCodes), std::end(e.seenCodes), seenCodes);
        }
        SlotSeen slots[kSlotsPerServer];
        SlotsOf(server, slots);
        char text[kSaTextBytes + 64];
        if (change != 0) {
            // The record's own letter: its mark names the record once a
            // slave has reported, but a registration again marks it as
            // known only from the directory until the next datagram.
            std::snprintf(text, sizeof text, "Server %c is %s.", static_cast<char>('A' + server),
                          change > 0 ? "now available" : "no longer available");
            SANotice(text);
        } else {
            for (int32_t i = 0; i < kSlotsPerServer; ++i) {
                const uint32_t code = static_cast<uint32_t>(slots[i].status.code);
                if (slots[i].kind == seenKinds[i] && code == seenCodes[i]) continue;
                if (code != 0) {
                    char name[3];
                    SAFormatSlotName(server * kSlotsPerServer + i, name);
                    std::snprintf(text, sizeof text, "Slot %s: %s.", name,
                                  SAStatusText(slots[i].status, 0));
                    SANotice(text);
                }
            }
        }
        std::lock_guard<FastSem> g(serverTableSem);
        ServerEntry& e = serverTable[server];
        // A change that came in meanwhile is kept, with the slots, for the
        // next pass.
        if (e.change != change) continue;
        e.change = 0;
        if (change >= 0) {
            for (int32_t i = 0; i < kSlotsPerServer; ++i) {
                e.seenKinds[i] = slots[i].kind;
                e.seenCodes[i] = static_cast<uint32_t>(slots[i].status.code);
            }
        }
    }
}
