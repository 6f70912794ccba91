/*
 * Copies the fields of a raw root record into the system values, traces them, and settles who this
 * node is. CoreSetRootInfo and CorePrintRootInfo read the record at the same byte offsets through
 * At and AddrAt, so both depend on the layout constants. CoreSetNodeInfo does not use the record:
 * it takes the identity from the asset manager or a default. CoreSCfgNotifySvc calls it again
 * later, so its exits can also end a Core that is already running.
 */
#include "core/rootinfo.h"

#include <cstring>
#include <span>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "core/serverwait.h"
#include "platform/net/am/amclient.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vove.h"

namespace {

constexpr size_t kAddrsAt = 4;
constexpr size_t kRealmNumAt = 154;
constexpr size_t kRealmVersionAt = 156;
// The name field runs from 158 to 285, 128 bytes, so the kSysNameChars * 2 bytes copied from it
// must not exceed that.
constexpr size_t kRealmNameAt = 158;
constexpr size_t kAmAddrAt = 286;
constexpr int32_t kAmHostTries = 3;
constexpr char16_t kPrimaryFsName[] = u"*PRIMARY FS*";

// Copies the bytes instead of casting the pointer, so an offset need not be aligned for T; the
// value is taken in host byte order.
template <typename T>
T At(const uint8_t* root, size_t at) {
    T v{};
    std::memcpy(&v, root + at, sizeof v);
    return v;
}

TvNetAddr AddrAt(const uint8_t* root, size_t at) {
    return DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(root + at, kTvNetAddrBytes));
}

std::string Text(const TvNetAddr& addr) {
    char text[kTvNetAddrStrBytes];
    TvNetAddrToStr(&addr, text, sizeof text);
    return text;
}

void DefaultNodeRecord(AmNodeInfo* node) {
    *node = AmNodeInfo{};
    TvNetAddr local;
    GetTvNetAddrLocal(&local);
    char text[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&local, text, sizeof text, 3);
    MStrFrCs(node->hostName, text);
}

}  // namespace

void CoreSetRootInfo(const uint8_t root[kS411RootRecordBytes]) {
    TvNetAddr addrs[kSysRootAddrs];
    for (size_t i = 0; i < kSysRootAddrs; ++i)
        addrs[i] = AddrAt(root, kAddrsAt + i * kTvNetAddrBytes);
    CoreSetSysRootInfo(addrs);
    CoreSetSysRootFileId(At<uint32_t>(root, 0));
    // Family 0 means that the record carries no address, and the value set earlier stays.
    if (const TvNetAddr am = AddrAt(root, kAmAddrAt); am.family != 0) CoreSetSysAMAddr(am);
    // The extra zero unit ends a name that fills the whole field.
    char16_t name[kSysNameChars + 1] = {};
    std::memcpy(name, root + kRealmNameAt, kSysNameChars * sizeof(char16_t));
    if (name[0] != 0) CoreSetSysLocalRealmName(name);
    CoreSetSysRealmVersion(At<uint16_t>(root, kRealmVersionAt));
    // Core's own disk-service calls (imports, 911 reports) go to the root's
    // file service from any node of the realm.
    if (addrs[1].family != 0) VdSetServer(&addrs[1]);
}

void CorePrintRootInfo(const uint8_t root[kS411RootRecordBytes]) {
    CoreTrace(3, "\nsysRootFileId=%x", At<uint32_t>(root, 0));
    const char* labels[] = {"\nS411PodNetAddr: %s", "\tS411FileNetAddr: %s",
                            "\nS411SAConsoleNetAddr: %s", "\tS411PipeNetAddr: %s"};
    for (size_t i = 0; i < 4; ++i)
        CoreTrace(3, labels[i], Text(AddrAt(root, kAddrsAt + i * kTvNetAddrBytes)).c_str());
    CoreTrace(3, "\nsysAMAddr: %s", Text(AddrAt(root, kAmAddrAt)).c_str());
    CoreTrace(3, "\trealmNum=%d realmVersion=%d", At<uint16_t>(root, kRealmNumAt),
              At<uint16_t>(root, kRealmVersionAt));
    char16_t name[kSysNameChars + 1] = {};
    std::memcpy(name, root + kRealmNameAt, kSysNameChars * sizeof(char16_t));
    char text[kSysNameChars + 1];
    MStrToNC(text, name, static_cast<int32_t>(sizeof text));
    CoreTrace(3, "\nrealmName=%s", text);
}

void CoreSetNodeInfo() {
    AmNodeInfo node;
    uint8_t privateCfg = 0;
    CoreGetSysPrivateCfg(&privateCfg);
    if (privateCfg != 0) {
        DefaultNodeRecord(&node);
    } else {
        TvNetAddr local;
        GetTvNetAddrLocal(&local);
        auto ask = [&] { return S411GetAmNodeInfo(&local, kPrimaryFsName, &node); };
        int32_t rc;
        // With the flag set, four unanswered calls (the first and three repeats) bring the
        // initializing message once, and the asking goes on without the retry/cancel box of
        // CoreWaitForServer.
        if (CoreSysFlagTest(kSysFlagAssetManager) != 0) {
            rc = ask();
            for (int32_t i = 0; i < kAmHostTries && rc == kS411NoAnswer; ++i)
                rc = ask();
            if (rc == kS411NoAnswer) {
                CoreMsg(kMsgAmInitializing);
                while ((rc = ask()) == kS411NoAnswer) {
                }
            }
        } else {
            rc = CoreWaitForServer(ask, kSlowAssetManager);
        }
        if (rc == kAmNoMemory) {
            CoreMsg(kMsgNoMemory);
            CoreExit(kCoreNoMemory);
        }
        // A record without the configured flag is dropped as a whole: host id 7 without it becomes
        // id 0, and CoreSCfgSvcsGet then asks for no services.
        if (rc == kAmNothingConfigured || rc == kAmNoAssetManager ||
            (rc == kAmOk && !AmBitMapIsFlagSet(node.flags, kAmNodeFlagConfigured))) {
            DefaultNodeRecord(&node);
        } else if (rc != kAmOk) {
            CoreMsgInternalError("S411GetAmNodeInfo", rc);
            CoreExit(kCoreFailed);
        }
    }
    CoreSetSysLocalHostId(node.hostId);
    CoreSetSysLocalHostName(node.hostName);
    CoreTrace(3, "\nHost id = %d", static_cast<int>(node.hostId));
}
