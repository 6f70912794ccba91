// The table of raw-volume read grants.
#include "diskserver/service/rawgrant.h"

#include <chrono>
#include <mutex>

namespace {

struct Grant {
    TvNetAddr client;
    FileId raw = 0;
    int64_t lastUse = 0;  // seconds of the steady clock; 0: free
};

std::mutex grantLock;
Grant grants[kRawGrants];

int64_t Now() {
    using namespace std::chrono;
    // Never 0, which marks a free row.
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

bool Live(const Grant& g, int64_t now) {
    return g.lastUse != 0 && now - g.lastUse <= static_cast<int64_t>(kRawGrantSeconds);
}

bool Same(const Grant& g, const TvNetAddr& client, FileId raw) {
    return g.raw == raw && CmpTvNetAddrs(&g.client, &client) != 0;
}

}  // namespace

void RawVolumeGrant(const TvNetAddr& client, FileId raw) {
    std::lock_guard<std::mutex> hold(grantLock);
    const int64_t now = Now();
    // The client's own row, else a free or expired one, else the oldest.
    Grant* row = nullptr;
    for (Grant& g : grants) {
        if (Live(g, now) && Same(g, client, raw)) row = &g;
    }
    for (Grant& g : grants) {
        if (row == nullptr && !Live(g, now)) row = &g;
    }
    if (row == nullptr) {
        row = &grants[0];
        for (Grant& g : grants) {
            if (g.lastUse < row->lastUse) row = &g;
        }
    }
    row->client = client;
    row->raw = raw;
    row->lastUse = now;
}

bool RawVolumeGranted(const TvNetAddr& client, FileId raw) {
    std::lock_guard<std::mutex> hold(grantLock);
    const int64_t now = Now();
    for (Grant& g : grants) {
        if (Live(g, now) && Same(g, client, raw)) {
            g.lastUse = now;
            return true;
        }
    }
    return false;
}
