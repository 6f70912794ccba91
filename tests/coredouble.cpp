// core_double: a test double of Core for the launcher's tests, installed as
// "core" in a test's installation bin folder. Each run appends one record to
// the file ZORLO_TEST_CORE_RECORD:
//   run <n>
//   pid <pid>
//   ppid <parent pid>
//   cwd <current folder>
//   list <yes|no>         whether <ZORLO_DIR>/UPDATE/UPDLIST exists at its start
//   argv0 <text>          the program name it was given
//   arg <text>            one line per argument after the program name
//   env <NAME>=<value>    one line per variable
//   end
// and then does what ZORLO_TEST_CORE_PLAN says for run n: a comma list, one
// entry per run (the last one holds for later runs; default
// "notice+wait"), each entry steps joined by '+':
//   notice    send Core's "ZorloServicesStarted" notice
//   list      copy the file ZORLO_TEST_CORE_LIST to <ZORLO_DIR>/UPDATE/UPDLIST
//   wait      wait until asked to end: SIGTERM, SIGHUP or SIGINT end it with
//             20003, SIGUSR1 with 20004 (Core's own exit requests); the line
//             "signal <code> <pid>" is appended to the record then
//   hold      wait for SIGUSR2, then go on with the next step (so that a
//             test decides when an "exit=N" after the notice comes)
//   say=TEXT  write TEXT to standard output without a line feed, as Core's
//             messages end
//   exit=N    end at once with the full code N (decimal or 0x hex)
// Like Core it runs on KernelMain and joins the node's job by name when it was
// not started into it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/job.h"
#include "platform/host/windowmsg.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"

extern char** environ;

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

std::string Setting(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// The number of runs recorded before this one.
int RunsBefore(const std::string& record) {
    std::ifstream in(record);
    std::string line;
    int runs = 0;
    while (std::getline(in, line)) {
        if (line.rfind("run ", 0) == 0) ++runs;
    }
    return runs;
}

void Append(const std::string& record, const std::string& text) {
    const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = write(fd, text.data(), text.size());  // one record, one write
    close(fd);
}

void Record(const std::string& record, int run, int argc, char** argv) {
    std::string text = "run " + std::to_string(run) + "\npid " + std::to_string(getpid()) +
                       "\nppid " + std::to_string(getppid()) + "\n";
    std::error_code ec;
    text += "cwd " + std::filesystem::current_path(ec).string() + "\n";
    text += std::string("list ") +
            (std::filesystem::exists(Setting("ZORLO_DIR") + "/UPDATE/UPDLIST", ec) ? "yes" : "no") +
            "\n";
    text += std::string("argv0 ") + argv[0] + "\n";
    for (int i = 1; i < argc; ++i)
        text += std::string("arg ") + argv[i] + "\n";
    for (char** e = environ; *e != nullptr; ++e)
        text += std::string("env ") + *e + "\n";
    text += "end\n";
    Append(record, text);
}

void EndWith(int32_t code) {
    Append(Setting("ZORLO_TEST_CORE_RECORD"),
           "signal " + std::to_string(code) + " " + std::to_string(getpid()) + "\n");
    ReturnWithCode(code);
}

void Stop(StopSignal) {
    EndWith(20003);
}

void Restart(StopSignal) {
    EndWith(20004);
}

std::atomic<bool> released{false};
void Release(StopSignal) {
    released.store(true);
}

void DoubleMain(int argc, char** argv) {
    StopSignalCatch(StopSignal::kTerminate, Stop);
    StopSignalCatch(StopSignal::kHangUp, Stop);
    StopSignalCatch(StopSignal::kInterrupt, Stop);
    StopSignalCatch(StopSignal::kUser1, Restart);
    StopSignalCatch(StopSignal::kUser2, Release);
    if (Setting("ZORLO_JOB_FD").empty() && JobCreateOrOpen(kZorloJobName, nullptr) == 0) {
        JobAssignSelf();
    }
    const std::string record = Setting("ZORLO_TEST_CORE_RECORD");
    const int run = RunsBefore(record) + 1;
    Record(record, run, argc, argv);

    std::vector<std::string> plan = Split(Setting("ZORLO_TEST_CORE_PLAN"), ',');
    const std::string entry =
        plan.empty() ? "notice+wait" : plan[std::min<size_t>(run, plan.size()) - 1];
    for (const std::string& step : Split(entry, '+')) {
        if (step == "notice") {
            HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0);
        } else if (step == "list") {
            std::error_code ec;
            std::filesystem::copy_file(Setting("ZORLO_TEST_CORE_LIST"),
                                       Setting("ZORLO_DIR") + "/UPDATE/UPDLIST",
                                       std::filesystem::copy_options::overwrite_existing, ec);
        } else if (step.rfind("say=", 0) == 0) {
            std::fputs(step.c_str() + 4, stdout);
            std::fflush(stdout);
        } else if (step == "hold") {
            while (!released.load())
                Dawdle(20);
        } else if (step == "wait") {
            for (;;)
                Dawdle(3600 * 1000);
        } else if (step.rfind("exit=", 0) == 0) {
            ReturnWithCode(static_cast<int32_t>(std::strtoul(step.c_str() + 5, nullptr, 0)));
        }
    }
    ReturnWithCode(0);
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, DoubleMain);
}
