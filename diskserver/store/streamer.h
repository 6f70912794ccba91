// The tape streamer driver: the seam where a tape device would be driven.
// This system has no tape device, so every entry does nothing and returns 0
// (StreamerRead returns no buffer); tape operations therefore run through
// their success paths. Each entry takes the slot first.
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"

struct PodEntry;

int32_t StreamerShutdown();  // end of the program, between disk stop and cache shutdown
int32_t StreamerInit(int32_t slotNumber);
int32_t StreamerOpen(PodEntry* slot, int32_t mode);  // mode 1 write, 0 read
int32_t StreamerClose(PodEntry* slot);
int32_t StreamerWrite(PodEntry* slot, FsBuffer* record);
int32_t StreamerWriteHeader(PodEntry* slot, const uint8_t* header);  // 210 bytes
int32_t StreamerReadHeader(PodEntry* slot);
int32_t StreamerSeekEndOfData(PodEntry* slot);
int32_t StreamerRewind(PodEntry* slot);
int32_t StreamerResumeWrite(PodEntry* slot);
int32_t StreamerFormat(PodEntry* slot);
int32_t StreamerPosition(PodEntry* slot, uint32_t a, uint32_t b);
int32_t StreamerGetStatus(PodEntry* slot);  // negative would stop continue/stop commands
int32_t StreamerRetension(PodEntry* slot);
FsBuffer* StreamerRead(PodEntry* slot);  // the next record, or null
int32_t StreamerErase(PodEntry* slot);
int32_t StreamerSkipFile(PodEntry* slot);
