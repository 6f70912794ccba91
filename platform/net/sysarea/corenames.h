// Names the network library gives Core: its configuration and log files and
// the core agent's semaphore. Plain names, joined to a folder by the caller.
// Thread safe (constant texts).
#pragma once

// The node's configuration file in the installation folder: "local.cfg".
const char* CoreGetLocalCfgFileName();
// The private configuration file (Core's /private), same format: "private.cfg".
const char* CoreGetPrvCfgFileName();
// Core's local log in the LOGS folder and the name it rolls over to:
// "KVQLOCAL.LOG" and "KVQLOCAL.OLG".
const char* CoreGetLogFileName();
const char* CoreGetOldLogFileName();
// The process semaphore name that the Core Agent entry carries in its
// parameter block: "CoreAgentSem".
const char* CoreGetCoreAgentSemName();
// The mailbox inside Core on which the ends of its children are posted:
// "CoreChildrenTermMbox".
const char* CoreGetChildrenTermMboxName();
// The fast semaphore of the directory forwarder's client list: "S411FwdSvcSem".
const char* CoreGetS411FwdSvcSemName();
// The routable-workstation configuration file in the installation folder:
// "rws.cfg".
const char* CoreGetRwsCfgFileName();
