#include <cstdio>
#include <string>

#include "core/amconsole/amconsole.h"
#include "core/amconsole/aminput.h"
#include "core/amconsole/amio.h"
#include "core/amconsole/amreplies.h"
#include "core/amconsole/amrequests.h"
#include "core/amconsole/amsatool.h"
#include "core/amconsole/amtext.h"
#include "core/amconsole/amvdtool.h"
#include "core/coreutil.h"
#include "platform/host/hostpath.h"
#include "platform/kernel/paths.h"
#include "platform/net/am/amrecords.h"
#include "platform/net/sysarea/corenames.h"
#include "platform/net/sysarea/corestatus.h"

namespace {

constexpr int32_t kFirstSaType = 21;
constexpr int32_t kLastSaType = 90;

AmConsoleState gState;

// One command of a data type 1 to 20: its request, its transaction and its
// reply.
void ListCommand(int32_t type, int32_t job) {
    AmConsoleState& s = AmConsole();
    const AmInputHandler input = kAmDataTypes[type].input;
    if (input == nullptr) {
        AmOut("Input handler for data type <%s> is not defined.\n",
              AmWordName(kAmDataTypeWords, type));
        return;
    }
    AmArray* request = nullptr;
    int32_t requestJob = 0;
    input(job, &request, &requestJob);
    // A command whose input ended before it was complete is not sent.
    if (requestJob != 0 && !s.inputEnded) {
        AmArray* reply = nullptr;
        const int32_t result = AmCaMIMOTransaction(&s.conn, request, &reply);
        if (result == kAmConnClosed) AmOut("Asset Manager connection closed.\n");
        if (result == kAmConnLost) AmOut("Asset Manager connection lost.\n");
        if (type != kAmTypeQuit) {
            if (const int32_t rc = AmRplyDispatch(result, job, reply); rc != 0) {
                AmLogEntry(1, "AmAuotNode: AmRplyDispatch failure rc= %ld.\n",
                           static_cast<long>(rc));
            }
        }
        AmArrayFree(reply);
    }
    AmArrayFree(request);
}

// One command of the cycle; false when the console ends with it.
bool RunCommand(int32_t type, int32_t job) {
    if (type >= 1 && type <= kAmLastListType) {
        ListCommand(type, job);
        // After quit's request is sent, the console ends.
        return type != kAmTypeQuit;
    }
    if (type >= kFirstSaType && type <= kLastSaType) {
        AmSaStep(&AmConsole().conn, type);
    } else if (type > kLastSaType) {
        AmVdStep(type);
    }
    return true;
}

// A command given by its words (the automatic ones).
bool RunWords(const char* dataTypeWord, const char* jobWord, int32_t* type) {
    int32_t job = 0;
    if (const int32_t rc = AmInputRqst(dataTypeWord, jobWord, type, &job); rc != 0) {
        AmLogEntry(1, "AmAutoNode: AmInputRqst failure rc= %ld.\n", static_cast<long>(rc));
        return true;
    }
    return RunCommand(*type, job);
}

// The automatic node commands: the node list, then the update of the node
// it found without an address. False when the console ends with them.
bool AutomaticCommands() {
    AmConsoleState& s = AmConsole();
    s.nodeAddressText.clear();
    int32_t type = 0;
    if (!RunWords("n", "l", &type)) return false;
    if (!s.nodeAddressText.empty() && !s.inputEnded) return RunWords("n", "u", &type);
    return true;
}

}  // namespace

AmConsoleState& AmConsole() {
    return gState;
}

void AmConsoleReset() {
    AmCaConnClose(&gState.conn);
    gState.currentIdText.clear();
    gState.nodeAddressText.clear();
    gState.nodeSecondName.clear();
    gState.nodeFlagsText.clear();
    gState.pagerLines = 0;
    gState.inputEnded = false;
}

int32_t AmAutoNode() {
    const std::string cfg =
        HostPathFromConfig(GetTvPath() + "\\" + CoreGetLocalCfgFileName());
    if (const int32_t rc = CoreCheckFile(cfg.c_str(), false); rc != kCoreOk && rc != kCoreReadOnly) {
        std::fprintf(stderr, "AmAutoNode: the node's configuration file %s cannot be used (%d).\n",
                     cfg.c_str(), rc);
        return kAmStartFailed;
    }
    AmConsoleState& s = AmConsole();
    if (const int32_t rc = AmCaConnEstablish(&s.conn, 0); rc != 0) {
        AmLogEntry(1, "AmAutoNode: AmCaConnEstablish failed rc= %ld\n", static_cast<long>(rc));
        return kAmStartFailed;
    }
    bool going = AutomaticCommands();
    while (going && !s.inputEnded) {
        int32_t type = 0, job = 0;
        if (AmInputCmd(&type, &job) != 0) break;  // the end of the input
        going = RunCommand(type, job);
    }
    AmCaConnClose(&s.conn);
    return 0;
}
