// Registration of this server's disks with the directory: two names per
// disk, "vdp-" (the file service) and "pipe-" (the pipe service) followed by
// the disk's name. Registrations are posted to the mailbox "dirSvcMBox" and
// made by the process "DirSvcMsgThread", which retries a refused name every
// 10 s, so start-up never waits for the directory.
//
// A name the directory keeps refusing must not hold the names behind it for
// ever: a name that has been refused kDirRetryRounds times in a row goes to
// the back of the queue (it keeps being retried, 10 s apart, once the names
// behind it have had their turn), so every other disk still becomes
// reachable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/net/addr/netaddr.h"
#include "strings/mstr.h"

inline constexpr uint8_t kDirMsgRegister = 1;
inline constexpr size_t kDirDiskNameUnits = 81;  // of a disk name in a registered name
inline constexpr size_t kDirSvcNameUnits = 87;   // prefix and disk name
inline constexpr uint32_t kDirRetryMs = 10000;
inline constexpr int32_t kDirRetryRounds = 6;  // one minute of refusals

// One registration message (an Alloc block posted to "dirSvcMBox"): the
// kernel's header, the type, the name (terminated), the service address.
struct DirSvcMsg {
    uint8_t kernel[kMsgHeaderBytes];
    uint8_t type;
    MChar name[kDirSvcNameUnits + 1];
    TvNetAddr addr;
};

// The directory call that registers one name, 0 when accepted
// (S411RegisterService by default; tests put a scripted directory here).
using DirRegisterFn = int32_t (*)(const MChar* name, const TvNetAddr& addr);
void DirRegistrationSetRegister(DirRegisterFn fn);  // null: S411RegisterService
// The wait between two tries of a refused name (kDirRetryMs; tests shorten it).
void DirRegistrationSetRetryMs(uint32_t ms);

// Start-up step: creates "dirSvcMBox" ("Can't create dirSvcMBox." and the
// program ends when it cannot), prepares the directory API and spawns
// "DirSvcMsgThread" ("Can't spawn RegisterDirSvc." and the program ends when
// it cannot). 0.
int32_t DirRegistrationInit();

// Posts the registrations "vdp-<disk>" at fileService and "pipe-<disk>" at
// pipe, in that order (at most 81 units of the disk's name). A failed post
// prints "Unable to PutMsg into dirSvcMBox.\n" and, for the first, posts
// nothing more.
void RegisterDiskNames(const MChar* diskName, const TvNetAddr& fileService, const TvNetAddr& pipe);

// The registration process "DirSvcMsgThread": never returns while the
// mailbox is valid.
void RegisterDirSvc(intptr_t arg);
