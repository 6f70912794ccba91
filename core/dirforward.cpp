#include "core/dirforward.h"

#include "core/coretrace.h"

void S411FwdInit() {
    CoreTrace(1, "\nS411FwdInit: the directory forwarder is not built yet.");
}

void RwsCfgRead() {
    CoreTrace(1, "\nRwsCfgRead: the routable-workstation configuration is not built yet.");
}
