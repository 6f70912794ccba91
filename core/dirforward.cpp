/*
 * Forwards directory service datagrams to registered clients. S411FwdInit opens the mailbox and
 * the end point and starts two processes: ClientMsgHandler turns mailbox messages into list
 * changes, and S411Dispatcher receives datagrams, checks them and passes them to RWSForwardMaybe
 * or ForwardMaybe, which send them on with the original sender kept. Both processes and the
 * configuration reader share one client list, hashed by service number and guarded by its
 * semaphore. Datagrams are handled in host order and swapped to network order just for sending.
 */
#include "core/dirforward.h"

#include <array>
#include <cctype>
#include <new>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/cfgfile.h"
#include "core/coretrace.h"
#include "platform/host/registry.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/procipc.h"
#include "platform/net/addr/namelookup.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/corenames.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"

namespace {

constexpr char kModule[] = "s411fwd";
constexpr int32_t kTrace = 13;
// Ten failures in a row are each followed by a pause; the eleventh ends the dispatcher. One good
// receive sets the count back to 0.
constexpr int32_t kMaxReceiveFailures = 10;
constexpr uint32_t kSleepAfterFailureMs = 1000;
constexpr uint16_t kFindCA = 203;
constexpr uint16_t kUpdateTOD = 13;
constexpr int16_t kMinProtocol = 3;
constexpr int16_t kMaxProtocol = 4;
constexpr uint16_t kMaxServiceVersion = 101;

// A client: an address (host name empty) or a host name.
struct FwdClient {
    FwdClient* next;
    FwdClient* prev;
    int32_t service;
    TvNetAddr addr;
    char host[kFwdHostNameChars + 1];
};

// The heads are nodes of their rings, so linking and unlinking need no test for null. As they
// point to themselves, the object must not be copied or moved. The semaphore guards the rings and
// the count.
struct ClientList {
    FastSem sem;
    std::array<FwdClient, kFwdBuckets> heads{};  // each points to itself when empty
    // Entries in all the rings together, heads not counted; FwdClientAdd holds it against
    // kFwdMaxClients.
    int32_t count = 0;
    ClientList() {
        for (FwdClient& head : heads)
            head.next = head.prev = &head;
    }
};

ClientList& List() {
    // Allocated and not deleted, so no destructor takes the list away from processes still running
    // at exit.
    static ClientList* list = new ClientList;  // used by processes until the program ends
    return *list;
}

// Both are set by S411FwdInit before it starts the processes that read them; -1 and 0 mean not
// open.
int gFwdEndPoint = -1;
ProcMboxId gFwdBox = 0;

// The caller passes its own __LINE__, so the report points to the place of the failure and not to
// this helper.
void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, kModule, line, __DATE__);
}

// The mask works as a remainder only while kFwdBuckets is a power of two. Services that differ by
// a multiple of it share a ring.
uint32_t BucketOf(int32_t service) {
    return static_cast<uint32_t>(service) & (kFwdBuckets - 1);
}

// The caller holds the semaphore, and `c` must be an entry, not a head. It is freed here, so a
// loop has to fetch its successor before the call.
void Unlink(ClientList& l, FwdClient* c) {
    c->prev->next = c->next;
    c->next->prev = c->prev;
    TvFree(c);
    --l.count;
}

// The address a client is sent to: its own, or its host name resolved (IPv4)
// with the shared port. False for a name that does not resolve.
bool ClientAddr(const FwdClient& c, TvNetAddr* out) {
    if (c.host[0] == 0) {
        *out = c.addr;
        return true;
    }
    std::vector<uint32_t> hosts;
    // The name is looked up at each use, so a host that changes its address is followed without a
    // new registration. Of several addresses the first is taken.
    if (TvLookUpHostIPv4(c.host, &hosts) != 0 || hosts.empty()) return false;
    *out = TvNetAddrFromIPv4(hosts.front(), 0);
    return GetTvSharedPort(out) == 0;
}

// Returns the buffer so that it can stand in an argument list; two addresses in one trace need two
// buffers.
char* AddrText(const TvNetAddr& a, char (&text)[kTvNetAddrStrBytes]) {
    return TvNetAddrToStr(&a, text, sizeof text);
}

// The header words of a datagram in host order (after S411InSwap).
int16_t I16At(const uint8_t* p, size_t off) {
    // Copied bytewise because the datagram buffer is a byte array with no promise of alignment for
    // wider types.
    int16_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}
uint32_t U32At(const uint8_t* p, size_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}
void PutU32At(uint8_t* p, size_t off, uint32_t v) {
    std::memcpy(p + off, &v, sizeof v);
}

// Byte offsets into the header. The id and the flags at kOffDirected are read as 32 bits, the
// others as 16.
constexpr size_t kOffId = 4, kOffType = 8, kOffService = 10, kOffProtocol = 16,
                 kOffSvcVersion = 18, kOffSrcRealm = 20, kOffDstRealm = 22, kOffDirected = 24;

uint16_t LocalRealmNumber() {
    // A realm that cannot be read counts as 0, so protocol 4 packets for any other specific realm
    // are then dropped by PacketGood.
    RealmId realm;
    return CoreGetSysLocalRealmID(&realm) == 0 ? realm.number : 0;
}

// Sends a datagram (host order, `length` bytes) to every client of its
// service number, in network order, keeping the origin sender; traces each
// send when `trace`.
void SendToClients(uint8_t* dg, uint32_t length, const TvNetAddr& orig, bool trace) {
    // The cast through uint16_t keeps large service numbers positive: 40000 is read as -25536 and
    // becomes 40000 again. It must be read before the swap below.
    const int32_t service = static_cast<uint16_t>(I16At(dg, kOffService));
    ClientList& l = List();
    std::lock_guard<FastSem> lock(l.sem);
    // One swap serves all clients, since each gets the same bytes.
    S411OutSwap(dg, length);
    FwdClient& head = l.heads[BucketOf(service)];
    for (FwdClient* c = head.next; c != &head; c = c->next) {
        // Other services may share the ring.
        if (c->service != service) continue;
        TvNetAddr to;
        // A client whose name does not resolve just now is passed over but stays in the list for
        // the next datagram.
        if (!ClientAddr(*c, &to)) continue;
        const int rc = FwdDatagram(gFwdEndPoint, dg, length, &orig, &to);
        if (trace) {
            char text[kTvNetAddrStrBytes];
            zotrace(kTrace, " Datagram forwarded rc = %d, *t_errnoPtr = %d dstAddr = %s\n", rc,
                    rc == 0 ? 0 : *t_errnoPtr(), AddrText(to, text));
        }
    }
    // Back to host order, because ForwardMaybe goes on reading and changing the header after this
    // call.
    S411InSwap(dg, length);
}

void RWSForwardMaybe(uint8_t* dg, uint32_t length, const TvNetAddr& orig,
                     const TvNetAddr& pktSrc) {
    const int32_t service = static_cast<uint16_t>(I16At(dg, kOffService));
    char o[kTvNetAddrStrBytes], p[kTvNetAddrStrBytes];
    zotrace(kTrace, "RWSForwardMaybe -- (id = %x) service %d (%s) origSenderAddr %s pktSrcAddr %s\n",
            U32At(dg, kOffId), service, FwdServiceName(service), AddrText(orig, o),
            AddrText(pktSrc, p));
    TvNetAddr dirSvc;
    if (FindSvcEndPoint(kSharedDirPortType, &dirSvc) != 0) {
        Report("S411FwdDisp: FindSvcEndPoint(STYPE_S411_SHARED,&dirSvcAddr) failed", 0, __LINE__);
        return;
    }
    // A nonzero comparison means the same host. A datagram that comes straight from its origin is
    // dropped unless that origin is the directory service's host or the service is kFindCA; one
    // relayed by another host goes on to the clients.
    if (CmpTvNetAddrsHost(&orig, &pktSrc) != 0 && CmpTvNetAddrsHost(&orig, &dirSvc) == 0 &&
        service != kFindCA) {
        return;
    }
    SendToClients(dg, length, orig, false);
}

// Works in two stages: the clients are served first, then a directed datagram may also go to the
// local directory service. The rejections after SendToClients stop just the second stage.
void ForwardMaybe(uint8_t* dg, uint32_t length, const TvNetAddr& orig, const TvNetAddr& pktSrc,
                  uint16_t localRealm) {
    const int32_t service = static_cast<uint16_t>(I16At(dg, kOffService));
    char o[kTvNetAddrStrBytes], p[kTvNetAddrStrBytes];
    zotrace(kTrace, "ForwardMaybe -- (id = %x) service %d (%s) origSenderAddr %s pktSrcAddr %s\n",
            U32At(dg, kOffId), service, FwdServiceName(service), AddrText(orig, o),
            AddrText(pktSrc, p));
    // A foreign origin together with this box as packet source marks a datagram that this box has
    // sent on itself; passing it on again could make it circle.
    if (IsMyNet(&orig) == 0 && IsMyOrZeroNet(&orig) == 0 && IsLocalAddr(&pktSrc) != 0) {
        zotrace(kTrace, "  rejected -- orig = remote src = this box\n");
        return;
    }
    const uint16_t srcRealm = static_cast<uint16_t>(I16At(dg, kOffSrcRealm));
    SendToClients(dg, length, orig, true);

    const uint32_t directed = U32At(dg, kOffDirected) & kS411FlagDirected;
    // Only directed datagrams from the local realm go further.
    if (directed == 0 || srcRealm != localRealm) {
        zotrace(kTrace, "  rejected: directed = %d dgSrcRealmNum = %d realmID->number = %d\n",
                static_cast<int>(directed), srcRealm, localRealm);
        return;
    }
    TvNetAddr dirSvc;
    // The directory service has to be known and has to run on this box, as the copy is sent to a
    // local end point.
    if (CoreGetSysDirSvcAddr(&dirSvc) != 0 || IsLocalAddr(&dirSvc) == 0) {
        zotrace(kTrace, "  rejected -- don't know directory service\n");
        return;
    }
    // The mode is read from the settings file: only for a sender from outside.
    if (IsLocalAddr(&orig) == 0 && FwdDynamicMode() != 0) {
        // The ring of kUpdateTOD serves as the test for a known sender. An unknown one is
        // registered as a workstation, not as a file server, and gets later datagrams.
        if (!FwdClientFind(BucketOf(kUpdateTOD), &orig)) RwsAddClients(&orig, nullptr, false);
    }
    S411ServiceEntry entry;
    // Kinds 1 and 4 are delivered to the directory service; for the other kinds the work ended
    // with the clients.
    if (FindS411Service(static_cast<uint16_t>(service), &entry) != 0 ||
        (entry.kind != 1 && entry.kind != 4)) {
        zotrace(kTrace, "  rejected -- not forwardable S411\n");
        return;
    }
    // With the flag cleared, the copy would stop at the directed test above if it came through
    // here again.
    PutU32At(dg, kOffDirected, U32At(dg, kOffDirected) & ~kS411FlagDirected);
    TvNetAddr local;
    if (FindSvcEndPoint(kSharedDirPortType, &local) != 0) return;
    // No swap back is needed: the dispatcher clears the buffer once this function returns.
    S411OutSwap(dg, length);
    FwdDatagram(gFwdEndPoint, dg, length, &orig, &local);
}

// The packet checks of a received datagram (host order): false to drop it.
bool PacketGood(const uint8_t* dg, uint16_t localRealm) {
    const int16_t protocol = I16At(dg, kOffProtocol);
    if (I16At(dg, kOffType) != kS411PacketType || protocol < kMinProtocol ||
        protocol > kMaxProtocol ||
        static_cast<uint16_t>(I16At(dg, kOffSvcVersion)) > kMaxServiceVersion) {
        return false;
    }
    const auto dstRealm = static_cast<uint16_t>(I16At(dg, kOffDstRealm));
    // Only protocol 4 is held to the destination realm. With local realm 7, a protocol 4 packet
    // for realm 9 is dropped and a protocol 3 packet with the same field passes.
    return protocol != 4 || dstRealm == kS411AnyRealm || dstRealm == localRealm;
}

}  // namespace

// Runs until receiving fails too often in a row. Each datagram goes through the length check, the
// swap to host order and PacketGood, in that order, before one of the two forwarders sees it.
void S411Dispatcher(intptr_t) {
    int32_t failures = 0;
    uint8_t dg[kS411MaxDatagram];
    for (;;) {
        TUnitData ud;
        ud.udata.buf = dg;
        ud.udata.maxlen = sizeof dg;
        int flags = 0;
        TvNetAddr pktSrc, orig;
        const int rc = TvXTIFwdRcv(gFwdEndPoint, &ud, &flags, &pktSrc, &orig);
        // T_MORE means that the datagram did not fit into the buffer; a cut datagram is not
        // forwarded and counts as a failure.
        if (rc != 0 || (flags & T_MORE) != 0) {
            zotrace(kTrace, "S411Dispatcher: bad return %lx or flags %lx from TvXTIFwdRcv\n",
                    static_cast<unsigned long>(rc != 0 ? *t_errnoPtr() : 0),
                    static_cast<unsigned long>(flags));
            if (++failures > kMaxReceiveFailures) return;
            Dawdle(kSleepAfterFailureMs);
            continue;
        }
        failures = 0;
        const uint32_t length = ud.udata.len;
        // The swap and the offsets reach into the whole header, so anything shorter has to go
        // before them.
        if (length < kS411HeaderBytes) continue;
        S411InSwap(dg, length);
        // Asked for with each datagram, so no old realm number is kept across turns.
        const uint16_t localRealm = LocalRealmNumber();
        if (!PacketGood(dg, localRealm)) {
            const int32_t service = static_cast<uint16_t>(I16At(dg, kOffService));
            char o[kTvNetAddrStrBytes], p[kTvNetAddrStrBytes];
            zotrace(kTrace,
                    "S411FwdDisp: bad S411 packet, id=%x type=%lx,pver=%lx,sver=%lx,drealm=%x svc "
                    "%d (%s) src %s orig %s\n",
                    U32At(dg, kOffId), static_cast<unsigned long>(I16At(dg, kOffType)),
                    static_cast<unsigned long>(I16At(dg, kOffProtocol)),
                    static_cast<unsigned long>(static_cast<uint16_t>(I16At(dg, kOffSvcVersion))),
                    static_cast<unsigned>(static_cast<uint16_t>(I16At(dg, kOffDstRealm))), service,
                    FwdServiceName(service), AddrText(pktSrc, p), AddrText(orig, o));
            continue;
        }
        uint8_t remote = 0;
        // Starts at 0, so the ordinary forwarder is used unless the call sets it.
        CoreGetSysRemoteWs(&remote);
        if (remote != 0) {
            RWSForwardMaybe(dg, length, orig, pktSrc);
        } else {
            ForwardMaybe(dg, length, orig, pktSrc, localRealm);
        }
        // Wipes the full buffer, not just `length` bytes, so nothing of a handled datagram is left
        // behind a shorter one.
        BlockClear(dg, sizeof dg);
    }
}

namespace {

// Applies add and remove requests to the client list until the mailbox is gone. Other receive
// errors are reported and the loop goes on.
void ClientMsgHandler(intptr_t) {
    for (;;) {
        void* msg = nullptr;
        uint32_t bytes = 0;
        if (const int32_t rc = GetProcMsg(gFwdBox, -1, &msg, &bytes); rc != 0) {
            Report("ClientMsgHandler: GetProcMsg failed", rc, __LINE__);
            if (rc == kKernBadId) return;  // the mailbox is gone
            continue;
        }
        const auto* p = static_cast<const uint8_t*>(msg);
        // Guards the fixed layout read below: the kind at byte 0, the address from byte 2 and the
        // service at byte 32, the numbers little endian. Shorter messages are ignored.
        if (bytes >= kFwdSvcMsgBytes) {
            TvNetAddr addr = DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(
                p + 2, kTvNetAddrBytes));
            TvAddrSwap(addr.addr);
            const uint16_t kind = GetLe16(p, 0);
            const uint16_t service = GetLe16(p, 32);
            if (kind == kFwdMsgAdd) {
                FwdClientAdd(&addr, nullptr, service);
            } else if (kind == kFwdMsgRemove) {
                // This value asks for removal in all the rings, so it must be tested before it is
                // used as a service number.
                if (service == kFwdAllServices) {
                    FwdClientRemoveAll(&addr);
                } else {
                    FwdClientRemove(BucketOf(service), &addr);
                }
            }
        }
        // Done for ignored messages too, since each received buffer has to go back to the mailbox.
        ReleaseMsgProcBuffer(gFwdBox, msg);
    }
}

// The kind of a configuration line and where its host begins.
struct RwsKind {
    const char* word;
    bool fileServer;
};
// The words must be lower case, as StartsNoCase lowers just the line. The blank at the end keeps a
// host called "wsnode" from being read as the kind "ws" and the host "node".
constexpr RwsKind kRwsKinds[] = {
    {"auxiliary file server ", true},
    {"afs ", true},
    {"workstation ", false},
    {"ws ", false},
};

bool StartsNoCase(const std::string& s, const char* word) {
    const size_t n = std::strlen(word);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
    }
    return true;
}

// Splits a line into an optional kind and a host. "AFS  fs1 " matches "afs ", the host search
// starts at 4 and finds 5, and the blank at the end is cut, leaving "fs1" as a file server.
// Without a kind the host is a workstation.
void RwsCfgLine(const std::string& line) {
    bool fileServer = false;
    size_t at = 0;
    for (const RwsKind& k : kRwsKinds) {
        if (StartsNoCase(line, k.word)) {
            fileServer = k.fileServer;
            at = std::strlen(k.word);
            break;
        }
    }
    const size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string::npos) return;
    const size_t end = line.find_last_not_of(" \t");
    const std::string host = line.substr(begin, end - begin + 1);
    // The first character decides: a digit means a network address, anything else a host name.
    if (std::isdigit(static_cast<unsigned char>(host[0])) != 0) {
        TvNetAddr addr;
        if (StrToTvNetAddr(host.c_str(), &addr) != 0 || GetTvSharedPort(&addr) != 0) {
            CoreTrace(1, "\nRwsCfgRead: \"%s\" is no network address; line skipped.", host.c_str());
            return;
        }
        // Addresses inside the local realm's network are not registered.
        if (IsLocalRealmNet(&addr) == 0) RwsAddClients(&addr, nullptr, fileServer);
        return;
    }
    // Refused here because FwdClientAdd would cut a longer name and so store a different host.
    if (host.size() > kFwdHostNameChars) {
        CoreTrace(1, "\nRwsCfgRead: host name of %zu characters refused.", host.size());
        return;
    }
    // The name is stored as text; looking it up is left to ClientAddr.
    RwsAddClients(nullptr, host.c_str(), fileServer);
}

// Builds the table by number, because the numbers have gaps (59, for one). Slots 0 to 212 belong
// to the numbers and slot 213 stands for everything above.
std::array<const char*, 214> MakeNames() {
    struct Named {
        int32_t number;
        const char* name;
    };
    static constexpr Named kNamed[] = {
    {1, "FindRoot"},
    {2, "RootInfo"},
    {3, "FindUser"},
    {4, "UserInfo"},
    {5, "FindNodes"},
    {6, "NodeInfo"},
    {7, "FindDisk"},
    {8, "DiskInfo"},
    {9, "Reset"},
    {10, "Broadcast"},
    {11, "NewMail"},
    {12, "Logoff"},
    {13, "UpdateTOD"},
    {14, "FindNet"},
    {15, "NetInfo"},
    {16, "FindHost"},
    {17, "HostInfo"},
    {18, "FindNetName"},
    {19, "FindYourNetName"},
    {20, "NetNameInfo"},
    {21, "FindHostName"},
    {22, "HostNameInfo"},
    {23, "UpdateNet"},
    {24, "yourNetNameInfo"},
    {25, "FindGateway"},
    {26, "IMaGateway"},
    {27, "GetSecurity"},
    {28, "SecurityInfo"},
    {29, "Log"},
    {30, "LogInfo"},
    {31, "CapeTest"},
    {32, "CapeResponse"},
    {33, "PodStatus"},
    {34, "PodResponse"},
    {35, "PoolInfo"},
    {36, "PostMsg"},
    {37, "GetNameService"},
    {38, "NameServiceInfo"},
    {39, "WorkstationInfo"},
    {40, "PasswordTest"},
    {41, "PasswordResponse"},
    {42, "GatewayPurge"},
    {43, "PurgeResponse"},
    {44, "FindVD"},
    {45, "VDInfo"},
    {46, "VDInfoBcast"},
    {47, "DirReset"},
    {48, "DirResetResp"},
    {49, "RegisterSvc"},
    {50, "RegisterRsp"},
    {51, "DeregisterSvc"},
    {52, "DeregisterRsp"},
    {53, "UpdateReg"},
    {54, "PingReg"},
    {55, "GetSvcAddr"},
    {56, "SvcAddrRsp"},
    {57, "Translate"},
    {58, "ObjInfo"},
    {60, "RealmInfo"},
    {61, "RealmDelete"},
    {62, "DeleteInfo"},
    {63, "ReadMonTable"},
    {64, "MonTableInfo"},
    {65, "MonTableStat"},
    {66, "MonTableStatInfo"},
    {70, "RegisterStaticObj"},
    {71, "DeregisterStaticObj"},
    {72, "CompatRealm"},
    {73, "CompatRealmInfo"},
    {74, "ClearMonTable"},
    {75, "ClearMonTableInfo"},
    {76, "CompatCheck"},
    {77, "CompatCheckInfo"},
    {80, "FindRootFS"},
    {81, "RootInfoRsp"},
    {82, "CheckSysVersion"},
    {83, "CheckSysVersionRsp"},
    {84, "FindVolume"},
    {85, "VolumeInfo"},
    {86, "ValidateUser"},
    {87, "ValidateInfo"},
    {88, "UpdateUserList"},
    {90, "SetSecurity"},
    {91, "SetSecurityDone"},
    {92, "SVolInfo"},
    {93, "SVolInfoRsp"},
    {96, "GetAmNodeInfo"},
    {97, "AmNodeInfo"},
    {98, "PasswdAm"},
    {99, "PasswdAmRsp"},
    {100, "PasswdSaltFS"},
    {101, "PasswdSaltFSRsp"},
    {102, "PasswdSaltAm"},
    {103, "PasswdSaltAmRsp"},
    {104, "NotifyTool"},
    {105, "NotifySvc"},
    {106, "CoreReset"},
    {107, "GetAmUserInfo"},
    {108, "AmUserInfo"},
    {109, "NotifyClients"},
    {110, "AmAdItemList"},
    {111, "AmAdItemListRsp"},
    {112, "AmAdItemInfo"},
    {113, "AmAdItemInfoRsp"},
    {114, "GetNetNumber"},
    {115, "NetNumberInfo"},
    {116, "GetAmAssetCodeList"},
    {117, "AmAssetCodeList"},
    {200, "MsInfoBcast"},
    {201, "AuxInfo"},
    {202, "AuxInfoRsp"},
    {203, "FindCA"},
    {204, "FindCARsp"},
    {205, "LocateServers"},
    {206, "FindFileDrawer"},
    {207, "FileDrawerInfo"},
    {208, "DesktopLogon"},
    {209, "DesktopLogonRsp"},
    {210, "DesktopLogoff"},
    {211, "IsDesktopLoggedon"},
    {212, "IsDesktopLoggedonRsp"},
    };
    std::array<const char*, 214> names{};
    // Numbers without a name get an empty text instead of a null pointer, so the traces can print
    // them with %s.
    names.fill("");
    for (const Named& n : kNamed)
        names[static_cast<size_t>(n.number)] = n.name;
    return names;
}

}  // namespace

const char* FwdServiceName(int32_t service) {
    // Built once, at the first call; C++ makes that safe when two processes come at the same time.
    static const std::array<const char*, 214> names = MakeNames();
    if (service < 0) return "";
    // 203 gives "FindCA"; 300 is moved to slot 213 and gives "".
    return names[static_cast<size_t>(service > 212 ? 213 : service)];
}

int32_t FwdDynamicMode() {
    // The environment decides before the registry is looked at: "1" gives 0, and any other value,
    // even an empty one, gives 1.
    if (const char* env = std::getenv("ZORLO_STATIC_RWSCFG"); env != nullptr) {
        return std::strcmp(env, "1") == 0 ? 0 : 1;
    }
    RegKey key;
    if (HostRegOpenKey(RegRoot::kLocalMachine, kServerKey, kKeyQueryValue, &key) != kRegOk) {
        return 0;
    }
    RegValue value;
    // Stays 0 when neither value exists, the same answer as for a key that cannot be opened.
    int32_t mode = 0;
    if (HostRegQueryValue(key, "Dynamic Routable Workstation", &value) == kRegOk ||
        HostRegQueryValue(key, "ZORLO_STATIC_RWSCFG", &value) == kRegOk) {
        const bool one = value.type == kRegSz && value.text.substr(0, 1023) == "1";
        mode = one ? 0 : 1;
    }
    HostRegCloseKey(&key);
    return mode;
}

void FwdClientListInit() {
    ClientList& l = List();
    std::lock_guard<FastSem> lock(l.sem);
    for (FwdClient& head : l.heads) {
        // Takes the first entry until the head points to itself again, so no pointer to a freed
        // entry is followed.
        while (head.next != &head)
            Unlink(l, head.next);
    }
}

// Adds without looking for an equal entry. A full list or a failed allocation leaves the list as
// it was, and the caller is not told.
void FwdClientAdd(const TvNetAddr* addr, const char* hostName, int32_t service) {
    if (addr == nullptr && hostName == nullptr) return;
    ClientList& l = List();
    std::lock_guard<FastSem> lock(l.sem);
    // Test and insertion happen under one lock, so two callers cannot both take the last place.
    if (l.count >= kFwdMaxClients) {
        zotrace(kTrace, "S411FwdDisp: client list full (%d); service %d not added\n",
                kFwdMaxClients, service);
        return;
    }
    auto* c = static_cast<FwdClient*>(Alloc(sizeof(FwdClient)));
    if (c == nullptr) return;
    // Alloc gives raw memory. The zeros written here leave the host name empty for an address
    // client and terminate a name that fills all of kFwdHostNameChars.
    new (c) FwdClient{};
    c->service = service;
    if (hostName != nullptr) {
        std::strncpy(c->host, hostName, kFwdHostNameChars);
    } else {
        CpyTvNetAddrs(&c->addr, addr);
    }
    // The new entry goes directly behind the head, so the newest client of a ring is served first.
    FwdClient& head = l.heads[BucketOf(service)];
    c->next = head.next;
    c->prev = &head;
    head.next->prev = c;
    head.next = c;
    ++l.count;
}

// Registers the client once for each fitting service: kinds 3 and 4 for everybody, kind 1 for file
// servers only. Each one takes a place in the list. The walk ends at the first index without an
// entry.
void RwsAddClients(const TvNetAddr* addr, const char* hostName, bool fileServers) {
    S411ServiceEntry e;
    for (uint32_t i = 0; GetS411ServiceEntry(i, &e) == 0; ++i) {
        if (e.kind == 3 || e.kind == 4 || (e.kind == 1 && fileServers)) {
            FwdClientAdd(addr, hostName, e.number);
        }
    }
}

bool FwdClientFind(uint32_t bucket, const TvNetAddr* addr) {
    ClientList& l = List();
    std::lock_guard<FastSem> lock(l.sem);
    FwdClient& head = l.heads[bucket & (kFwdBuckets - 1)];
    for (FwdClient* c = head.next; c != &head; c = c->next) {
        TvNetAddr to;
        // Compares hosts after resolving names, so a client registered by name is found by its
        // address. The service is not compared.
        if (ClientAddr(*c, &to) && CmpTvNetAddrsHost(&to, addr) != 0) return true;
    }
    return false;
}

void FwdClientRemove(uint32_t bucket, const TvNetAddr* addr) {
    ClientList& l = List();
    std::lock_guard<FastSem> lock(l.sem);
    FwdClient& head = l.heads[bucket & (kFwdBuckets - 1)];
    for (FwdClient* c = head.next; c != &head;) {
        // Fetched first, because Unlink frees `c`.
        FwdClient* next = c->next;
        // Clients registered by host name stay: their addr field is not filled in.
        if (c->host[0] == 0 && CmpTvNetAddrs(&c->addr, addr) != 0) Unlink(l, c);
        c = next;
    }
}

void FwdClientRemoveSvc(const TvNetAddr* addr, uint16_t service) {
    ClientList& l = List();
    std::lock_guard<FastSem> lock(l.sem);
    FwdClient& head = l.heads[BucketOf(service)];
    for (FwdClient* c = head.next; c != &head;) {
        FwdClient* next = c->next;
        // The service is compared as well, since the ring may hold others.
        if (c->service == service && c->host[0] == 0 && CmpTvNetAddrs(&c->addr, addr) != 0) {
            Unlink(l, c);
        }
        c = next;
    }
}

// Takes the lock once per ring, not for the whole walk, so the list can change between two rings.
void FwdClientRemoveAll(const TvNetAddr* addr) {
    for (uint32_t b = 0; b < kFwdBuckets; ++b)
        FwdClientRemove(b, addr);
}

void FwdClientPurgeForeign() {
    ClientList& l = List();
    for (FwdClient& head : l.heads) {
        // Locking ring by ring lets the dispatcher send in between.
        std::lock_guard<FastSem> lock(l.sem);
        for (FwdClient* c = head.next; c != &head;) {
            FwdClient* next = c->next;
            if (c->host[0] == 0 && IsMyNet(&c->addr) == 0) Unlink(l, c);
            c = next;
        }
    }
}

// The ring has to be walked because l.count covers all services.
int32_t FwdClientCount(int32_t service) {
    ClientList& l = List();
    std::lock_guard<FastSem> lock(l.sem);
    int32_t n = 0;
    FwdClient& head = l.heads[BucketOf(service)];
    for (FwdClient* c = head.next; c != &head; c = c->next)
        n += c->service == service ? 1 : 0;
    return n;
}

// Counts entries, not clients: an address registered for three services gives 3. Clients held by
// host name are left out.
int32_t FwdClientCountAll(const TvNetAddr* addr) {
    ClientList& l = List();
    std::lock_guard<FastSem> lock(l.sem);
    int32_t n = 0;
    for (FwdClient& head : l.heads) {
        for (FwdClient* c = head.next; c != &head; c = c->next)
            n += c->host[0] == 0 && CmpTvNetAddrs(&c->addr, addr) != 0 ? 1 : 0;
    }
    return n;
}

// Failures are reported and the start goes on; a process is started only if the mailbox or end
// point it works on exists.
void S411FwdInit() {
    FwdClientListInit();
    if (const int32_t rc = GetS411FwdSvcHandle(&gFwdBox); rc != 0) {
        Report("S411FwdInit: failed to create the forward service's mailbox", rc, __LINE__);
    }
    if (const int32_t rc = CreateFastSem(List().sem, CoreGetS411FwdSvcSemName()); rc != 0) {
        Report("Failed to create Fast Sem", rc, __LINE__);
    }
    TvNetAddr shared;
    // Serves as a check only; the address found is not used further.
    if (FindSvcEndPoint(kSharedDirPortType, &shared) != 0) {
        Report("Failed to find end point for S411_SHARED", 0, __LINE__);
    }
    gFwdEndPoint = TvXTIFwdOpen();
    if (gFwdEndPoint < 0) {
        Report("Failed to bind end point for S411_SHARED", *t_errnoPtr(), __LINE__);
    }
    // Spawn answers 0 when no process was started.
    if (gFwdBox != 0 && Spawn(ClientMsgHandler, 0, "Client Message Handler", 33, 0x40000) == 0) {
        Report("Failed to spawn client message handler", 0, __LINE__);
    }
    if (gFwdEndPoint >= 0 && Spawn(S411Dispatcher, 0, "Forward Dispatcher", 32, 0x40000) == 0) {
        Report("Failed to spawn forward dispatcher", 0, __LINE__);
    }
}

void RwsCfgRead() {
    const std::string path = GetTvPath() + "/" + CoreGetRwsCfgFileName();
    CoreCfgReader r;
    r.path = path;
    r.file = std::fopen(path.c_str(), "rb");
    // Tested before the purge, so an unreadable file leaves the client list as it is.
    if (r.file == nullptr) {
        CoreTrace(1, "\nFailed to open file \"%s\". (%d).", path.c_str(), 8015);
        return;
    }
    // Address clients outside this box's network go before the lines are read, so those no longer
    // in the file disappear.
    FwdClientPurgeForeign();
    while (CoreFileReadLine(&r, false) == 0)
        RwsCfgLine(r.line);
    std::fclose(r.file);
}
