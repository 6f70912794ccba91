// Start-up operations of Core that do not depend on the network: the globals
// taken from the command line and the installation's directories.
#pragma once

#include "core/cmdline.h"

// The system flags and values that the command line sets (transport,
// version, machine type 5, the private-configuration byte, the administrator
// user id 42, the workstation, console, update-only and service bits).
// /updateonly makes Core forget /skip.
void CoreInitGlobals(CoreCmdLine* rec);

// ZORLO_DIR must be an existing directory (it is never created); then the
// DLL, 911, UPDATE, SYS, EXE and LOGS directories are checked in this order
// and each is created when missing. The first failure prints its message and
// ends Core (exit 20003).
void CoreVerifyDirs();

// Start-up road step 25: Core's disk-service client (as the node's
// administrator), the import folders (FtInit; a failure ends Core) and the
// directory API.
void CoreSysInit2();
