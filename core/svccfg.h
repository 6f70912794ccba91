// Services configured by the realm's asset manager: the first configuration
// at start-up and the reaction to the asset manager's service notices.
//
// Entries made from the asset manager lack the fixed flag 0x80000000; the
// built-in entries and those of the node's configuration carry it and are
// never replaced, refilled, marked or deleted here: a detail that collides
// with one (by id or by name) is traced and skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/am/amclient.h"
#include "platform/net/sysarea/svctable.h"
#include "strings/mstr.h"

// Start-up road step 38: the node's services of the asset manager entered,
// then the process "CoreSCfgNotifyThread". Failures 8001, 8038, 8042 and
// 8000 end Core.
void CoreSvcCfgGet();
// The reaction to directory request 105 (a service-configuration notice):
// system flag 0x00010000, acted on by the next notice pass.
void CoreNotifySvcHandler();

// The per-item action of a scan: 0 to go on.
using CoreAmItemAction = int32_t (*)(const uint8_t* item);
// Runs `action` on the items from the last to the first, stopping at the
// first failure; with `progress` message 240 with the number of items left
// before each.
int32_t CoreAmArrayScan(const AmArray* array, CoreAmItemAction action, bool progress);
// Asks the asset manager for this node's service details and runs `action`
// on each (0 without a host id).
int32_t CoreSCfgSvcsGet(CoreAmItemAction action);
// The two actions: a new entry from a detail; a known one compared, refilled
// and marked (new, changed, unchanged).
int32_t CoreSCfgSvcEntryCreate(const uint8_t* item);
int32_t CoreSCfgSvcEntryUpdate(const uint8_t* item);
// One notice pass.
int32_t CoreSCfgNotifySvc();

// An entry's fields from a detail: name, id, type, MEMORY value, reserved
// word, asset id and the auto-start, restart, session and debugger flags.
void CoreSCfgEntryFill(SvcEntry& entry, const AmSvcDetail& detail);
// True when the entry differs from the detail in what a restart applies:
// name, type, MEMORY value, reserved word, asset id, session or auto-start
// (not restart).
bool CoreSCfgEntryDiffers(const SvcEntry& entry, const AmSvcDetail& detail);
// True when the parameter arrays differ from the entry's blocks: a block
// without one item or one item without a block, or a string of a block that
// differs from its own string of the item (as far as the block holds it).
bool CoreSCfgParmsDiffer(const SvcEntry& entry, const AmArray* parms, const AmArray* mlParms);

// Entry operations. `code` gets the underlying code of a failure, `name` the
// service's name (`units` of room).
int32_t CoreSCfgSvcStop(SvcEntry& entry, int32_t* code, MChar* name, size_t units);
int32_t CoreSCfgSvcDelete(SvcEntry& entry, int32_t* code, MChar* name, size_t units);
int32_t CoreSCfgSvcReplace(SvcEntry& next, SvcEntry& old, int32_t* code, MChar* name,
                           size_t units);
int32_t CoreSCfgSvcStartAuto(const SvcEntry& entry, int32_t* code, MChar* name, size_t units);
int32_t CoreSCfgSvcRestartWait(SvcEntry& entry, int32_t* code, MChar* name, size_t units);
int32_t CoreSCfgFlagClear(SvcEntry& entry, uint32_t bits);
