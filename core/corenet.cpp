/*
 * Moves the network settings of the command line and the environment into the system values,
 * starts the network library on them and forms the local realm id from the adapter's address and
 * the realm number. CoreRwsInit has to run after CoreNetInit, because it keeps the number of that
 * id and replaces only the address, with the directory service's. A failure that ends Core is
 * reported by a message first.
 */
#include "core/corenet.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/adapter.h"
#include "core/cmdline.h"
#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/host/environ.h"
#include "platform/net/addr/namelookup.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr size_t kWordBytes = 256;

// The first word of a variable, or "" when it is unset or holds none.
std::string FirstWordOf(const char* name) {
    char word[kWordBytes];
    return CoreGetEnvironValue(name, word, sizeof word) == kCoreOk ? std::string(word) : "";
}

// The realm name of a remote workstation; an empty value is none.
std::string RealmName() {
    return HostGetEnv("ZORLO_RWS_REALM_NAME").value_or("");
}

}  // namespace

void CoreReadNetEnviron() {
    if (!FirstWordOf("ZORLO_RWS_REALM_ADDR").empty()) CoreSetSysRemoteWs(1);
    if (!RealmName().empty()) CoreSetSysRemoteWs(1);
    if (const auto bcast = HostGetEnv("ZORLO_BROADCAST_ADDR")) CoreSetSysBCastAddr(bcast->c_str());
    if (const auto mask = HostGetEnv("ZORLO_NET_MASK")) CoreSetSysNetMask(mask->c_str());
}

void CoreNetInit(int32_t adapter, int32_t realm) {
    CoreTrace(1, "\nEntering CoreNetInit");
    // The adapter number and the environment's settings are stored before the library starts; the
    // local address is read only after CoreSetAdapterAddr.
    CoreSetAdapterNumber(adapter);
    CoreReadNetEnviron();
    uint16_t transport = 0;
    CoreGetSysTransportType(&transport);
    if (const int32_t rc = TvNetInitCore(transport); rc != 0) {
        if (rc == kTvNetNoTransport && transport == kTransportTypeXns) {
            int32_t home = 0;
            CoreGetSysHomeAdapter(&home);
            CoreMsgInt(kMsgBadHomeAdapter, home);
        } else if (rc == kTvNetNoTransport) {
            CoreMsg(kMsgNoTcpIp);
        } else {
            CoreMsgInternalError("TvNetInitCore", rc);
        }
        CoreExit(kCoreFailed);
    }
    CoreSetAdapterAddr();
    RealmId id;
    CoreGetSysLocalAddr(&id.addr);
    id.number = static_cast<uint16_t>(realm);
    CoreSetSysLocalRealmID(id);
    CoreTrace(1, "\nLeaving CoreNetInit");
}

void CoreRwsInit() {
    CoreTrace(1, "\nEntering CoreRwsInit");
    // Clears the mark that CoreReadNetEnviron sets as soon as a variable has a value; it is set
    // again below only once an address has been parsed.
    CoreSetSysRemoteWs(0);
    std::string addrText = FirstWordOf("ZORLO_RWS_REALM_ADDR");
    if (addrText.empty()) {
        if (const std::string name = RealmName(); !name.empty()) {
            std::vector<uint32_t> hosts;
            // The name is looked up only when no address was given. If the lookup succeeds but
            // yields just zero addresses, addrText stays empty and the workstation is not remote.
            if (TvLookUpHostIPv4(name.c_str(), &hosts) != 0) {
                CoreMsgStr(kMsgRealmLookup, name.c_str());
                CoreExit(kCoreRealmLookup);
            }
            // The last answer with a nonzero address.
            for (const uint32_t host : hosts) {
                if (host == 0) continue;
                char dotted[16];
                // The first octet is in the top byte: 0x7F000002 becomes 127.0.0.2.
                std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFF,
                              (host >> 8) & 0xFF, host & 0xFF);
                addrText = dotted;
            }
        }
    }
    if (!addrText.empty()) {
        TvNetAddr dirSvc;
        if (StrToTvNetAddr(addrText.c_str(), &dirSvc) == 0) {
            CoreSetSysDirSvcAddr(dirSvc);
            CoreSetSysRemoteWs(1);
        } else {
            CoreMsgStr2(kMsgEnvInvalid, "ZORLO_RWS_REALM_ADDR", addrText.c_str());
            CoreExit(kCoreBadValue);
        }
    }
    uint16_t transport = 0;
    CoreGetSysTransportType(&transport);
    if (transport == kTransportTypeTcpIp) {
        if (const auto mask = HostGetEnv("ZORLO_RWS_REALM_NET_MASK")) {
            TvNetAddr maskAddr;
            // A mask that cannot be parsed is passed over and Core goes on, while a bad realm
            // address ends it.
            if (StrToTvNetAddr(mask->c_str(), &maskAddr) == 0) {
                SetRealmNetMask(TvNetAddrHost(maskAddr));
            }
        }
    }
    uint8_t remote = 0;
    CoreGetSysRemoteWs(&remote);
    // The packet timeout is required only of a remote workstation.
    if (remote != 0) {
        RealmId realm;
        CoreGetSysLocalRealmID(&realm);
        CoreGetSysDirSvcAddr(&realm.addr);
        CoreSetSysLocalRealmID(realm);
        char timeout[kWordBytes];
        if (CoreGetEnvironValue("ZORLO_RWS_PKT_TIMEOUT", timeout, sizeof timeout) ==
            kCoreEnvUndefined) {
            CoreMsgStr(kMsgEnvUndefined, "ZORLO_RWS_PKT_TIMEOUT");
            CoreExit(kCoreEnvUndefined);
        }
        long value = 0;
        // Reads a leading decimal number; text without one leaves the stored timeout as it was.
        if (std::sscanf(timeout, "%ld", &value) == 1) {
            CoreSetSysRemotePktTimeout(static_cast<int32_t>(value));
        }
    }
    CoreTrace(1, "\nLeaving CoreRwsInit");
}
