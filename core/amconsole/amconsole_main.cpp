// amconsole: the asset-manager console of a running node. It attaches to
// the node's system area (ZORLO_RUNTIME_DIR), takes the installation folder
// from ZORLO_DIR as Core does, and runs AmAutoNode: the node list and the
// update of this node when the asset manager knows it without an address,
// then the commands typed (or piped) on standard input until quit or the
// end of the input.
//
// Exit codes: 0 after quit or at the end of the input; 1 when the start
// fails, with the reason on standard error.
#include <cstdio>

#include "core/amconsole/amconsole.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"

namespace {

void ConsoleMain(int, char**) {
    if (CoreInit() != kCoreOk) {
        std::fprintf(stderr,
                     "amconsole: no running node on the runtime folder (ZORLO_RUNTIME_DIR): its "
                     "system area cannot be attached\n");
        ReturnWithCode(kAmStartFailed);
    }
    TvNetInit();
    VdUserInitialize();
    ReturnWithCode(AmAutoNode());
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, ConsoleMain);
}
