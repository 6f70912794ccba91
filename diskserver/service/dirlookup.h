// The directory look-ups through which workstations find what this file
// server holds: the root of the file service (the find-root-file-service
// request Core waits for at start-up), a disk by name or a volume by number,
// a user's record and a user's file drawer. The handlers are registered by
// S411ClassInit; records and their layout rules are those of dirhandlers.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/service/dirhandlers.h"
#include "platform/net/s411/s411.h"
#include "strings/mstr.h"

inline constexpr uint16_t kS411FindDisk = 7;
inline constexpr uint16_t kS411FindDiskReply = 8;
inline constexpr uint16_t kS411FindVolume = 84;
inline constexpr uint16_t kS411FindVolumeReply = 85;
inline constexpr uint16_t kS411FindUser = 3;
inline constexpr uint16_t kS411FindUserReply = 4;
inline constexpr uint16_t kS411FindFileDrawer = 206;
inline constexpr uint16_t kS411FindFileDrawerReply = 207;

inline constexpr size_t kUserNameUnits = 64;
inline constexpr size_t kDiskNameUnits = 32;

// The user record (124 bytes): u32 user id; 36-byte password form; u32
// FileId of the desktop; u32 group masks [0] and [1]; 32-unit name of the
// desktop's disk; 8 bytes, the first two from the desktop's option item 25.
inline constexpr size_t kUserRecordBytes = 124;
inline constexpr size_t kUrUserId = 0;
inline constexpr size_t kUrPassword = 4;
inline constexpr size_t kUrDesktop = 40;
inline constexpr size_t kUrGroups = 44;
inline constexpr size_t kUrDiskName = 52;
inline constexpr size_t kUrExtra = 116;

// The drawer reply (68 bytes): u32 drawer FileId; 32-unit disk name.
inline constexpr size_t kDrawerReplyBytes = 68;
// The disk and volume replies (64 bytes): u32 root FileId or status; the
// file-service and pipe addresses.
inline constexpr size_t kDiskReplyBytes = 4 + 2 * kTvNetAddrBytes;

// Offsets in the find-root-file-service record (316 bytes).
inline constexpr size_t kFrRoot = 0;
inline constexpr size_t kFrAddrs = 4;
inline constexpr size_t kFrRealm = 154;
inline constexpr size_t kFrCompat = 156;
inline constexpr size_t kFrRealmName = 158;
inline constexpr size_t kFindRootFsBytes = 316;

// The built-in users' names, compared ignoring case.
inline constexpr char16_t kUserSystem[] = u"System";
inline constexpr char16_t kUserOperator[] = u"Operator";
inline constexpr char16_t kUserSuperuser[] = u"Superuser";

extern const KdatItem FindUserReqItems[1];
extern const KdatItem FindUserReplyItems[6];
extern const KdatItem FindDrawerReqItems[1];
extern const KdatItem FindDrawerReplyItems[2];
extern const KdatItem FindDiskReqItems[1];
extern const KdatItem FindDiskReplyItems[2];
extern const KdatItem FindVolumeReqItems[1];
extern const KdatItem FindVolumeReplyItems[2];

// The record of a built-in user ("System": the administrator, "Operator":
// user 9, "Superuser": user 3853) into `record` (kUserRecordBytes): 0, or -1
// for any other name.
int32_t BuiltInUser(const MChar* name, uint8_t* record);

// The user record of `name`: a built-in user, else the first online local
// disk (in slot order) whose "Desktops" container holds the name (ignoring
// case), with the id, password form and groups from the desktop's options.
// 0, or -1 (empty name, no such desktop, unreadable or incomplete options).
int32_t FindUserRecord(const MChar* name, uint8_t* record);

// The file drawer of `name` (kDrawerReplyBytes into `reply`): the first
// online local disk whose "File Drawers" container holds it. 0 or -1.
int32_t FindDrawer(const MChar* name, uint8_t* reply);

// The handlers.
int32_t FindRootFs(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t FindDisk(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t FindVolume(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t FindUser(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t FindFileDrawer(S411Msg* request, S411Msg* reply, int32_t* status);
