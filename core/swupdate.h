// Automatic software update: before Core starts a service it compares the
// service's files (its asset information) with the newer copies the realm's
// file server keeps in "System|Overlays|nt" and imports each newer file, into
// its place or, when it cannot be replaced while the system runs, into the
// update folder with a record in the update list (updlist.h).
//
// Imports never write outside the installation folder or the LMM cache
// folder: a file whose destination or target would lie elsewhere (an
// absolute template outside them, or a template with ".." parts) is not
// fetched; it counts as up to date and its template is the path that runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/sysarea/assetinfo.h"
#include "platform/net/sysarea/svctable.h"
#include "strings/mstr.h"

inline constexpr char kOverlaysFolder[] = "System|Overlays|nt";

// True when every bit of the flag word within 0x2006C000 is set in the
// system flag word (and the word is not 0).
bool CoreFileAppliesHere(uint32_t flags);

// True while software update is off: system flag 0x00200000, or a file-service
// host whose own file service (the Primary File Svc entry) is not running.
bool CoreUpdatesSuppressed();

// Where an import of a template goes (steps 5.1 to 5.4 of the check): the
// template with its placeholder replaced, the destination and the target.
struct CoreImportPlan {
    std::string templ;        // the template after the placeholder's replacement
    std::string destination;  // where the file belongs
    std::string target;       // where the copy is written (the update folder for a restart)
    bool inside = true;       // false: destination or target outside the allowed folders
};
// 0; kCoreEnvUndefined when a base folder is needed and the installation
// folder is not known; kCoreFailed when the replaced template is too long.
int32_t CoreImportPlanFor(const char* templ, uint32_t flags, CoreImportPlan* plan);

// Prepares an import from the overlays folder: 0; 8010 (name out: the
// folder), 8043, 8000 (code out: the underlying code). 0 at once when
// `suppressed`. A file service that does not answer is waited for, every 15 s.
int32_t CoreImportInit(bool suppressed, int32_t* code, MChar* name, size_t nameUnits);
// Imports one file: 0 (nothing imported, or the file is up to date), 8032
// (imported), or a failure (8001, 8010, 8011, 8012, 8018, 8019, 8022, 8043,
// 8000). `exe` (may be null) receives the path that is run.
int32_t CoreImportFile(bool suppressed, AssetFileRecord* record, char* exe, size_t exeBytes,
                       int32_t* code, MChar* name, size_t nameUnits);

// The software check of one service (the entry shows state 5 meanwhile):
// 0 or a failure; `exe` (may be null) the executable's path.
int32_t CoreUpdateSvc(SvcEntry* entry, char* exe, size_t exeBytes, int32_t* code, MChar* name,
                      size_t nameUnits);
// CoreUpdateSvc; on success a needed reboot ends Core (179, 20003), a needed
// restart restarts it (180).
int32_t CoreUpdateSvcChecked(SvcEntry* entry, char* exe, size_t exeBytes, int32_t* code,
                             MChar* name, size_t nameUnits);
// The check of service `id` at start-up; a failure ends Core.
void CoreUpdResetFiles(uint32_t id);
