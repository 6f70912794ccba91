#include "diskserver/store/streamer.h"

int32_t StreamerShutdown() {
    return 0;
}
int32_t StreamerInit(int32_t) {
    return 0;
}
int32_t StreamerOpen(PodEntry*, int32_t) {
    return 0;
}
int32_t StreamerClose(PodEntry*) {
    return 0;
}
int32_t StreamerWrite(PodEntry*, FsBuffer*) {
    return 0;
}
int32_t StreamerWriteHeader(PodEntry*, const uint8_t*) {
    return 0;
}
int32_t StreamerReadHeader(PodEntry*) {
    return 0;
}
int32_t StreamerSeekEndOfData(PodEntry*) {
    return 0;
}
int32_t StreamerRewind(PodEntry*) {
    return 0;
}
int32_t StreamerResumeWrite(PodEntry*) {
    return 0;
}
int32_t StreamerFormat(PodEntry*) {
    return 0;
}
int32_t StreamerPosition(PodEntry*, uint32_t, uint32_t) {
    return 0;
}
int32_t StreamerGetStatus(PodEntry*) {
    return 0;
}
int32_t StreamerRetension(PodEntry*) {
    return 0;
}
FsBuffer* StreamerRead(PodEntry*) {
    return nullptr;
}
int32_t StreamerErase(PodEntry*) {
    return 0;
}
int32_t StreamerSkipFile(PodEntry*) {
    return 0;
}
