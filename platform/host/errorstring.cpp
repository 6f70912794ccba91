/*
 * Turns a status into a short text by three tries in order: the fixed table, the host's errno
 * texts for small positive values, then the bare number. The table gives constant strings, while
 * the other two may write into one buffer per thread, so a caller that keeps a text must copy it
 * before the next call on that thread.
 */
#include "platform/host/errorstring.h"

#include <cstdio>
#include <cstring>

namespace {

struct StatusText {
    int32_t status;
    const char* text;
};

// Searched from the top, so the rows need no order. Two statuses may share a text (-5 and -102
// both give "not found"), so a text cannot be turned back into its status.
constexpr StatusText kTexts[] = {
    {0, "no error"},
    {-2, "invalid id"},
    {-3, "memory exhausted"},
    {-4, "refused"},
    {-5, "not found"},
    {-6, "invalid argument"},
    {-14, "name already exists"},
    {-31, "process not found"},
    {-101, "file system policy missing"},
    {-102, "not found"},
    {-103, "access denied"},
    {-104, "stale file id"},
    {-105, "volume not online"},
    {-106, "beyond the end of the file"},
    {-107, "link file too long"},
    {-108, "disk full"},
    {-109, "read error"},
    {-110, "bad request"},
    {-111, "negative offset"},
    {-112, "bad length"},
    {-113, "not a container"},
    {-114, "move into own subtree"},
    {-701, "volume not mounted"},
    {-30001, "console agent: memory exhausted"},
    {-30002, "console agent not ready"},
    {-30003, "console agent gave no answer in time"},
    {-30004, "message data too long"},
    {-30005, "connection to the peer host failed"},
    {-30006, "no open access"},
    {-30007, "channel call or send failed"},
    {-30008, "console agent request failed"},
    {-30017, "console agent tables not initialised"},
    {-30018, "no service entry accepts the access"},
    {-30019, "connection unknown or closing"},
    {-30023, "service already registered"},
    {-30024, "service registration limit reached"},
    {-30901, "console agent queue read failed"},
    {8000, "internal error"},
    {8001, "memory exhausted"},
    {8002, "service not found"},
    {8004, "an instance is already running"},
    {8010, "file or directory not found"},
    {8017, "access denied"},
    {8038, "too many services"},
    {8039, "service id taken"},
    {8040, "service name taken"},
};

thread_local char tText[96];

}  // namespace

const char* ErrorString(int32_t status) {
    for (const StatusText& t : kTexts) {
        if (t.status == status) return t.text;
    }
    // For example, 2 is not in the table and gets the host's ENOENT text; 8003 is past the bound
    // and becomes "error 8003", as an unlisted negative status such as -7 becomes "error -7".
    if (status > 0 && status < 4096) {
        // GNU strerror_r: gives either its own static text or `tText`.
        return strerror_r(static_cast<int>(status), tText, sizeof tText);
    }
    std::snprintf(tText, sizeof tText, "error %d", static_cast<int>(status));
    return tText;
}
