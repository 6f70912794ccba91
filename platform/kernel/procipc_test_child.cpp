// Helper program of procipc_test: the other side of each cross-program case.
//   mbox-echo NAME REPLY   create mailbox NAME, answer its first message with "echo:" + it into
//   REPLY mbox-hold NAME         create mailbox NAME and wait to be killed sem-take NAME locate
//   semaphore NAME and take one count sem-create NAME        create semaphore NAME and wait to be
//   killed shm-add NAME locate shared memory NAME, add 1 to each of its bytes and say its
//   length
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/procipc.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int MboxEcho(const char* name, const char* reply) {
    ProcMboxId box = 0;
    if (CreateProcMbox(name, &box) != kKernOk) return 1;
    Say("ready");
    void* msg = nullptr;
    uint32_t bytes = 0;
    if (GetProcMsg(box, 10000, &msg, &bytes) != kKernOk) return 2;
    std::string text = "echo:" + std::string(static_cast<const char*>(msg), bytes);
    ReleaseMsgProcBuffer(box, msg);
    ProcMboxId back = 0;
    if (LocateProcMbox(reply, &back) != kKernOk) return 3;
    return PutProcMsg(back, text.data(), static_cast<uint32_t>(text.size()), 0) == kKernOk ? 0 : 4;
}

int HoldUntilKilled(int32_t rc) {
    Say(std::to_string(rc));
    if (rc == kKernOk) sleep(30);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string cmd = argv[1];
    if (cmd == "mbox-echo" && argc == 4) return MboxEcho(argv[2], argv[3]);
    if (cmd == "mbox-hold") {
        ProcMboxId box = 0;
        return HoldUntilKilled(CreateProcMbox(argv[2], &box));
    }
    if (cmd == "sem-create") {
        ProcSemId sem = 0;
        return HoldUntilKilled(CreateProcSem(argv[2], 0, &sem));
    }
    if (cmd == "sem-take") {
        ProcSemId sem = 0;
        if (LocateProcSem(argv[2], &sem) != kKernOk) {
            Say("missing");
            return 1;
        }
        Say("located");
        Say(PProcSemTimer(sem, 10000) == kKernOk ? "taken" : "timeout");
        return 0;
    }
    if (cmd == "shm-add") {
        ShmId shm = 0;
        uint8_t* base = nullptr;
        uint32_t bytes = 0;
        if (LocateShm(argv[2], &shm, &base, &bytes) != kKernOk) {
            Say("missing");
            return 1;
        }
        for (uint32_t i = 0; i < bytes; ++i)
            ++base[i];
        Say(std::to_string(bytes));
        return FreeShm(shm) == kKernOk ? 0 : 2;
    }
    return 100;
}
