// Stand-ins for the start-up steps whose modules are not built yet: each
// traces that it stands in and does nothing else.
#include "diskserver/service/vdpending.h"

#include "platform/kernel/kernel.h"

int32_t FsConsoleStart() {
    zotrace(1, "\n%s: stand-in, not built yet", "FSConsole");
    return 1;
}
