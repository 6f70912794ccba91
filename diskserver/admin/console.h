// The FS consoles of the disk server: thirteen light-weight processes on
// the console agent, each with its context, under the service name
// "Primary File Svc" with the console's instance as task id. The login
// console (task 0, in the process "FSConsole") takes login requests and
// hands each user a free console of the requested level:
//
//   level  name       consoles  process        instances
//   1      login      1         "FSConsole"    0
//   2      operator   10        "FSOpConsole"  1 to 10 (index + 1)
//   3      system     1         "FSSAConsole"  11
//   4      superuser  1         "FSSUConsole"  12
//
// A login to levels 2-4 grants a console and holds its login semaphore; the
// console program then opens the console's task and sends 1016 on that
// connection, which binds it: from then on the console belongs to that
// connection alone (its commands, broadcasts, password changes, input
// answers and notices), until a logout, that connection's end, the end of
// the agent, or a takeover. A grant that no 1016 takes up within the
// console agent's wait (CACallTimeoutMs) is withdrawn. The login console binds
// none and serves every connection.
//
// The login counts and bindings are guarded by one lock; a console's
// count is changed only by its grant, the grant's withdrawal, and the end
// of its binding, and never goes below 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/fileinfo.h"
#include "diskserver/admin/slotrequest.h"
#include "platform/kernel/kernel.h"
#include "platform/net/ca/cmcmd.h"
#include "platform/net/ca/fcmsg.h"

inline constexpr int32_t kConsoleLevelLogin = 1;
inline constexpr int32_t kConsoleLevelOperator = 2;
inline constexpr int32_t kConsoleLevelSystem = 3;
inline constexpr int32_t kConsoleLevelSuperuser = 4;
inline constexpr int32_t kOperatorConsoles = 10;
inline constexpr int32_t kConsoleCount = 13;

// Login statuses of the 1010 reply.
inline constexpr int32_t kLoginGranted = 0;
inline constexpr int32_t kLoginWrongPassword = -3;  // also a level outside 1-4
inline constexpr int32_t kLoginBusy = -4;           // every console of the level is in use
inline constexpr int32_t kLoginNoPassword = -5;     // the level has no password set

struct FsConsoleContext {
    std::atomic<KPid> processId{0};  // the login console's own, the others' Spawn result
    std::atomic<SemId> loginSem{0};  // 0 until the console made it
    int32_t loginCount = 0;          // under the login lock (ConsoleInUse reads it)
    int32_t instance = 0;
    int32_t level = 0;
    CMCmd command;              // the last command received
    LoginRequest loginRequest;  // the last login request (cleared once decided)
    SlotRequest slot;           // SetLastSlot's scratch for the slot and server commands
    ConsoleSession session;
    FileWorkArea fileWork;  // the file information this console loaded last
};

// The number of consoles of a level (0 outside 1-4).
int32_t ConsolesOfLevel(int32_t level);
// The context of level 1, of operator console `index` (0-9), of level 3 or
// of level 4; null for any other level or index.
FsConsoleContext* ConsoleByLevel(int32_t level, int32_t index);
// False for the login console; else whether its login count is above 0.
bool ConsoleInUse(int32_t level, int32_t index);
// The context's level.
int32_t ConsoleLevel(const FsConsoleContext* context);

// Body of "FSConsole": the start-up gate, then the twelve spawned consoles
// and the login console in this process. Returns only when the gate
// halted (after the 911 report "Cannot start FS Console Service").
void ConsoleService(intptr_t unused);
// Body of every console; returns only when its semaphore or registration
// fails.
void ConsoleProcess(intptr_t context);
// One receive-and-execute cycle.
void ConsoleCycle(FsConsoleContext* context);

// The login of the request held in the login context, which came with the
// password level `checkedLevel` that Conduit marked on its connection (the
// message's aux): noPasswordCheck counts only when that level is the
// request's. Sends the 1010 reply on the connection being answered and
// gives the send's result.
int32_t ConsoleLogin(FsConsoleContext* context, uint32_t checkedLevel);
// A 1016 on connection connID of `context`: takes up a pending grant (binds
// the connection, releases the login semaphore); at any other time nothing.
void ConsoleTakeUpGrant(FsConsoleContext* context, int32_t connID);
// True when connID is the connection `context` belongs to.
bool ConsoleIsBound(const FsConsoleContext* context, int32_t connID);
// The connection `context` belongs to, 0 when none.
int32_t ConsoleBoundConnection(const FsConsoleContext* context);
// The end of connection connID on `context`: ends its binding when it is
// the bound one.
void ConsoleConnectionEnded(FsConsoleContext* context, int32_t connID);
// The logout command (28), and the end of the connection being answered:
// the binding of that connection ends. 1.
int32_t ConsoleLogout(FsConsoleContext* context);
// The console whose process is the caller's, or null.
FsConsoleContext* ConsoleOfCaller();
