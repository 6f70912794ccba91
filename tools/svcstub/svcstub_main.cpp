// svcstub: a service of the node for tests and for the services this build
// does not carry (Qelstart, the file-service console). Core starts it as it
// starts any service ("<id> <memory> [s0 s1 s2 s3]", or Core's own argument
// text for Qelstart).
//
// Each start appends one line to <installation folder>/svcstub-<id>.txt (id 0
// when the first argument is no number):
//   pid=<pid>\targs=<arguments joined by blanks>\tjob=<1 when it holds the
//   node's job, else 0>\tinstance=<ZORLO_KVQ_INSTANCE or <unset>>\t
//   temp=<ZORLO_TEMP or <unset>>\ttz=<TZ or <unset>>\tmark=<ZORLO_SVCSTUB_MARK or
//   <unset>> (a setting of the test that shows the rest of the environment)
// Then it does what its behaviour says: the first parameter after the id and
// the memory value when it starts with a behaviour word, else the setting
// ZORLO_SVCSTUB_<id>, else "wait". A behaviour is a comma-separated list, one
// item per start (the last repeats for later starts, counted by the lines of
// its record file):
//   wait          run until stopped
//   exit=<code>   end at once with the 32-bit code (decimal or 0x hex)
//   kill          kill itself (SIGKILL)
// It ignores SIGINT and ends with 0 on SIGTERM and SIGHUP, as services do.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr uint32_t kWaitMs = 60000;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "<unset>";
}

bool IsNumber(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    std::strtoul(text, &end, 0);
    return *end == '\0';
}

bool IsBehaviour(const std::string& text) {
    for (const char* word : {"wait", "exit=", "kill"}) {
        if (text.rfind(word, 0) == 0) return true;
    }
    return false;
}

std::string RecordPath(uint32_t id) {
    return GetTvPath() + "/svcstub-" + std::to_string(id) + ".txt";
}

// The number of starts recorded so far.
size_t Starts(const std::string& path) {
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

void Record(const std::string& path, int argc, char** argv) {
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) args += ' ';
        args += argv[i];
    }
    std::ofstream out(path, std::ios::app);
    out << "pid=" << GetProcPid() << "\targs=" << args
        << "\tjob=" << (std::getenv("ZORLO_JOB_FD") != nullptr ? 1 : 0)
        << "\tinstance=" << Env("ZORLO_KVQ_INSTANCE") << "\ttemp=" << Env("ZORLO_TEMP")
        << "\ttz=" << Env("TZ") << "\tmark=" << Env("ZORLO_SVCSTUB_MARK") << "\n";
}

// The item of `behaviour` for start number `start` (1, 2, ...).
std::string ItemFor(const std::string& behaviour, size_t start) {
    std::vector<std::string> items;
    size_t from = 0;
    for (size_t comma; (comma = behaviour.find(',', from)) != std::string::npos; from = comma + 1)
        items.push_back(behaviour.substr(from, comma - from));
    items.push_back(behaviour.substr(from));
    return items[start <= items.size() ? start - 1 : items.size() - 1];
}

void OnStop(StopSignal) {
    ReturnWithCode(0);
}

// Says on the console which service it plays.
void Announce(uint32_t id) {
    SvcInfo info;
    SvcEntry entry;
    if (id == 0 || CoreInit() != kCoreOk || CoreGetSvcInfoById(id, &info, &entry, 3000) != 0) {
        zoprintf("svcstub: started as process %u\n", GetProcPid());
        return;
    }
    std::string name;
    for (char16_t c : entry.name) {
        if (c == 0) break;
        name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    if (entry.type == kSvcTypeConsoleAgent) {
        zoprintf("svcstub: standing in for the Console Agent as process %u\n", GetProcPid());
    } else {
        zoprintf("svcstub: service %u \"%s\" started as process %u\n", id, name.c_str(),
                 GetProcPid());
    }
}

void StubMain(int argc, char** argv) {
    StopSignalIgnore(StopSignal::kInterrupt);
    StopSignalCatch(StopSignal::kTerminate, OnStop);
    StopSignalCatch(StopSignal::kHangUp, OnStop);
    const uint32_t id =
        argc > 1 && IsNumber(argv[1]) ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 0;
    const std::string path = RecordPath(id);
    const size_t start = Starts(path) + 1;
    Record(path, argc, argv);
    std::string behaviour = "wait";
    if (id != 0 && argc > 3 && IsBehaviour(argv[3])) {
        behaviour = argv[3];
    } else if (const char* set = std::getenv(("ZORLO_SVCSTUB_" + std::to_string(id)).c_str());
               set != nullptr && IsBehaviour(set)) {
        behaviour = set;
    }
    Announce(id);
    const std::string item = ItemFor(behaviour, start);
    if (item.rfind("exit=", 0) == 0) {
        ReturnWithCode(static_cast<int32_t>(std::strtoul(item.c_str() + 5, nullptr, 0)));
    }
    if (item == "kill") std::raise(SIGKILL);
    for (;;)
        Dawdle(kWaitMs);
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, StubMain);
}
