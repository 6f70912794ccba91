// vdslave: a stand-in for an outside slave file server, for tests and
// development. It serves one disk of its own and reports it to its master
// as a slave server does:
//
//   vdslave --data DIR --name NAME --master HOST [--disk NAME:NUMBER]
//           [--streamer | --tape TAPEFILE] [--interval MS] [--no-file-service]
//
// - Its own shared system area (ZORLO_RUNTIME_DIR), on ZORLO_HOST_ADDR with
//   the master's ZORLO_PORT_BASE. Its disk is DIR/<disk name> (default
//   Data:2), made by volprep on the first run and reused after, mounted and
//   online; the file service on port type 8 unless --no-file-service; the
//   pipe service on port type 9 (requests 1 and 2 reach its disk and its
//   streamer; the master is admitted as a host of ZORLO_REALM_HOSTS).
// - SA requests on port 7, from the master's host only: each is decoded
//   with the SA codec, run on its own slots (slot field 0-3; its disk is
//   slot 0) by the same SAProcess and handlers as the master's local
//   requests, and answered to its sender with the 16-byte header (the
//   sequence and the status): before the handler runs for a reply-first
//   function, after it otherwise. It prints "vdslave: SA request" with the
//   first 16 bytes and the length, and "vdslave: SA reply" with the 16
//   bytes it sends.
// - --tape: its second pod is a streamer whose tape is TAPEFILE (a new file
//   is a blank tape; the tape drive on a host file, hosttape.h). Whenever
//   the header copy of that slot changes, it tells the master with SVolInfo
//   (92) and waits for the answer (93) before the call that changed it goes
//   on, so that the master's copy is current when the request that changed
//   it is answered; once registered, it tells the master once.
// - Registration: S411_AUXINFO (201) to the master's directory port (type 3)
//   with its name and its pod-status, file-service, SA and pipe addresses,
//   every second until answered, and again whenever it resumes sending.
// - Every interval (default 5000 ms) one pod-status datagram from its port 6
//   to the master's port 6: a counter in bytes 2-9, its name, pod 1 its disk
//   as it stands, pod 2 its streamer as it stands (--tape) or a streamer
//   with a blank tape (--streamer), the other pods blank. It prints "vdslave: master answers" and "vdslave: no answer
//   from master" when that changes.
// - SIGUSR1 pauses or resumes sending, SIGUSR2 takes its disk offline or back
//   online, SIGTERM (and SIGINT) stop it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>

#include "diskserver/admin/backuphandlers.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sawire.h"
#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/hosttape.h"
#include "diskserver/store/podstatusmsg.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/s411/s411.h"
#include "platform/net/transport/endpoint.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kUsageExit = 2;
constexpr int32_t kFailExit = 1;
constexpr char kPodMiB[] = "64";
constexpr char16_t kRealm[] = u"Slave";
constexpr uint32_t kRegisterRetryMs = 1000;
constexpr uint32_t kSignalPollMs = 100;
constexpr int32_t kPriority = 32;
constexpr uint32_t kStack = 0x10000;
constexpr int32_t kStreamerSlot = 1;  // the second pod
constexpr int32_t kSaPriority = 35;
constexpr uint32_t kSaStack = 0x30000;

struct Options {
    std::string data;
    std::string name;
    std::string master;
    std::string disk = "Data";
    int number = 2;
    bool streamer = false;
    std::string tape;  // the streamer's tape file (--tape)
    uint32_t intervalMs = 5000;
    bool fileService = true;
};

Options opt;
TvNetAddr masterPodStatus;
TvNetAddr masterDirectory;
int podStatusEp = -1;
std::atomic<int> saEp{-1};  // the SA port, recorded by its listener

std::atomic<bool> paused{false};
std::atomic<bool> needRegistration{true};
std::atomic<uint64_t> lastSent{0};
std::atomic<uint64_t> lastAnswered{0};

// Counted by the stop-signal watch, acted on by "SignalProcess".
std::atomic<int> pauseSignals{0};
std::atomic<int> diskSignals{0};
std::atomic<bool> stopSignal{false};

void OnSignal(StopSignal sig) {
    if (sig == StopSignal::kUser1) ++pauseSignals;
    if (sig == StopSignal::kUser2) ++diskSignals;
    if (sig == StopSignal::kTerminate || sig == StopSignal::kInterrupt) stopSignal.store(true);
}

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: vdslave --data DIR --name NAME --master HOST [--disk NAME:NUMBER]\n"
                 "               [--streamer | --tape TAPEFILE] [--interval MS]\n"
                 "               [--no-file-service]\n");
}

bool ParseDisk(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    opt.disk = text.substr(0, colon);
    char* end = nullptr;
    const long n = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || n < 1 || n > 31) return false;
    opt.number = static_cast<int>(n);
    return true;
}

bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--data" && more) {
            opt.data = argv[++i];
        } else if (a == "--name" && more) {
            opt.name = argv[++i];
        } else if (a == "--master" && more) {
            opt.master = argv[++i];
        } else if (a == "--disk" && more) {
            if (!ParseDisk(argv[++i])) return false;
        } else if (a == "--interval" && more) {
            char* end = nullptr;
            const long ms = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || ms < 100 || ms > 600000) return false;
            opt.intervalMs = static_cast<uint32_t>(ms);
        } else if (a == "--streamer") {
            opt.streamer = true;
        } else if (a == "--tape" && more) {
            opt.tape = argv[++i];
            opt.streamer = true;
            if (opt.tape.empty()) return false;
        } else if (a == "--no-file-service") {
            opt.fileService = false;
        } else {
            return false;
        }
    }
    return !opt.data.empty() && !opt.name.empty() && opt.name.size() <= kServerNameUnits &&
           !opt.master.empty();
}

std::u16string Wide(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s)
        w.push_back(c);
    return w;
}

// The master's end point of a port type: its host, this node's port map.
bool MasterEndPoint(uint16_t portType, TvNetAddr* out) {
    TvNetAddr host;
    uint16_t port = 0;
    if (StrToTvNetAddr(opt.master.c_str(), &host) != 0 || TvPortOfType(portType, &port) != 0)
        return false;
    *out = TvNetAddrFromIPv4(TvNetAddrHost(host), port);
    return true;
}

// This server's address of a port type: the bound one, else the port map's
// (the file service's address without a file service).
TvNetAddr OwnAddress(uint16_t portType) {
    TvNetAddr a;
    TvNetAddrPrepare(&a);
    if (!FsGetMySvcAddr(portType, &a) || TvNetAddrHost(a) == 0) GetMySvcEndPoint(portType, &a);
    return a;
}

// A directory request to the master's directory port, answered within the
// directory client's bound: the answer's status or the client's.
int32_t AskMaster(uint16_t code, uint8_t* rec, size_t size, const KdatItem* items) {
    S411Msg request;
    request.code = code;
    request.dest.addr = masterDirectory;
    request.data = rec;
    request.dataSize = static_cast<uint32_t>(size);
    request.items = items;
    S411Msg reply;
    return S411RpcSendRequest(&request, &reply, kS411WantReply);
}

// S411_AUXINFO to the master's directory port: true once it answered.
bool Register() {
    uint8_t rec[kAuxInfoBytes] = {};
    RecPutName(rec, 0, kServerNameUnits, Wide(opt.name).c_str());
    const uint16_t order[kServerAddrCount] = {kPortPodStatus, kPortFileService, kPortSaReply,
                                               kPortPipe, kPortDirectory};
    for (size_t i = 0; i < kServerAddrCount; ++i)
        RecPutAddr(rec, 128 + i * kTvNetAddrBytes, OwnAddress(order[i]));
    const int32_t rc = AskMaster(kS411AuxInfo, rec, sizeof rec, AuxInfoItems);
    if (rc == kS411NoAnswer || rc <= kS411BadArg) return false;
    zoprintf("vdslave: registered with the master (status %d)\n", rc);
    return true;
}

// SVolInfo (92) to the master's directory port with the streamer's header
// copy; waits for the answer (93) within the directory client's bound.
void TellMaster(PodEntry* slot) {
    uint8_t rec[kSvolInfoBytes] = {};
    RecStore32(rec, 0, kStreamerSlot);
    RecPutName(rec, 4, kServerNameUnits, Wide(opt.name).c_str());
    TapeVolumeHeader h;
    {
        std::lock_guard<FastSem> g(podTableSem);
        h = slot->tape;
    }
    RecStore16(rec, 132, h.formatWord);
    RecStore16(rec, 134, h.type);
    RecStore32(rec, 136, h.time);
    RecStore16(rec, 140, h.sequence);
    RecPutName(rec, 142, kTapeNameUnits, h.name);
    const int32_t rc = AskMaster(kS411SVolInfo, rec, sizeof rec, SvolInfoItems);
    zotrace(1, "\nvdslave: tape header (type %u, sequence %u) told to the master (%d)", h.type,
            h.sequence, rc);
}

void RegisterProcess(intptr_t) {
    for (;;) {
        if (!paused.load() && needRegistration.load() && Register()) {
            needRegistration.store(false);
            if (!opt.tape.empty()) TellMaster(&podTable[kStreamerSlot]);
        }
        Dawdle(kRegisterRetryMs);
    }
}

// Pod 1: the disk as it stands.
PodStatusPod DiskPod() {
    PodStatusPod pod;
    pod.present = true;
    // The slot lock under its own "pod Free Sem", which is taken alone.
    pod.lockWord = static_cast<uint32_t>(PodBusyWord(podTable[0]));
    std::lock_guard<FastSem> g(podTableSem);
    const PodEntry& e = podTable[0];
    const VolumeRecord& vol = e.volume;
    pod.slotIndex = 0;
    pod.kind = static_cast<uint8_t>(e.kind.load());
    pod.status = e.status;
    pod.blocks = vol.header.blocks;
    pod.blocksPerTrack = vol.header.blocksPerTrack;
    pod.blocksInUse = vol.blocksInUse.load();
    pod.descriptors = vol.dcb.descriptors;
    pod.rootFid = vol.dcb.rootFid;
    pod.descriptorsInUse = vol.descriptorsInUse.load();
    pod.diskState = static_cast<uint32_t>(vol.diskState.load());
    pod.sectorSize = vol.header.sectorSize;
    pod.regSize = vol.header.regSize;
    pod.volumeNumber = static_cast<uint16_t>(vol.header.volumeNumber);
    for (size_t i = 0; i < kVolumeNameUnits; ++i)
        pod.volumeName[i] = vol.header.name[i];
    pod.driveLetter = vol.driveLetter;
    return pod;
}

// Pod 2 with a tape: the streamer as it stands.
PodStatusPod StreamerPod() {
    PodStatusPod pod;
    pod.present = true;
    pod.lockWord = static_cast<uint32_t>(PodBusyWord(podTable[kStreamerSlot]));
    std::lock_guard<FastSem> g(podTableSem);
    const PodEntry& e = podTable[kStreamerSlot];
    pod.slotIndex = kStreamerSlot;
    pod.kind = static_cast<uint8_t>(e.kind.load());
    pod.status = e.status;
    pod.tapeType = e.tape.type;
    pod.followingWord = static_cast<uint16_t>(e.tape.time);  // the word after the type
    pod.tapeTime = e.tape.time;
    MStrCpy(pod.tapeName, e.tape.name);
    return pod;
}

PodStatusMsg Report(uint64_t counter) {
    PodStatusMsg msg;
    msg.type = kPodStatusType;
    PutBe32(msg.returned, 0, static_cast<uint32_t>(counter >> 32));
    PutBe32(msg.returned, 4, static_cast<uint32_t>(counter));
    MStrCpy(msg.name, Wide(opt.name).c_str());
    msg.pods[0] = DiskPod();
    for (size_t i = 1; i < kPodsPerServer; ++i) {
        PodStatusPod& pod = msg.pods[i];
        pod.present = true;
        pod.slotIndex = static_cast<uint16_t>(i);
        pod.kind = kSlotBlank;
        pod.lockWord = 0xFFFFFFFFu;
    }
    if (!opt.tape.empty()) {
        msg.pods[kStreamerSlot] = StreamerPod();
    } else if (opt.streamer) {
        msg.pods[kStreamerSlot].kind = kSlotStreamer;
        msg.pods[kStreamerSlot].tapeType = kTapeBlank;
    }
    return msg;
}

void ReportProcess(intptr_t) {
    int answering = -1;  // not known yet
    for (uint64_t counter = 1;; ++counter) {
        if (lastSent.load() != 0) {
            const int now = lastAnswered.load() == lastSent.load() ? 1 : 0;
            if (now != answering)
                zoprintf(now ? "vdslave: master answers\n" : "vdslave: no answer from master\n");
            answering = now;
        }
        if (!paused.load()) {
            uint8_t buf[kPodStatusMsgBytes];
            const size_t n = PodStatusMsgEncode(Report(counter), buf, sizeof buf);
            lastSent.store(counter);
            FsSndUData(podStatusEp, &masterPodStatus, buf, static_cast<uint32_t>(n));
        } else {
            lastSent.store(0);
            answering = -1;
        }
        Dawdle(opt.intervalMs);
    }
}

// Port 6: the master's answers, the counter back in bytes 2-9.
void AnswerListener(intptr_t endPoint) {
    uint8_t buf[kMaxDatagram];
    for (;;) {
        TvNetAddr sender;
        TvNetAddrPrepare(&sender);
        uint32_t length = 0;
        if (FsRcvUData(static_cast<int>(endPoint), buf, &sender, &length) != 0) continue;
        if (length < kPodStatusReplyBytes || CmpTvNetAddrsHost(&sender, &masterPodStatus) == 0)
            continue;
        lastAnswered.store(uint64_t{GetBe32(buf, 2)} << 32 | GetBe32(buf, 6));
    }
}

// "04 00 00 00 ..." of `n` bytes.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", p[i]);
        s += b;
    }
    return s;
}

// The reply of a request: its 16-byte header back to where it came from.
int32_t SaReply(SARequest* block) {
    uint8_t header[kSaHeaderBytes];
    SARequestEncode(*block, false, header);
    zoprintf("vdslave: SA reply %s\n", Hex(header, sizeof header).c_str());
    FsSndUData(saEp.load(), &block->sender, header, sizeof header);
    TvFree(block);
    return 0;
}

void SaProcess(intptr_t block) {
    SAProcessRequest(reinterpret_cast<SARequest*>(block), SaReply);
}

// Port 7: the master's SA requests, each run on a process of its own.
void SaListener(intptr_t endPoint) {
    const int ep = static_cast<int>(endPoint);
    saEp.store(ep);
    uint8_t buf[kMaxDatagram];
    for (;;) {
        TvNetAddr sender;
        TvNetAddrPrepare(&sender);
        uint32_t length = 0;
        if (FsRcvUData(ep, buf, &sender, &length) != 0) continue;
        SARequest request;
        char from[kTvNetAddrStrBytes];
        if (CmpTvNetAddrsHost(&sender, &masterPodStatus) == 0 ||
            !SARequestDecode(buf, length, &request) || request.type != kSaRequestType) {
            zotrace(1, "\nvdslave: %u bytes on the SA port from %s dropped", length,
                    TvNetAddrToStr(&sender, from, sizeof from));
            continue;
        }
        zoprintf("vdslave: SA request %s (%u bytes)\n", Hex(buf, kSaHeaderBytes).c_str(), length);
        void* mem = Alloc(sizeof(SARequest));
        if (mem == nullptr) continue;
        auto* block = new (mem) SARequest(request);
        block->sender = sender;
        if (Spawn(SaProcess, reinterpret_cast<intptr_t>(block), "SAProcess", kSaPriority,
                  kSaStack) == 0)
            TvFree(block);
    }
}

fsinteg::FileServerParts* parts = nullptr;

void SignalProcess(intptr_t) {
    int pauses = 0, disks = 0;
    while (!stopSignal.load()) {
        Dawdle(kSignalPollMs);
        for (; pauses != pauseSignals.load(); ++pauses) {
            const bool now = !paused.load();
            paused.store(now);
            if (!now) needRegistration.store(true);
            zoprintf(now ? "vdslave: paused\n" : "vdslave: resumed\n");
        }
        for (; disks != diskSignals.load(); ++disks) {
            PodEntry& disk = podTable[0];
            const bool online = disk.volume.diskState.load() == kDiskOnline;
            const int32_t rc = online ? DiskOffline(disk) : DiskOnline(disk);
            zoprintf("vdslave: disk %s (%d)\n", online ? "offline" : "online", rc);
        }
    }
    zoprintf("vdslave: stopping\n");
    parts->Stop();
    ReturnWithCode(0);
}

void OpenPort(uint16_t portType, KProcEntry listener, int* ep = nullptr) {
    const int e = FsCreateSvcPort(portType, listener);
    if (e < 0) {
        std::fprintf(stderr, "vdslave: port type %u not opened\n", portType);
        ReturnWithCode(kFailExit);
    }
    if (ep != nullptr) *ep = e;
}

void SlaveMain(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        ReturnWithCode(0);
    }
    if (!ParseOptions(argc, argv)) {
        Usage(stderr);
        ReturnWithCode(kUsageExit);
    }
    for (StopSignal sig : {StopSignal::kUser1, StopSignal::kUser2, StopSignal::kTerminate,
                           StopSignal::kInterrupt})
        StopSignalCatch(sig, OnSignal);
    std::error_code ec;
    opt.data = fs::absolute(opt.data, ec).lexically_normal().string();
    while (opt.data.size() > 1 && opt.data.back() == '/')
        opt.data.pop_back();
    if (!MasterEndPoint(kPortPodStatus, &masterPodStatus) ||
        !MasterEndPoint(kPortDirectory, &masterDirectory)) {
        std::fprintf(stderr, "vdslave: bad master host or port base\n");
        ReturnWithCode(kUsageExit);
    }

    // The disk, made once and then reused.
    const std::string pod = opt.data + "/" + opt.disk;
    fs::create_directories(opt.data, ec);
    if (!fs::exists(fs::path(pod) / "ZORLO_FS", ec)) {
        std::string error;
        if (!fsinteg::RunVolprep(fsinteg::ProgramDir(),
                                 {opt.data + "/", kPodMiB, opt.disk, std::to_string(opt.number)},
                                 &error)) {
            std::fprintf(stderr, "vdslave: %s\n", error.c_str());
            ReturnWithCode(kFailExit);
        }
    }
    static fsinteg::FileServerParts server;
    parts = &server;
    if (!server.OpenSystemArea(kRealm) || !server.StartStore(pod) ||
        (opt.fileService && !server.StartFileService())) {
        std::fprintf(stderr, "vdslave: %s\n", server.error().c_str());
        ReturnWithCode(kFailExit);
    }
    if (podTable[0].volume.diskState.load() != kDiskOnline) {
        std::fprintf(stderr, "vdslave: the disk %s did not come online\n", pod.c_str());
        ReturnWithCode(kFailExit);
    }
    if (!opt.tape.empty()) {
        HostTapeInstall();
        if (HostTapeLoad(&podTable[kStreamerSlot], opt.tape) != 0) {
            std::fprintf(stderr, "vdslave: the tape file %s cannot be opened\n", opt.tape.c_str());
            ReturnWithCode(kFailExit);
        }
        HostTapeSetWatch(TellMaster);
    }
    SetPtrSDTvNetAddrTbl(GetPtrSDTvNetAddrTbl());
    OpenPort(kPortPodStatus, AnswerListener, &podStatusEp);
    OpenPort(kPortSaReply, SaListener);
    PipeSetStreamerHooks(&SABackupPipeHooks());
    if (PipeServiceInit() != 0) {
        std::fprintf(stderr, "vdslave: the pipe service could not be started\n");
        ReturnWithCode(kFailExit);
    }

    char file[kTvNetAddrStrBytes];
    const TvNetAddr fileAddr = OwnAddress(kPortFileService);
    zoprintf("vdslave: %s serves %s (volume %d) at %s%s\n", opt.name.c_str(), opt.disk.c_str(),
             opt.number, TvNetAddrToStr(&fileAddr, file, sizeof file),
             opt.fileService ? "" : " (no file service)");
    Spawn(SignalProcess, 0, "SignalWatch", kPriority, kStack);
    Spawn(RegisterProcess, 0, "SlaveRegister", kPriority, kStack);
    Spawn(ReportProcess, 0, "SlaveReport", kPriority, kStack);
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, SlaveMain);
}
