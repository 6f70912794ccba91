// The S411 directory client and the directory stand-in.
//
// The directory service is outside this system; these calls carry a small
// stand-in with no daemon of its own, so that the programs of one node, and
// of several nodes on one realm, find each other:
//
// - Handlers. A program serves the requests that arrive at its directory end
//   point (S411Init: Core the shared end point, port type 1; Vd port type 3)
//   with the handlers it registered (S411RegisterHandler). The request's data
//   is parsed with the handler's item table into a zeroed record that lives
//   for the call; a handler that returns kS411SendReply has filled the reply's
//   code, data and item table and the status word, and the reply goes back to
//   the sender at once (the handler's data may be its own buffer). Handlers
//   run on the library's processes, several at a time.
// - Requests. S411RpcSendRequest sends to one address, or with kS411ToRealm
//   and an address of this node (or host 0) to that port on every host of the
//   realm (ZORLO_REALM_HOSTS: IPv4 hosts separated by commas or blanks;
//   default this node's host); the first reply that decodes wins. A request
//   addressed to another host goes only there, whatever the mode. A request
//   is sent up to S411GetEffectiveRetries times, each waiting
//   S411GetEffectiveTimeout ms (ZORLO_S411_TIMEOUT_MS; unset: 100 when every
//   realm host is on this machine, else 1000) for a reply. The serving side drops requests from hosts that are neither this
//   node nor one of the realm's hosts.
// - Names. S411RegisterService and the look-ups keep a registry of names and
//   addresses in ZORLO_REALM_DIR (default the runtime folder): one file a name
//   ("s411.<name>", the name folded to lower case), written atomically. Nodes
//   of one realm share that folder. Names compare ignoring ASCII case.
//
// The datagram format is in s411wire.h. Every call is thread safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kdat/kdat.h"
#include "platform/kernel/procipc.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/s411/s411wire.h"
#include "platform/net/transport/xti.h"

// Results (the library's own status family; Vd and Core have their own).
inline constexpr int32_t kS411Ok = 0;
inline constexpr int32_t kS411NoAnswer = -100;          // no reply within the time
inline constexpr int32_t kS411BadArg = -1401;           // null, too long or bad mode
inline constexpr int32_t kS411TooBig = -1402;           // data do not fit one datagram
inline constexpr int32_t kS411SendFailed = -1403;       // no datagram could be sent
inline constexpr int32_t kS411BadSetting = -1404;       // port base, host or realm setting
inline constexpr int32_t kS411RegisterFailed = -1410;   // handler not registered
inline constexpr int32_t kS411NoEndPoint = -1411;       // directory end point not opened
inline constexpr int32_t kS411NameStoreFailed = -1430;  // registry folder not writable
inline constexpr int32_t kS411NameNotFound = -1431;
inline constexpr int32_t kS411NameRegistered = -1432;  // registered already (the stand-in
                                                       // takes a name over instead)

// What a handler returns.
inline constexpr int32_t kS411NoReply = 1;
inline constexpr int32_t kS411SendReply = 2;

// S411RpcSendRequest modes (bits).
inline constexpr int32_t kS411ToRealm = 0x1;    // to that port on every realm host
inline constexpr int32_t kS411WantReply = 0x2;  // wait for the first good reply
inline constexpr int32_t kS411LongWait = 0x8;   // wait three times as long

// Request codes the library itself sends.
inline constexpr uint16_t kS411FindRootReq = 1;
inline constexpr uint16_t kS411ResetReq = 9;
inline constexpr uint16_t kS411BroadcastReq = 10;
inline constexpr uint16_t kS411LogReq = 29;
inline constexpr uint16_t kS411FindRootFsReq = 80;
inline constexpr uint16_t kS411FindRootFsReply = 81;

// A destination: realm number (kS411AnyRealm for any) and address. In a
// received request it is the sender.
struct S411Dest {
    uint16_t realm = 0;
    TvNetAddr addr;
};

struct S411Msg {
    uint16_t code = 0;
    S411Dest dest;
    void* data = nullptr;             // the record, or null for none
    uint32_t dataSize = 0;            // its bytes; 0: KDATRecordSize(items)
    const KdatItem* items = nullptr;  // its item table, or null for no data
    int32_t status = 0;               // a reply's status word
    uint32_t sequence = 0;
};

// A handler: the parsed request, the reply to fill, the reply's status word.
using S411Handler = int32_t (*)(S411Msg* request, S411Msg* reply, int32_t* status);

// Starts the directory client. portType: the program's directory end point
// (3 for Vd), or 0 for the node's shared end point (type 1), which is opened
// only when the first handler is registered (so clients that serve nothing,
// like Conduit, never hold it). With a nonzero type the end point is opened
// now and `addr` (may be null) gets its address. kind and the second argument
// are accepted and not used. 0; kS411NoEndPoint when the end point cannot be
// opened (for example another program of the node holds it). A later call
// keeps the end point already chosen.
int32_t S411Init(int32_t kind, int32_t reserved, uint16_t portType, TvNetAddr* addr);
// Registers (or replaces) the handler of `code` with the item table of its
// request data (null: no data). 0, or kS411RegisterFailed when the directory
// end point cannot be opened or the handler is null.
int32_t S411RegisterHandler(uint16_t code, int32_t kind, S411Handler handler,
                            const KdatItem* requestItems);
// Stops serving and forgets every handler and the end point (program end,
// tests). Waits for running handlers. Always 0.
int32_t S411Shutdown();

// Sends `request` (code, destination, data by its item table). When `reply`
// is given or the mode has kS411WantReply, waits for a reply: its code,
// status, sender and data (parsed with reply->items into reply->data of
// reply->dataSize bytes) are filled in, and the result is its status word.
// A destination port of 0 means the shared directory port. Results: 0 (sent,
// or the reply's status), kS411NoAnswer, kS411BadArg, kS411TooBig (the data's
// KDAT stream is longer than kS411MaxData), kS411SendFailed, kS411BadSetting,
// a KDAT status when the request data cannot be encoded.
int32_t S411RpcSendRequest(S411Msg* request, S411Msg* reply, int32_t mode);

// Tries per request and the wait for each, as the callers pace their loops.
int32_t S411GetEffectiveRetries();
int32_t S411GetEffectiveTimeout();

// The find-root record (316 bytes, as the file server's find-root handler
// fills it): u32 root FileId at 0; five 30-byte TvNetAddr (pod status, file
// service, SA, pipe, directory) at 4; u16 realm number at 154; u16
// compatibility version at 156; 64 16-bit units of realm name at 158; a
// TvNetAddr at 286. Integers in host order; addresses in their stored form.
inline constexpr size_t kS411RootRecordBytes = 316;
// The item table of that record, as the file server registers it.
const KdatItem* S411FindRootFsItems();

// Asks every realm host's file server (port type 3) for the root of the file
// service (request 80; the request carries this node's realm number). `mode`:
// kS411LongWait lengthens the wait, other bits are ignored. 0 with `root`
// filled, or kS411NoAnswer while no file service answers.
int32_t S411FindRootFS(int32_t mode, uint8_t root[kS411RootRecordBytes]);
// The root of the realm as the directory gives it. The stand-in directory
// takes it from the realm's file service: the same as S411FindRootFS.
int32_t S411FindRoot(int32_t mode, uint8_t root[kS411RootRecordBytes]);
// The asset manager's root (request 1 to every realm host's shared end
// point). No program of this system answers it: kS411NoAnswer unless an
// outside asset manager does.
int32_t S411FindRootAM(int32_t mode, uint8_t root[kS411RootRecordBytes]);

// Sends a text (an MStr; cut to 199 units and its terminator) to the shared
// end point of every realm host as request 10 (item 1, type 26, 200 units).
// 0 when sent to at least one host.
int32_t S411Broadcast(const char16_t* text);
inline constexpr uint32_t kS411BroadcastUnits = 200;

// The file server's directory end point (port type 3) on the system root's
// host, or on this node when the system area has no root address. 0 or
// kS411BadSetting.
int32_t S411RootDirEndPoint(TvNetAddr* out);

// A log entry for the file server's log writer: u32 log FileId at 0, u32
// length at 4, up to kS411LogBytes bytes at 8 (host order). Sent as request 29
// to port type 3 of the system root's host (this node when the system area
// has none). 0 when sent; kS411BadArg for a length above kS411LogBytes.
inline constexpr uint32_t kS411LogBytes = 996;
inline constexpr size_t kS411LogEntryBytes = 8 + kS411LogBytes;
int32_t S411LogEntry(const void* entry);

// Passes a reset (two service-type masks) on to the services of addr's host:
// request 9 to its port type 3, no reply. `reason` is not sent. 0 when sent.
// A program whose directory end point receives request 9 without serving a
// handler of its own for it ends through ReturnWithCode(0) (so its exit
// procedures run) when the request comes from its own node and a mask names
// the service type of its entry in the node's table; otherwise the request is
// dropped.
int32_t S411Reset(const TvNetAddr* addr, uint32_t mask1, uint32_t mask2, int32_t reason);
// The reset request's item table: item 1 u32 mask 1 at 0, item 2 u32 mask 2 at 4.
extern const KdatItem* const reqITResetPtr;
// The bit of a service type (low byte n of the type) in mask word 1 (n < 32)
// or 2 (32 <= n < 64); 0 when it has none there.
uint32_t SvcTypeToMask1(uint16_t serviceType);
uint32_t SvcTypeToMask2(uint16_t serviceType);

// The item table that describes the inside of a TvNetAddr in its 30-byte
// stored form, for the sub-table rows of other tables. Static; never null.
const KdatItem* GetPtrSDTvNetAddrTbl();

// The directory API of Vd (DirApiInit) and Core (DirApiCoreInit): checks that
// the registry folder can be made. 0, or kS411NameStoreFailed.
int32_t DirApiInit();
int32_t DirApiCoreInit(int32_t kind);

// Registers `name` (an MStr of at most kS411MaxNameUnits units) at `addr`;
// `handle` (may be null) gets a handle for S411DeregisterService. A name that
// exists is taken over by the new address. The other arguments (kind 32 for
// the system's own names) are kept or ignored. 0; kS411BadArg;
// kS411NameStoreFailed.
inline constexpr size_t kS411MaxNameUnits = 128;
int32_t S411RegisterService(uint32_t* handle, const char16_t* name, uint32_t reserved,
                            const TvNetAddr* addr, uint32_t kind, uint32_t, uint32_t);
// Removes a name this program registered, unless another program has taken
// it over since. 0, or kS411NameNotFound for an unknown handle.
int32_t S411DeregisterService(uint32_t handle);
// Removes every name this program registered. Always 0.
int32_t S411ResetRegistration();
// The address (and kind, may be null) registered under `name`. 0,
// kS411NameNotFound, kS411BadArg.
int32_t FindS411ServiceName(const char16_t* name, TvNetAddr* addr, uint32_t* kind);

// The realm's directory service: the address registered under
// kS411DirectoryName, else this node's shared directory end point (the
// stand-in directory lives in every program). 0, or kS411BadSetting.
inline constexpr char16_t kS411DirectoryName[] = u"Directory Service";
int32_t S411FindVD(TvNetAddr* out);

// The directory's table of service numbers, for forwarding: kind 1 requests
// of file servers (forwarded to auxiliary file servers only), 3 requests of
// the directory service, 4 requests to every node's services; 0 replies.
struct S411ServiceEntry {
    uint16_t number;
    uint16_t kind;
    const char* name;
};
// Entry `index` (0, 1, ...): 0, or -1 past the end.
int32_t GetS411ServiceEntry(uint32_t index, S411ServiceEntry* out);
// The entry of a service number: 0, or -1 when the table has none.
int32_t FindS411Service(uint16_t number, S411ServiceEntry* out);

// ---------------------------------------------------------------------------
// Directory forwarding. Two programs cannot both receive on the node's shared
// directory end point, so the program that holds it (Core) keeps a tap on it:
// once TvXTIFwdOpen attached the tap, every datagram that arrives there, before
// the realm-host check, is also queued for the forwarder (at most
// kS411FwdTapDepth; when full the oldest is dropped, counted in a trace of
// level 13). Datagrams this program sent to its own shared end point with
// FwdDatagram reach the directory client but are not queued again.

inline constexpr size_t kS411FwdTapDepth = 256;

// Opens the shared directory end point (when not yet open) and attaches the
// tap: the end point's handle (>= 0), or -1 with t_errno set (TADDRBUSY when
// another program holds the end point).
int TvXTIFwdOpen();
// Takes the next tapped datagram (one at least a header long: shorter ones are
// never tapped), waiting for one: 0 with the datagram in network order in
// ud->udata (its origin part taken out, the forwarded flag cleared), ud->addr
// and *pktSrc its packet source, *origSender the origin sender of a
// forwarded datagram, else the packet source; *flags 0. -1 with
// t_errno: TBADF (not the tapped end point), TOUTSTATE (the directory client
// stopped), TBUFOVFLW (the datagram did not fit; it is dropped).
int TvXTIFwdRcv(int fd, TUnitData* ud, int* flags, TvNetAddr* pktSrc, TvNetAddr* origSender);
// Sends a datagram in network order (not forwarded itself, at most
// kS411MaxDatagram bytes) from the shared end point `fd` to `dest` as a
// forwarded copy carrying `origSender`. 0, or -1 with t_errno.
int FwdDatagram(int fd, const void* datagram, uint32_t length, const TvNetAddr* origSender,
                const TvNetAddr* dest);

// The forward service's process mailbox ("S411FwdSvc"), created by the first
// call in the program that receives its messages (Core); the programs of the
// node locate it by that name to put add (256) and remove (258) messages.
// 0 with *box, or the kernel's status.
inline constexpr char kS411FwdSvcMboxName[] = "S411FwdSvc";
int32_t GetS411FwdSvcHandle(ProcMboxId* box);
