// caclient's host argument, status messages and numbers.
#include "tools/caclient/cahost.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host/errorstring.h"
#include "platform/kernel/runtimedir.h"
#include "platform/net/ca/camsg.h"
#include "platform/net/s411/s411.h"
#include "strings/mstr.h"

bool CaHostAddress(const std::string& host, TvNetAddr* out) {
    if (StrToTvNetAddr(host.c_str(), out) == 0) return true;
    const std::u16string name = MStrFromUtf8(host);
    return FindS411ServiceName(name.c_str(), out, nullptr) == 0;
}

int CaFail(const char* what, int32_t status) {
    std::fprintf(stderr, "caclient: %s: status %d (%s)\n", what, static_cast<int>(status),
                 ErrorString(status));
    if (status == kCaNotReady) {
        // The console agent is found through the runtime folder, as a node's
        // file service is found through its port base.
        std::fprintf(stderr,
                     "caclient: no console agent answers in the runtime folder %s; is a node "
                     "running with the same ZORLO_RUNTIME_DIR?\n",
                     RuntimeDir().c_str());
    }
    return 1;
}

bool CaNumber(const char* text, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0) return false;
    *out = v;
    return true;
}
