/*
 * Supplies the version numbers, a trace line for internal errors and a set of entry points that
 * only print a fixed line. Nearly all of the latter go through Stub, which gives them their result
 * of 0. No state is kept between calls.
 */
#include "diskserver/store/vdstubs.h"

#include "platform/kernel/kernel.h"

// The array parameter is really a pointer, so the compiler does not check that the caller has room
// for three values.
void VdGetVersion(uint32_t version[3]) {
    version[0] = kVdVersionMajor;
    version[1] = kVdVersionMinor;
    version[2] = kVdVersionPatch;
}

void InternalErrorLog(uint32_t level, const char* title, const char* text) {
    // Null strings are replaced by empty ones, since passing null for %s is undefined.
    zotrace(1, "%s (%u): %s\n", title != nullptr ? title : "", level, text != nullptr ? text : "");
}

int32_t STDExecuteCmd(PodEntry*, int32_t) {
    zoprintf("STDExecuteCmd() stub out\n");
    return 0;
}

namespace {

// The line is passed as an argument, not as the format, so a percent sign in it would be printed
// as it stands.
int32_t Stub(const char* line) {
    zoprintf("%s", line);
    return 0;
}

}  // namespace

int32_t MonMapNetName() {
    return Stub("MonMapNetName() stub out\n");
}
int32_t MonMapNet() {
    return Stub("MonMapNet() stub out\n");
}
int32_t MonHandleAlias() {
    return Stub("MonHandleAlias() stub out\n");
}
int32_t LaDecideLogical() {
    return Stub("LaDecideLogical() stub out\n");
}
int32_t Boot() {
    return Stub("Boot() stub out\n");
}
int32_t PodFindStreamer() {
    return Stub("PodFindStreamer() stub out\n");
}
int32_t TrevantTime() {
    return Stub("TrevantTime() stub out\n");
}
int32_t SetLevel() {
    return Stub("SetLevel() stub out -- Don't call me!!!\n");
}
int32_t PsConsole() {
    return Stub("PsConsole() stub out\n");
}
int32_t LaRegisterLogical() {
    // The only stub whose result is that of its print: the characters written.
    static constexpr char kLine[] = "LaRegisterLogical() stub out\n";
    zoprintf("%s", kLine);
    // The length is taken from the array, not from zoprintf. sizeof includes the terminating NUL,
    // so 30 - 1 gives 29.
    return static_cast<int32_t>(sizeof kLine - 1);
}
int32_t S411ShowNodeInfo() {
    return Stub("S411ShowNodeInfo() stubbed out.\n");
}
int32_t S411ShowThisPool() {
    return Stub("S411ShowThisPool() stubbed out.\n");
}
int32_t S411FindNodes() {
    return Stub("S411FindNodes() stubbed out.\n");
}
int32_t S411PoolAction() {
    return Stub("S411PoolAction() stubbed out.\n");
}
int32_t S411ShowAllPools() {
    return Stub("S411ShowAllPools() stubbed out.\n");
}
int32_t S411UpdateNet() {
    return Stub("S411UpdateNet() stubbed out.\n");
}
int32_t VdTarTV() {
    return Stub("VdTarTV() stubbed out.\n");
}
// The 0 says only that the line was printed; no boot block is written.
int32_t FsWriteBootBlocks() {
    return Stub("FsWriteBootBlocks() stubbed out.\n");
}
