/*
 * Each tape call is passed straight to the matching function in the table that `current` points
 * to, and its status comes back unchanged. StreamerSetOps replaces only the pointer, and a wrapper
 * loads it anew on each call, so a new driver takes effect from the next call. The table is not
 * copied, so it must stay alive for as long as it is installed.
 */
#include "diskserver/store/streamer.h"

#include <atomic>

namespace {

// The empty driver.
int32_t NoDevice() {
    return 0;
}
int32_t NoSlotNumber(int32_t) {
    return 0;
}
int32_t NoSlot(PodEntry*) {
    return 0;
}
int32_t NoMode(PodEntry*, int32_t) {
    return 0;
}
int32_t NoRecordWrite(PodEntry*, const FsBuffer*) {
    return 0;
}
int32_t NoHeaderWrite(PodEntry*, const uint8_t*) {
    return 0;
}
int32_t NoPosition(PodEntry*, uint32_t, uint32_t) {
    return 0;
}
// The null matters because the status is 0 either way: without it, a caller's old pointer would
// pass for a record it now owns.
int32_t NoRecordRead(PodEntry*, FsBuffer** record) {
    *record = nullptr;
    return 0;
}

// The functions are matched to the StreamerOps members by position alone. NoSlot fits many of
// them, so the compiler would not notice two such entries changing places.
const StreamerOps kEmptyDriver{
    NoDevice,      NoSlotNumber, NoMode, NoSlot,     NoRecordWrite, NoHeaderWrite,
    NoSlot,        NoSlot,       NoSlot, NoSlot,     NoSlot,        NoPosition,
    NoSlot,        NoSlot,       NoRecordRead,       NoSlot,        NoSlot,
};

// This is never null, as StreamerSetOps turns null into the empty driver, so Ops() can dereference
// it unchecked.
std::atomic<const StreamerOps*> current{&kEmptyDriver};

const StreamerOps& Ops() {
    return *current.load();
}

}  // namespace

const StreamerOps& StreamerDefaultOps() {
    return kEmptyDriver;
}
void StreamerSetOps(const StreamerOps* ops) {
    current.store(ops != nullptr ? ops : &kEmptyDriver);
}

int32_t StreamerShutdown() {
    return Ops().shutdown();
}
int32_t StreamerInit(int32_t slotNumber) {
    return Ops().init(slotNumber);
}
int32_t StreamerOpen(PodEntry* slot, int32_t mode) {
    return Ops().open(slot, mode);
}
int32_t StreamerClose(PodEntry* slot) {
    return Ops().close(slot);
}
int32_t StreamerWrite(PodEntry* slot, const FsBuffer* record) {
    return Ops().write(slot, record);
}
int32_t StreamerWriteHeader(PodEntry* slot, const uint8_t* header) {
    return Ops().writeHeader(slot, header);
}
int32_t StreamerReadHeader(PodEntry* slot) {
    return Ops().readHeader(slot);
}
int32_t StreamerSeekEndOfData(PodEntry* slot) {
    return Ops().seekEndOfData(slot);
}
int32_t StreamerRewind(PodEntry* slot) {
    return Ops().rewind(slot);
}
int32_t StreamerResumeWrite(PodEntry* slot) {
    return Ops().resumeWrite(slot);
}
int32_t StreamerFormat(PodEntry* slot) {
    return Ops().format(slot);
}
int32_t StreamerPosition(PodEntry* slot, uint32_t a, uint32_t b) {
    return Ops().position(slot, a, b);
}
int32_t StreamerGetStatus(PodEntry* slot) {
    return Ops().getStatus(slot);
}
int32_t StreamerRetension(PodEntry* slot) {
    return Ops().retension(slot);
}
int32_t StreamerRead(PodEntry* slot, FsBuffer** record) {
    return Ops().read(slot, record);
}
int32_t StreamerErase(PodEntry* slot) {
    return Ops().erase(slot);
}
int32_t StreamerSkipFile(PodEntry* slot) {
    return Ops().skipFile(slot);
}
