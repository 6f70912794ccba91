#include "core/svccfg.h"

#include "core/coretrace.h"

void CoreSvcCfgGet() {
    CoreTrace(1, "\nCoreSvcCfgGet: services of the asset manager are not built yet.");
}

void CoreNotifySvcHandler() {
    CoreTrace(1, "\nEntering CoreNotifySvcHandler");
    CoreTrace(1, "\nCoreNotifySvcHandler: service notices are not built yet.");
    CoreTrace(1, "\nLeaving CoreNotifySvcHandler");
}
