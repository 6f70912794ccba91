// Core's console-agent commands: the command task that Core registers with
// the console agent under its own service identity, the process that
// receives each command, and the ten handlers with their replies (the
// records and their tables are in corecmdwire.h, which consoles share).
//
// The task is registered with one access at a time (mAccess 1): a second
// console gets the agent's refusal while one holds Core's access. Commands
// ask for no login; only hosts of the realm reach the agent. Commands run one
// at a time on "CoreProcessCmds"; a start or stop blocks it until done.
// Every reply goes on the connection the command came on.
#pragma once

#include <cstdint>

#include "core/corecmdwire.h"
#include "platform/net/ca/caclient.h"

// One row of the command table: the command id, its handler, 0. A zero row
// ends the table.
using CoreCmdEntry = CAExecuteEntry;
// The table of the ten commands.
const CoreCmdEntry* CoreCmdTable();

// Start-up road step 37: reads Core's own entry and registers the command
// task; while the agent is not ready it waits 1000 ms and tries again. A
// failure ends Core (message 127 for the entry, 173 for the registration).
// 0 when registered.
int32_t CoreRegisterCoreConsole();
// The command process "CoreProcessCmds": for ever, the next command through
// the table. Notices of the agent are traced and not run.
void CoreProcessCmds(intptr_t arg);

// The handlers: (Core's session, the command) -> Core's code (0, 8000,
// 8001, 8036, 8037).
int32_t CoreStatusCmd(CASession* session, CAMsg* command);
int32_t CoreListCmd(CASession* session, CAMsg* command);
int32_t CoreDetailsCmd(CASession* session, CAMsg* command);
int32_t CoreStartCmd(CASession* session, CAMsg* command);
int32_t CoreStopCmd(CASession* session, CAMsg* command);
int32_t CoreHostCmd(CASession* session, CAMsg* command);
int32_t CoreCheckRealmModifiableCmd(CASession* session, CAMsg* command);
int32_t CoreModifyRealmCmd(CASession* session, CAMsg* command);
int32_t CoreDisplayRealmCmd(CASession* session, CAMsg* command);
int32_t CoreStatisticsCmd(CASession* session, CAMsg* command);

// One reply record: an error record or a service error record as reply
// `msgId`. 0; 8036 when the stream cannot be built (message 101), 8001 when
// memory is exhausted.
int32_t CoreSendErrMsg(CASession* session, const CoreErrorRecord& error, int32_t msgId);
int32_t CoreSendSvcErrInfoMsg(CASession* session, const CoreSvcErrorRecord& error, int32_t msgId);

// What Start and Stop do for one row of the list.
using CoreSvcAction = int32_t (*)(CASession* session, const CoreSvcIdRecord& row, int32_t command);
// Parses the command's service-id list and runs `action` for each row in
// order; a list that cannot be parsed is answered with `error` (its command
// id set) as reply 102 or 103. 0, 8001 or 8036.
int32_t CoreParseSvcList(CASession* session, const CAMsg& command, CoreErrorRecord* error,
                         CoreSvcAction action);
int32_t CoreDoStart(CASession* session, const CoreSvcIdRecord& row, int32_t command);
int32_t CoreDoStop(CASession* session, const CoreSvcIdRecord& row, int32_t command);
