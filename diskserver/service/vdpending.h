// Start-up steps of the disk server whose modules are not part of this
// build yet. Each is called by FileServerInit under the name of its real
// entry point and says in the trace that it stands in; the start-up order
// stays that of the finished server. A module that lands replaces its line
// here.
#pragma once

#include <cstdint>

#include "platform/kdat/kdat.h"
#include "platform/net/netaddr.h"

// The service-port table: every port marked down.
void FsInitSvcPorts();
// The network-address item table for the directory requests' KDAT tables.
void SetPtrSDTvNetAddrTbl(const KdatItem* table);
// The file service: transactions, the file-service port (8), the
// FileService processes and the local user record.
int32_t VdFsInit();
// The directory request handlers.
int32_t S411ClassInit();
// Directory registration: "dirSvcMBox" and "DirSvcMsgThread".
int32_t DirRegistrationInit();
// The file server's announcement to Core (request 200); `target` null: to
// the node's directory end point. 0 when sent.
int32_t PFSInfo(const TvNetAddr* target);
// The pod-status service of the slave servers (port type 6).
void PodInitStatus();
// System-administration start-up: status buffers, mailbox, the SA port (7).
void SAInit();
// The pipe service: the pipe listener on port type 9.
int32_t PipeInit();
// The FS console process "FSConsole": its spawn result (0 when none).
int32_t FsConsoleStart();
// National-language support: 0 when started.
int32_t GlossaStartUp();
void GlossaShutDown();
// The disk statistics process "Stats (Disks)".
void StatsDisksStart();
// Replaces "System|Scratch Paper" by a fresh empty file.
void ClearScratchPaper();
