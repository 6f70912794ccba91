/*
 * Answers each call with a string literal, so the pointer stays valid for the whole run and the
 * caller must neither free nor change the text.
 */
#include "platform/net/sysarea/corenames.h"

const char* CoreGetLocalCfgFileName() {
    return "local.cfg";
}

const char* CoreGetPrvCfgFileName() {
    return "private.cfg";
}

const char* CoreGetLogFileName() {
    return "KVQLOCAL.LOG";
}

const char* CoreGetOldLogFileName() {
    return "KVQLOCAL.OLG";
}

const char* CoreGetCoreAgentSemName() {
    return "CoreAgentSem";
}

const char* CoreGetChildrenTermMboxName() {
    return "CoreChildrenTermMbox";
}

const char* CoreGetS411FwdSvcSemName() {
    return "S411FwdSvcSem";
}

const char* CoreGetRwsCfgFileName() {
    return "rws.cfg";
}
