/*
 * Settles the node's adapter number, then its addresses, in two steps that share state only
 * through the system area. CoreSetAdapterNumber stores the number there and CoreSetAdapterAddr
 * reads it back, so the number and the transport type must both be set before the second step. Bad
 * input does not come back as an error code: the process ends inside these functions, and callers
 * need no failure path.
 */
#include "core/adapter.h"

#include <cerrno>
#include <cstdlib>

#include "core/cmdline.h"
#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/host/environ.h"
#include "platform/kernel/report911.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr char kAdapterVariable[] = "ZORLO_HOME_ADAPTER";
constexpr size_t kValueBytes = 100;

// Only kMsgEnvInvalid prints the value; with another message the argument is ignored, so the empty
// case can pass "". It does not return, so callers go on without a check.
[[noreturn]] void BadAdapterValue(int32_t msg, const char* value) {
    if (msg == kMsgEnvInvalid) {
        CoreMsgStr2(msg, kAdapterVariable, value);
    } else {
        CoreMsgStr(msg, kAdapterVariable);
    }
    CoreMsgInt2(kMsgIntegerRange, kMinAdapter, kMaxAdapter);
    CoreExit(kCoreBadValue);
}

}  // namespace

bool CoreGetEnvAdapter(int32_t* number) {
    char value[kValueBytes];
    const int32_t rc = CoreGetEnvironValue(kAdapterVariable, value, sizeof value);
    if (rc == kCoreEnvUndefined) return false;
    // Set but empty is an error, unlike unset, which lets the caller use its default.
    if (rc == kCoreEnvEmpty) BadAdapterValue(kMsgEnvUnreadable, "");
    if (rc == kCoreBadValue) {
        // Reads the variable afresh rather than relying on the buffer after a failed call. The
        // temporary string lives until the call ends, so the pointer stays valid.
        BadAdapterValue(kMsgEnvInvalid, HostGetEnv(kAdapterVariable).value_or("").c_str());
    }
    if (rc != kCoreOk) {
        CoreMsgInternalError("CoreGetEnvironValue(ZORLO_HOME_ADAPTER_ENV)", rc);
        CoreExit(rc);
    }
    // As "%hd" reads it: one number, which must be an adapter's.
    long v = 0;
    // "3" gives 3, while "5" is out of range and ends Core before *number is written.
    if (!CoreReadNumber(value, kMinAdapter, kMaxAdapter, &v))
        BadAdapterValue(kMsgEnvInvalid, value);
    *number = static_cast<int32_t>(v);
    return true;
}

void CoreSetAdapterNumber(int32_t fromCommandLine) {
    int32_t number = fromCommandLine;
    // A nonzero number is stored without a range check here, and the environment is then not read,
    // so a bad variable does no harm.
    if (number != 0) {
        CoreTrace(3, "\nCoreSetAdapterNumber: Home adapter set on command line=%d.", number);
    } else {
        CoreTrace(3, "\nCoreSetAdapterNumber: Home adapter not set on command line.");
        CoreTrace(3, "\nCoreSetAdapterNumber: Checking environment.");
        if (CoreGetEnvAdapter(&number)) {
            CoreTrace(3, "\nCoreSetAdapterNumber: Home adapter set in environment=%d.", number);
        } else {
            // number is still 0 here, since an unset variable leaves it untouched.
            number = kMinAdapter;
            CoreTrace(3, "\nCoreSetAdapterNumber: Home adapter not set in environment.");
            CoreTrace(3, "\nCoreSetAdapterNumber: Using default=%d.", number);
        }
    }
    CoreSetSysHomeAdapter(number);
}

void CoreSetAdapterAddr() {
    CoreTrace(1, "\nEntering CoreSetAdapterAddr");
    int32_t adapter = 0;
    uint16_t transport = 0;
    CoreGetSysHomeAdapter(&adapter);
    CoreGetSysTransportType(&transport);
    if (transport != kTransportTypeTcpIp) {
        // XNS never gets here (the network start refuses it); any other type
        // is not a transport at all.
        CoreMsgInt(kMsgBadTransport, transport);
        CoreExit(kCoreBadValue);
    }
    CoreSysFlagSet(kSysFlagTcpIp);
    TvNetAddr local, bcast;
    // Both lookups must succeed before either address is stored.
    if (GetTvNetAddrLocal(&local) != 0 || GetTvNetAddrBCast(&bcast) != 0) {
        CoreMsg(kMsgNoTcpIp);
        CoreExit(kCoreFailed);
    }
    CoreMsg(kMsgTransportTcpIp);
    CoreSetSysLocalAddr(local);
    CoreSetSysMulticastAddrTemp(bcast);
    CoreMsgInt(kMsgAdapterNumber, adapter);
    char text[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&local, text, sizeof text, 3);
    CoreMsgStr(kMsgAdapterAddress, text);
    S911SetAddress(text, transport);
    CoreTrace(1, "\nLeaving CoreSetAdapterAddr");
}
