// Helper program of the node tests: the other program of each cross-program case.
//   attach-read ID        CoreInit, print entry ID's name and the admin user id, set root file id
//   0x1234 lock-die              CoreInit, take the area's lock and end holding it create-shm
//   CoreCreateShm, print its result, hold the area until killed event-wait NAME       create or
//   open event NAME, print "created=<0|1>", wait for it event-set-hold NAME   create event NAME,
//   set it, print "set", wait to be killed exit CODE             end with the full 32-bit CODE
//   through the exit channel env FILE              write the environment to FILE, one variable a
//   line job-create-spawn      create the node's job, spawn "job-member", print its pid, hold until
//   killed job-member            watch the job and wait to be killed by its end
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/event.h"
#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/children.h"
#include "platform/net/sysarea/svctable.h"

extern char** environ;

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Ascii(const char16_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && s[i] != u'\0'; ++i)
        out += static_cast<char>(s[i]);
    return out;
}

int AttachRead(uint32_t id) {
    if (CoreInit() != kCoreOk) {
        Say("no area");
        return 1;
    }
    SvcEntry entry;
    uint32_t adminId = 0;
    if (CoreGetSvcEntryById(id, &entry, nullptr, 3000, 1) != kCoreOk ||
        CoreGetSysAdminUserId(&adminId) != kCoreOk) {
        Say("no entry");
        return 2;
    }
    Say(Ascii(entry.name, kSvcNameChars) + " " + std::to_string(adminId));
    return CoreSetSysRootFileId(0x1234) == kCoreOk ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string cmd = argv[1];
    if (cmd == "attach-read" && argc == 3) return AttachRead(std::strtoul(argv[2], nullptr, 10));
    if (cmd == "lock-die") {
        if (CoreInit() != kCoreOk || PCsdSem(-1) != kCoreOk) return 1;
        Say("locked");
        _exit(0);
    }
    if (cmd == "create-shm") {
        const int32_t rc = CoreCreateShm(nullptr);
        Say(std::to_string(rc));
        if (rc == kCoreOk) sleep(30);
        return 0;
    }
    if (cmd == "event-wait" && argc == 3) {
        NamedEvent ev;
        if (ev.Create(argv[2], false) != kKernOk) return 1;
        Say(std::string("created=") + (ev.created() ? "1" : "0"));
        Say(ev.Wait(10000) == kKernOk ? "set" : "timeout");
        return 0;
    }
    if (cmd == "event-set-hold" && argc == 3) {
        NamedEvent ev;
        if (ev.Create(argv[2], false) != kKernOk || ev.Set() != kKernOk) return 1;
        Say("set");
        sleep(30);
        return 0;
    }
    if (cmd == "exit" && argc == 3)
        ReturnWithCode(static_cast<int32_t>(std::strtoul(argv[2], nullptr, 0)));
    if (cmd == "env" && argc == 3) {
        FILE* out = std::fopen(argv[2], "w");
        if (out == nullptr) return 1;
        for (char** e = environ; *e != nullptr; ++e)
            std::fprintf(out, "%s\n", *e);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    if (cmd == "job-create-spawn") {
        bool created = false;
        if (JobCreateOrOpen(kZorloJobName, &created) != kKernOk || !created) return 1;
        uint32_t pid = 0;
        if (CoreSpawnProc(argv[0], "job-member", kSpawnPlain, nullptr, 0, &pid, nullptr, nullptr) !=
            0) {
            return 2;
        }
        Say(std::to_string(pid));
        sleep(30);
        return 0;
    }
    if (cmd == "ignore-term" && argc == 3) {  // a child that does not let SIGTERM stop it
        signal(SIGTERM, SIG_IGN);
        if (FILE* mark = std::fopen(argv[2], "w"); mark != nullptr) std::fclose(mark);
        sleep(30);
        return 0;
    }
    if (cmd == "job-member") {
        KernelWatchJob();
        sleep(30);
        return 0;
    }
    return 100;
}
