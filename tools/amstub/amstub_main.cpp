// amstub: the stand-in asset manager of this build, on the console agent.
// Core starts it as the asset manager (service type 0xD006) of a node whose
// local.cfg has an [AM] section with EXE = amstub ("vdnode --am" writes
// one).
//
// It registers the service "Asset Manager", task 0, with the node's console
// agent, and the directory name "Asset Manager" at this host (the node's
// Core registers that name only once it has found a directory service), and
// then serves the asset-manager console:
// - list requests (array images, platform/net/am/amconn.h) from
//   $ZORLO_REALM_DIR/asset-manager.cfg, read afresh for every request with
//   the parser and the rules of Core's asset-manager calls (amclient.h): list
//   and find jobs get their matching items, every change (add, update,
//   delete, status, config update, quit) 0 and no items; the file is never
//   changed, so nothing the console changes is kept;
// - SA-tool requests (amsa.h): 22 gets 23 with the file's vendors, 26 and 74
//   get 75, 78 gets 79 with the file id of the "uprevlog" path on the node's
//   file service; any other type, an unmapped log, gets the error reply 21;
// - an "answer TYPE JOB CODE" line makes that request's answer CODE (for an
//   SA-tool type the error reply 21 with it); a bad line in the file makes
//   every answer 1012.
// Every request, decoded (type, job, each field by name), is one line of
// $ZORLO_REALM_DIR/asset-manager.requests, and so is every release of an
// access ("release connID=N") and every broken one ("hangup connID=N").
// It ignores SIGINT and ends with 0 on SIGTERM and SIGHUP.
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/addr/s411realm.h"
#include "platform/net/am/amconn.h"
#include "platform/net/am/amsa.h"
#include "platform/net/am/amstandin.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vove.h"
#include "tools/amstub/amstubreplies.h"

namespace {

constexpr char kRequestsFile[] = "asset-manager.requests";
constexpr uint32_t kRegisterRetryMs = 500;
constexpr uint32_t kDirectoryKind = 32;

CASession gSession;
std::map<int32_t, AmImageInput> gImages;  // list requests being received, by connection

void Record(const std::string& line) {
    static std::mutex m;
    std::lock_guard<std::mutex> hold(m);
    std::ofstream out(S411RealmDir() + "/" + kRequestsFile, std::ios::app | std::ios::binary);
    out << line << "\n";
}

int32_t MapPath(const std::string& path) {
    uint32_t root = 0;
    if (CoreGetSysRootFileId(&root) != kCoreOk || root == 0) return kFsNotFound;
    return VdMMapName(root, path.c_str());
}

void OnStop(StopSignal) {
    S411ResetRegistration();
    ReturnWithCode(0);
}

void ServeList(const CAMsg& m) {
    AmImageInput& input = gImages[m.connID];
    const int32_t fed = AmImageFeed(&input, m.data, m.dataLen);
    if (fed == kAmImageBad) {
        Record("bad request image connID=" + std::to_string(m.connID));
        return;
    }
    if (fed == kAmImageMore) return;
    AmArray* request = nullptr;
    int32_t code = 0;
    const int32_t rc = AmArrayImageDecode(input.bytes.data(), input.bytes.size(), &request, &code);
    gImages.erase(m.connID);
    if (rc != kAmOk) return;
    Record(AmStubDescribeList(request));
    const AmStubReply reply = AmStubListReply(AmStandInRead(), request);
    AmArrayFree(request);
    if (reply.array == nullptr) return;
    gSession.connID = m.connID;
    AmCaSendImage(&gSession, reply.array, reply.code);
    AmArrayFree(reply.array);
}

void ServeSa(const CAMsg& m) {
    Record(AmStubDescribeSa(m.code, m.data, m.dataLen));
    const AmStubSaReply reply = AmStubSaAnswer(AmStandInRead(), m.code, m.data, m.dataLen, MapPath);
    gSession.connID = m.connID;
    CASendMsg(&gSession, kAmSaControl, 0, kCaSendMsg, reply.type, reply.data.data(),
              static_cast<uint32_t>(reply.data.size()));
}

void Serve() {
    for (;;) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        if (CARecvMsg(&gSession, &code, &m, &length, 2, 0) != kCaOk) {
            Dawdle(kRegisterRetryMs);
            continue;
        }
        if (CAIsNotice(*m)) {
            if (m->control == kCaCtrlReleaseNotice) {
                Record("release connID=" + std::to_string(m->connID));
            } else if (m->control == kCaCtrlHangUpNotice) {
                Record("hangup connID=" + std::to_string(m->connID));
            }
            gImages.erase(m->connID);
        } else if (m->control == kAmSaControl) {
            ServeSa(*m);
        } else if (m->code == kAmMimoMsgCode) {
            ServeList(*m);
        }
        CARecvMsgDone(m);
    }
}

void StubMain(int, char**) {
    StopSignalIgnore(StopSignal::kInterrupt);
    StopSignalCatch(StopSignal::kTerminate, OnStop);
    StopSignalCatch(StopSignal::kHangUp, OnStop);
    if (CoreInit() != kCoreOk) {
        std::fprintf(stderr, "amstub: the node's system area cannot be attached\n");
        ReturnWithCode(1);
    }
    VdUserInitialize();
    int32_t rc = CARegisterSvcTask(&gSession, kAmServiceName, kAmServiceTask, 255);
    while (rc == kCaNotReady) {
        Dawdle(kRegisterRetryMs);
        rc = CARegisterSvcTask(&gSession, kAmServiceName, kAmServiceTask, 255);
    }
    if (rc != kCaOk) {
        std::fprintf(stderr, "amstub: the console agent refused the registration (%d)\n", rc);
        ReturnWithCode(1);
    }
    TvNetAddr here;
    GetTvNetAddrLocal(&here);
    uint32_t handle = 0;
    if (const int32_t named = S411RegisterService(&handle, kAmServiceName, 0, &here,
                                                  kDirectoryKind, 0, 0);
        named != kS411Ok && named != kS411NameRegistered) {
        std::fprintf(stderr, "amstub: the directory refused the name \"Asset Manager\" (%d)\n",
                     named);
        ReturnWithCode(1);
    }
    zoprintf("amstub: serving as the Asset Manager as process %u\n", GetProcPid());
    Serve();
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, StubMain);
}
