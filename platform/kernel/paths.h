// Installation paths. The installation folder is ZORLO_DIR; when that is not
// set, the folder above the one holding the running program (a program in
// build/bin, or a test in build/tests, gives build). The sub-folders:
//   <dir>/bin     programs (EXE)           <dir>/lib     shared libraries (DLL)
//   <dir>/UPDATE  software updates         <dir>/911     911 reports
//   <dir>/SYS     system files             <dir>/LOGS    local logs
//   <dir>/HELP    help files               <dir>/DB      databases
// Every call reads the environment afresh, returns the path without a
// trailing '/', and creates nothing: the writer that needs a folder makes it
// (Core's start-up check makes them all). Thread safe.
#pragma once

#include <string>

std::string GetTvPath();      // the installation folder; "" when it cannot be found
std::string GetEXEPath();     // <dir>/bin
std::string GetDLLPath();     // <dir>/lib
std::string GetUpdatePath();  // <dir>/UPDATE
std::string Get911Path();     // <dir>/911
std::string GetSYSPath();     // <dir>/SYS
std::string GetLOGSPath();    // <dir>/LOGS
std::string GetHELPPath();    // <dir>/HELP
std::string GetDBPath();      // <dir>/DB
// The cache of language and message modules (LMM): ZORLO_LMM_CACHE_DIR, else
// <dir>/LMM.
std::string GetLMMPath();
// The folder of private copies of the node's software, whose files take the
// place of the file server's: ZORLO_PRIVATE_OVERLAY_DIR, "" when it is unset.
std::string GetLMMPrivateDir();
