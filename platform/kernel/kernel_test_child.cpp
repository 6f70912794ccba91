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
//   stoppable FILE    KernelMain; the stop signals end it through its exit
//                     procedure, which appends "exit procedure ran" to FILE:
//                     SIGTERM with 20003, SIGUSR1 with 20004; appends "ready"
//                     once they are caught, then waits
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/exitcode.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"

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

const char* gNoteFile = "";

void Note(const char* line) {
    if (FILE* f = std::fopen(gNoteFile, "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

void SayExitProcedure() {
    Note("exit procedure ran");
}

void EndBySignal(StopSignal sig) {
    int32_t code = 0;
    for (const int32_t c : {20003, 20004}) {
        StopSignal s;
        if (StopSignalForExitCode(c, &s) && s == sig) code = c;
    }
    ReturnWithCode(code);
}

void StoppableFirst(int, char**) {
    TvSetExitProc(SayExitProcedure, 1);
    StopSignalCatch(StopSignal::kTerminate, EndBySignal);
    StopSignalCatch(StopSignal::kUser1, EndBySignal);
    Note("ready");
    for (;;)
        Dawdle(1000);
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
    if (mode == "stoppable" && argc > 2) {
        gNoteFile = argv[2];
        KernelMain(argc, argv, StoppableFirst);
    }
    if (mode == "report911") {
        for (int32_t i = 0; i < arg; ++i)
            NineOneOneFunc(2, "child report", -1000 - i, "childmod", i, "Jan  1 2024");
        return 0;
    }
    return 101;
}
