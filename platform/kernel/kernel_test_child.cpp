// Helper program of kernel_test: each mode ends the program in one way so the
// parent can read the code back through the exit channel.
//   return CODE       ReturnWithCode(CODE) without KernelMain
//   exit N            plain exit(N), no code written
//   abnormal          AbnormalExit()
//   signal            killed by SIGKILL
//   mismatch          writes 20004 to the channel, then exits with 7
//   frame CODE        KernelMain; a spawned process calls ReturnWithCode(CODE)
//                     after registering exit procedures that print their order
//   lastproc          KernelMain; the first process starts one more and both return
//   job               KernelMain; prints "ready" and waits to be ended by the job
//   breakaway         KernelMain; closes the job's descriptor, prints "ready", returns 5 later
//   report911 N       files N 911 reports
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/exitcode.h"
#include "platform/kernel/kernel.h"

namespace {

int32_t gCode = 0;

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void ExitA() {
    Say("exit order 1 a");
}
void ExitB() {
    Say("exit order 1 b");
}
void ExitC() {
    Say("exit order 2");
}
void ExitD() {
    Say("exit order 3");
}

void Finisher(intptr_t) {
    ReturnWithCode(gCode);
}

void FrameFirst(int, char**) {
    TvSetExitProc(ExitD, 3);
    TvSetExitProc(ExitA, 1);
    TvSetExitProc(ExitC, 2);
    TvSetExitProc(ExitB, 1);
    Spawn(Finisher, 0, "Finisher", 0, 0);
    for (;;)
        Dawdle(1000);
}

void ShortLived(intptr_t) {
    Dawdle(50);
}

void LastProcFirst(int, char**) {
    Spawn(ShortLived, 0, "ShortLived", 0, 0);
}

void JobFirst(int, char**) {
    Say("ready");
    for (;;)
        Dawdle(1000);
}

void BreakawayFirst(int, char**) {
    const char* fd = std::getenv("ZORLO_JOB_FD");
    if (fd != nullptr) close(std::atoi(fd));
    Say("ready");
    Dawdle(300);
    ReturnWithCode(5);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    const int32_t arg = argc > 2 ? static_cast<int32_t>(std::strtoll(argv[2], nullptr, 0)) : 0;
    if (mode == "return") ReturnWithCode(arg);
    if (mode == "exit") std::exit(arg);
    if (mode == "abnormal") AbnormalExit();
    if (mode == "signal") raise(SIGKILL);
    if (mode == "mismatch") {
        ExitChannelReport(20004);
        _exit(7);
    }
    if (mode == "frame") {
        gCode = arg;
        KernelMain(argc, argv, FrameFirst);
    }
    if (mode == "lastproc") KernelMain(argc, argv, LastProcFirst);
    if (mode == "job") KernelMain(argc, argv, JobFirst);
    if (mode == "breakaway") KernelMain(argc, argv, BreakawayFirst);
    if (mode == "report911") {
        for (int32_t i = 0; i < arg; ++i)
            NineOneOneFunc(2, "child report", -1000 - i, "childmod", i, "Jan  1 2024");
        return 0;
    }
    return 101;
}
