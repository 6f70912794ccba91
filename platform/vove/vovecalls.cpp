// The name, status, icon, options and tree calls of the disk-service client
// library, and the routing of every call to its server.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/voveengine.h"
#include "platform/vove/voveroute.h"

namespace {

// Each call here becomes either a direct call into an installed table of local operations or a
// request message to a server. VoveRouteOf first picks the route from the volume in the file id.
// The call then fills a message with names, user and arguments, and hands it to CallLocal or,
// through Ask and the engine's stream functions, to the network. UTF-8 variants convert their text
// and join the MStr path, and variants without a user pass null, which VoveUserOf turns into the
// current user. The default server, the finder and the local table are shared by the whole program
// and are read anew for each route.
constexpr uint16_t kFileServicePortType = 8;

std::mutex g_lock;  // guards the default server
TvNetAddr g_server;
bool g_serverSet = false;
// Null means no finder is installed, and every file then goes to the default server.
std::atomic<VdFindDiskProc> g_finder{nullptr};
std::atomic<const VdLocalOps*> g_localOps{nullptr};

// Returns a copy made under the lock, so a caller never sees an address half replaced by
// VdSetServer. While no server is set, the endpoint is looked up on each call and not remembered.
TvNetAddr DefaultServer() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_serverSet) return g_server;
    TvNetAddr own;
    FindSvcEndPoint(kFileServicePortType, &own);
    return own;
}

// The pipe service of a server known only by its file-service address: the
// port map puts it on the next port (types 8 and 9) of the same host.
TvNetAddr PipeBeside(const TvNetAddr& fileService) {
    TvNetAddr pipe = fileService;
    // A file service on port 5000 gives a pipe service on port 5001 of the same host.
    TvNetAddrSetPort(&pipe, static_cast<uint16_t>(TvNetAddrPort(fileService) + 1));
    return pipe;
}

// A failed lookup counts as "not ours", so the call takes the network path instead of the local
// table.
bool IsOwnFileService(const TvNetAddr& a) {
    TvNetAddr own;
    if (GetMySvcEndPoint(kFileServicePortType, &own) != 0) return false;
    // Non-zero from CmpTvNetAddrs is taken as equal, the reverse of strcmp and memcmp.
    return CmpTvNetAddrs(&own, &a) != 0;
}

// Copies an MStr name into the message: kFsNameTooLong when it and its
// terminator exceed `units`.
int32_t PutName(FsMessage& m, const MChar* name, size_t units) {
    if (name == nullptr) return kFsBadArgument;
    size_t len = static_cast<size_t>(MStrLen(name));
    // `units` counts the terminator too: a field of 32 units takes a name of 31 characters and
    // refuses one of 32.
    if (len + 1 > units) return kFsNameTooLong;
    std::memcpy(m.name, name, len * sizeof(MChar));
    m.name[len] = 0;
    return 0;
}

// A UTF-8 name or path as the MStr it names: 0, or kFsBadArgument when the
// text is not UTF-8 or holds a character beyond U+FFFF, which a name cannot
// hold (the server would store another name than the caller gave).
int32_t FromUtf8(const char* text, std::u16string* out) {
    if (text == nullptr || !MStrFromUtf8Strict(text, out)) return kFsBadArgument;
    return 0;
}

// Word 8 of the header holds the status in a reply but the first argument in a request, which is
// why a file id is stored in hdr.status. Vd911ErrorLog puts a length there instead.
FsMessage Request(int8_t type, FileId first) {
    FsMessage m;
    m.hdr.transactionType = type;
    m.hdr.status = static_cast<int32_t>(first);
    return m;
}

// Runs a one-packet request; the reply's status (word 8) or the engine's.
// `reply` may be null when only the status counts.
int32_t Ask(const VoveRoute& r, FsMessage& m, VoveReply* reply = nullptr) {
    // Two kinds of failure meet here: a negative rc means the engine got no usable answer, while a
    // status comes from the server itself. The local reply gives the engine a place to receive
    // into when the caller passes none.
    VoveReply local;
    VoveReply* into = reply != nullptr ? reply : &local;
    int32_t rc = VoveTransact(r.fileService, m, into);
    return rc < 0 ? rc : into->msg.hdr.status;
}

// True when the reply carries the whole body of its layout, not only a status.
bool HasBody(const VoveReply& reply) {
    // A server may answer with a bare status, and the body fields then hold nothing it sent.
    // Callers therefore test this before they copy a body out. The second length test also turns
    // away a bare status when the layout's own minimum is no longer than one.
    int32_t need = FsLayoutMinL2Len(reply.msg.hdr.transactionType, 1);
    return need > 0 && reply.bytes >= kFsPacketHeaderBytes + static_cast<size_t>(need) &&
           reply.bytes > kFsPacketHeaderBytes + kFsStatusReplyL2Len;
}

template <class Op, class... Args>
int32_t CallLocal(Op op, Args&&... args) {
    // A local table may leave an operation null. The call then fails and does not fall back to the
    // network.
    if (op == nullptr) return kFsBadArgument;
    return op(std::forward<Args>(args)...);
}

}  // namespace

// --- routing

void VdSetServer(const TvNetAddr* fileService) {
    // The flag and the address change under one lock, so DefaultServer cannot pair a set flag with
    // an older address. Null goes back to the endpoint lookup.
    std::lock_guard<std::mutex> hold(g_lock);
    g_serverSet = fileService != nullptr;
    if (fileService != nullptr) g_server = *fileService;
}

// Sends nothing: it only checks that a default server is known, with port 0 standing for none. A
// server that is down still gives 0.
int32_t VdUserInitialize() {
    TvNetAddr server = DefaultServer();
    return TvNetAddrPort(server) != 0 ? 0 : kFsBadArgument;
}

// The engine raises either value to at least 1 ms. The wait doubles at each retransmission up to
// eight times the first: with retryMs 500 the waits are 500, 1000, 2000, 4000 and then 4000 again,
// cut off at the give-up time. A transaction already started keeps its give-up time.
void VdSetTimeouts(uint32_t retryMs, uint32_t giveUpMs) {
    VoveSetTimeouts(retryMs, giveUpMs);
}
int32_t VdGetVDPReadSize() {
    return static_cast<int32_t>(kVdReadChunk);
}
int32_t VdGetVDPWriteSize() {
    return static_cast<int32_t>(kVdWriteChunk);
}

void SetPodFindDisk(VdFindDiskProc finder) {
    g_finder = finder;
}
// Only the pointer is kept, here and in each route built from it, so the table must outlive every
// call that may use it. It takes effect only together with a finder, since VoveRouteOf returns the
// default route before it looks at the table.
void VdSetLocalOps(const VdLocalOps* ops) {
    g_localOps = ops;
}

VoveRoute VoveDefaultRoute() {
    VoveRoute r;
    r.fileService = DefaultServer();
    r.pipe = PipeBeside(r.fileService);
    return r;
}

int32_t VoveRouteOf(FileId file, VoveRoute* route) {
    // Loaded once, so that the null test and the call below use the same pointer even if
    // SetPodFindDisk runs in between.
    VdFindDiskProc finder = g_finder.load();
    if (finder == nullptr) {
        *route = VoveDefaultRoute();
        return 0;
    }
    // The finder fills in the file service first and the pipe service second, so no port is
    // derived here as it is in the default route.
    TvNetAddr addrs[2];
    int32_t rc = finder(false, nullptr, static_cast<int32_t>(FileIdVolume(file)), addrs);
    // On failure *route is left as it was, so callers must return before using it.
    if (rc < 0) return rc;
    *route = VoveRoute{};
    const VdLocalOps* ops = g_localOps.load();
    // The local table serves only volumes whose file service is this machine's own; other volumes
    // keep the network path.
    if (ops != nullptr && IsOwnFileService(addrs[0])) route->local = ops;
    route->fileService = addrs[0];
    route->pipe = addrs[1];
    return 0;
}

// Reads words 0, 11 and 12, so a caller's record must have at least 13 words.
UserAccess VoveUserOf(const uint32_t* user) {
    if (user == nullptr) user = ReturnsysUserPtr();
    return UserAccess{user[0], {user[11], user[12]}};
}

// --- names

int32_t VdMUMapName(const uint32_t* user, FileId start, const MChar* path) {
    VoveRoute r;
    // The route comes first, so a routing failure is reported ahead of a bad name.
    if (int32_t rc = VoveRouteOf(start, &r); rc < 0) return rc;
    FsMessage m = Request(VD_MAPNAME_REQUEST, start);
    if (int32_t rc = PutName(m, path, kFsPathUnits); rc < 0) return rc;
    m.user = VoveUserOf(user);
    // The local operation gets the copy in the message, not the caller's pointer, so the length
    // limit holds on both paths.
    if (r.local) return CallLocal(r.local->mapName, m.user, start, m.name);
    return Ask(r, m);
}
// `wide` owns the converted text and must live until the inner call returns, which copies it into
// the message.
int32_t VdMUMapName(const uint32_t* user, FileId start, const char* path) {
    std::u16string wide;
    if (int32_t rc = FromUtf8(path, &wide); rc < 0) return rc;
    return VdMUMapName(user, start, wide.c_str());
}
int32_t VdMMapName(FileId start, const MChar* path) {
    return VdMUMapName(nullptr, start, path);
}
int32_t VdMMapName(FileId start, const char* path) {
    return VdMUMapName(nullptr, start, path);
}

int32_t VdMUCreateDated(const uint32_t* user, FileId container, const MChar* name,
                        const IconInfo* icon, uint16_t kind, uint32_t date) {
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(container, &r); rc < 0) return rc;
    // Date 0 means "no date given" and selects the plain create request, so a date of 0 cannot be
    // asked for explicitly.
    FsMessage m = Request(date != 0 ? VD_CREATE_WITH_DATE_REQUEST : VD_CREATE_REQUEST, container);
    if (int32_t rc = PutName(m, name, kFsNameUnits); rc < 0) return rc;
    m.user = VoveUserOf(user);
    m.kind = kind;
    m.date = date;
    // Without an icon the message keeps its initial one, and a local create receives that same
    // value.
    if (icon != nullptr) m.icon = *icon;
    if (r.local) return CallLocal(r.local->create, m.user, container, m.name, m.icon, kind, date);
    return Ask(r, m);
}
int32_t VdMUCreate(const uint32_t* user, FileId container, const MChar* name, const IconInfo* icon,
                   uint16_t kind) {
    return VdMUCreateDated(user, container, name, icon, kind, 0);
}
int32_t VdMUCreate(const uint32_t* user, FileId container, const char* name, const IconInfo* icon,
                   uint16_t kind) {
    std::u16string wide;
    if (int32_t rc = FromUtf8(name, &wide); rc < 0) return rc;
    return VdMUCreate(user, container, wide.c_str(), icon, kind);
}
int32_t VdMCreate(FileId container, const MChar* name, const IconInfo* icon, uint16_t kind) {
    return VdMUCreate(nullptr, container, name, icon, kind);
}
int32_t VdMCreate(FileId container, const char* name, const IconInfo* icon, uint16_t kind) {
    return VdMUCreate(nullptr, container, name, icon, kind);
}

int32_t VdUDelete(const uint32_t* user, FileId file) {
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    FsMessage m = Request(VD_DELETE_REQUEST, file);
    m.user = VoveUserOf(user);
    if (r.local) return CallLocal(r.local->remove, m.user, file);
    return Ask(r, m);
}
int32_t VdDelete(FileId file) {
    return VdUDelete(nullptr, file);
}

int32_t VdUTruncate(const uint32_t* user, FileId file, uint32_t forks) {
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    FsMessage m = Request(VD_TRUNCATE_REQUEST, file);
    m.user = VoveUserOf(user);
    m.forks = forks;
    if (r.local) return CallLocal(r.local->truncate, m.user, file, forks);
    return Ask(r, m);
}

int32_t VdMURename(const uint32_t* user, FileId file, const MChar* name) {
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    FsMessage m = Request(VD_RENAME_REQUEST, file);
    if (int32_t rc = PutName(m, name, kFsNameUnits); rc < 0) return rc;
    m.user = VoveUserOf(user);
    if (r.local) return CallLocal(r.local->rename, m.user, file, m.name);
    return Ask(r, m);
}
int32_t VdMURename(const uint32_t* user, FileId file, const char* name) {
    std::u16string wide;
    if (int32_t rc = FromUtf8(name, &wide); rc < 0) return rc;
    return VdMURename(user, file, wide.c_str());
}
int32_t VdMRename(FileId file, const MChar* name) {
    return VdMURename(nullptr, file, name);
}
int32_t VdMRename(FileId file, const char* name) {
    return VdMURename(nullptr, file, name);
}

namespace {
// Move and copy go to the file's server and name the pipe service of the
// target's server, which tells the server whether the target is its own.
int32_t MoveOrCopy(int8_t type, FileId file, FileId target) {
    VoveRoute r, t;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    // Both routes are found before anything is sent, so an unknown target fails the call with the
    // file untouched.
    if (int32_t rc = VoveRouteOf(target, &t); rc < 0) return rc;
    FsMessage m = Request(type, file);
    m.target = target;
    m.user = VoveUserOf(nullptr);
    m.addr = t.pipe;
    // The local operation needs both ends here. If either one is elsewhere, the request goes to
    // the file's server, with the target's pipe address in the message.
    if (r.local && t.local) {
        auto op = type == VD_MOVE_REQUEST ? r.local->move : r.local->copy;
        return CallLocal(op, m.user, file, target);
    }
    if (r.local) {
        // The file is here and the target elsewhere: this server's own file
        // service carries the cross-host transfer.
        r.local = nullptr;
    }
    return Ask(r, m);
}
}  // namespace

int32_t VdMove(FileId file, FileId target) {
    return MoveOrCopy(VD_MOVE_REQUEST, file, target);
}
int32_t VdCopy(FileId file, FileId target) {
    return MoveOrCopy(VD_COPY_REQUEST, file, target);
}

// --- status and icons

int32_t VdGetFileStatus(FileId file, FileStatus* status) {
    if (status == nullptr) return kFsBadArgument;
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    if (r.local) return CallLocal(r.local->getStatus, file, status);
    FsMessage m = Request(VD_GETFILESTATUS_REQUEST, file);
    VoveReply reply;
    int32_t rc = Ask(r, m, &reply);
    if (rc < 0) return rc;
    // A non-negative status without a body is refused, and the caller's *status stays unchanged.
    if (!HasBody(reply)) return kFsBadArgument;
    *status = reply.msg.fileStatus;
    return rc;
}

// Returns 0 even when single files fail: each file's outcome is in results[i]. A failed network
// request leaves statuses[i] unchanged. Requests overlap, so answers may come in another order
// than `files`, and the index ties each one to its entry.
int32_t VdGetFileStatusMany(const FileId* files, uint32_t count, FileStatus* statuses,
                            int32_t* results) {
    if (count > 0 && (files == nullptr || statuses == nullptr || results == nullptr))
        return kFsBadArgument;
    // The first function prepares entry i. Returning false tells the engine that the entry is
    // already settled, and it then moves on without calling the second function, so results[i]
    // must be set before that.
    VoveTransactMany(
        count,
        [&](uint32_t i, FsMessage* m, TvNetAddr* server) {
            VoveRoute r;
            if (int32_t rc = VoveRouteOf(files[i], &r); rc < 0) {
                results[i] = rc;
                return false;
            }
            if (r.local) {
                results[i] = CallLocal(r.local->getStatus, files[i], &statuses[i]);
                return false;
            }
            *m = Request(VD_GETFILESTATUS_REQUEST, files[i]);
            *server = r.fileService;
            return true;
        },
        // As VdGetFileStatus takes its answer.
        [&](uint32_t i, int32_t rc, const VoveReply& reply) {
            // Tested before the reply is looked at: after an engine failure the reply may still
            // hold the answer to an earlier entry.
            if (rc < 0) {
                results[i] = rc;
            } else if (reply.msg.hdr.status < 0) {
                results[i] = reply.msg.hdr.status;
            } else if (!HasBody(reply)) {
                results[i] = kFsBadArgument;
            } else {
                statuses[i] = reply.msg.fileStatus;
                results[i] = reply.msg.hdr.status;
            }
        });
    return 0;
}

int32_t VdUSetFileStatus(const uint32_t* user, FileId file, const FileStatus* status) {
    if (status == nullptr) return kFsBadArgument;
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    FsMessage m = Request(VD_SETFILESTATUS_REQUEST, file);
    m.user = VoveUserOf(user);
    m.fileStatus = *status;
    if (r.local) return CallLocal(r.local->setStatus, m.user, file, *status);
    return Ask(r, m);
}
int32_t VdSetFileStatus(FileId file, const FileStatus* status) {
    return VdUSetFileStatus(nullptr, file, status);
}

// The request is routed by the container and not by the file, which travels as the target. The two
// may lie on different volumes.
int32_t VdGetIconInfo(FileId container, FileId file, IconInfo* icon) {
    if (icon == nullptr) return kFsBadArgument;
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(container, &r); rc < 0) return rc;
    if (r.local) return CallLocal(r.local->getIcon, container, file, icon);
    FsMessage m = Request(VD_GETICONINFO_REQUEST, container);
    m.target = file;
    VoveReply reply;
    int32_t rc = Ask(r, m, &reply);
    if (rc < 0) return rc;
    if (!HasBody(reply)) return kFsBadArgument;
    *icon = reply.msg.icon;
    return rc;
}

// Costs two requests, the first only to learn the container. A caller that knows the container can
// use VdGetIconInfo directly.
int32_t VdGetIconInfo2(FileId file, IconInfo* icon) {
    FileStatus st;
    if (int32_t rc = VdGetFileStatus(file, &st); rc < 0) return rc;
    return VdGetIconInfo(st.container, file, icon);
}

int32_t VdSetIconInfo(FileId container, FileId file, const IconInfo* icon) {
    if (icon == nullptr) return kFsBadArgument;
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(container, &r); rc < 0) return rc;
    if (r.local) return CallLocal(r.local->setIcon, container, file, *icon);
    FsMessage m = Request(VD_SETICONINFO_REQUEST, container);
    m.target = file;
    m.icon = *icon;
    return Ask(r, m);
}

// --- options

int32_t VdMUGetOptions(const uint32_t* user, FileId file, void* buffer, uint32_t length) {
    if (buffer == nullptr && length > 0) return kFsBadArgument;
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    // Resolved once, so that every chunk of one read carries the same user.
    const UserAccess u = VoveUserOf(user);
    if (r.local) return CallLocal(r.local->getOptions, u, file, buffer, length);
    uint32_t done = 0;
    // Reads one chunk after another until the buffer is full or the fork ends. If a chunk were
    // 1000 bytes, a length of 2500 on a fork of 1300 would read 1000, then 300 of 1000, and return
    // 1300.
    while (done < length) {
        FsMessage m = Request(VD_GETOPTIONS_REQUEST, file);
        m.user = u;
        m.offset = done;
        m.count = std::min(length - done, kVdReadChunk);
        int32_t got = VoveReadStream(r.fileService, m, static_cast<uint8_t*>(buffer) + done);
        // A failure in a later chunk fails the whole call, though the buffer already holds the
        // earlier chunks.
        if (got < 0) return got;
        done += static_cast<uint32_t>(got);
        // This also ends the loop when a read returns 0 bytes, which would otherwise repeat
        // forever at the same offset.
        if (static_cast<uint32_t>(got) < m.count) break;  // the end of the fork
    }
    return static_cast<int32_t>(done);
}
int32_t VdMGetOptions(FileId file, void* buffer, uint32_t length) {
    return VdMUGetOptions(nullptr, file, buffer, length);
}

namespace {
// Sends `length` bytes of a multi-packet request type in transactions of at
// most five packets; the last transaction's status, or the first failure.
int32_t SendChunked(const VoveRoute& r, FsMessage m, const uint8_t* data, uint32_t length) {
    uint32_t done = 0;
    int32_t status = 0;
    // The body runs once even for length 0, so that setting empty options still sends one packet
    // without data.
    do {
        uint32_t step = std::min(length - done, kVdWriteChunk);
        FsMessage part = m;
        // With chunks of 1000, a length of 2500 from offset 0 goes out as 1000 bytes at 0, 1000 at
        // 1000 and 500 at 2000. Each transaction ends before the next begins, so the parts arrive
        // in order.
        part.offset = m.offset + done;
        status = VoveSendPackets(r.fileService, part, data + done, step);
        // Chunks sent before the failure have already been accepted by the server and are not
        // undone.
        if (status < 0) return status;
        done += step;
    } while (done < length);
    return status;
}
}  // namespace

int32_t VdMUSetOptions(const uint32_t* user, FileId file, const void* data, uint32_t length) {
    if (data == nullptr && length > 0) return kFsBadArgument;
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    FsMessage m = Request(VD_SETOPTIONS_REQUEST, file);
    m.user = VoveUserOf(user);
    if (r.local) return CallLocal(r.local->setOptions, m.user, file, data, length);
    int32_t rc = SendChunked(r, m, static_cast<const uint8_t*>(data), length);
    // The status belongs to the last transaction alone, so a non-negative one is reduced to 0 and
    // not passed on as a result for the whole length.
    return rc < 0 ? rc : 0;
}
int32_t VdMSetOptions(FileId file, const void* data, uint32_t length) {
    return VdMUSetOptions(nullptr, file, data, length);
}

// --- tree size and 911 reports

int32_t VdGetTreeSize(FileId file, uint32_t* files, uint32_t* blocks) {
    if (files == nullptr || blocks == nullptr) return kFsBadArgument;
    VoveRoute r;
    if (int32_t rc = VoveRouteOf(file, &r); rc < 0) return rc;
    FsMessage m = Request(VD_GETTREESIZE_REQUEST, file);
    m.user = VoveUserOf(nullptr);
    if (r.local) return CallLocal(r.local->treeSize, m.user, file, files, blocks);
    VoveReply reply;
    int32_t rc = Ask(r, m, &reply);
    if (rc < 0) return rc;
    if (!HasBody(reply)) return kFsBadArgument;
    *files = reply.msg.files;
    *blocks = reply.msg.blocks;
    return rc;
}

// The report goes out as a single transaction, which is why its length is limited to one write
// chunk. It concerns no volume, so it goes to the default server without asking the finder.
int32_t Vd911ErrorLog(const void* data, uint32_t length) {
    if (data == nullptr || length == 0 || length > kVdWriteChunk) return kFsBadArgument;
    FsMessage m = Request(VD_911_ERROR_LOG_REQUEST, length);
    return VoveSendPackets(VoveDefaultRoute().fileService, m, static_cast<const uint8_t*>(data),
                           length);
}
