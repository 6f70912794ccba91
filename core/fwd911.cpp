#include "core/fwd911.h"

#include <cstring>

#include "core/coretrace.h"
#include "platform/kernel/hostfile.h"
#include "platform/kernel/hostfs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/report911.h"
#include "platform/vove/vove.h"

namespace {

constexpr uint32_t kForwardPeriodMs = 60000;

bool Exists(const std::string& path) {
    return TvGetFileAttributes(path.c_str()) != kTvFileAttrInvalid;
}

// Reads the next record of `file` into `block`, zero-padded: the bytes read
// (0 at the end of the file), or a negative status.
int32_t ReadRecord(HostFile* file, uint8_t (&block)[kReport911Bytes]) {
    size_t got = 0;
    std::memset(block, 0, sizeof block);
    const int32_t rc = HostFileRead(file, block, sizeof block, &got);
    return rc != 0 ? rc : static_cast<int32_t>(got);
}

// Keeps in "911.inp" only what follows the records already accepted: the
// rest of `file` is written beside it and renamed over it. When that cannot
// be done the whole file stays (its accepted records are offered again
// rather than any report being lost).
void KeepUnsent(const Fwd911Paths& paths, HostFile* file, const uint8_t* pending, size_t bytes) {
    const std::string next = paths.inp + ".new";
    HostFile out;
    int32_t rc = HostFileCreate(next.c_str(), &out);
    if (rc == 0) rc = HostFileWrite(&out, pending, bytes);
    uint8_t block[kReport911Bytes];
    for (int32_t got = 0; rc == 0 && (got = ReadRecord(file, block)) != 0;) {
        rc = got < 0 ? got : HostFileWrite(&out, block, static_cast<size_t>(got));
    }
    if (rc == 0) rc = HostFileSync(&out);
    if (const int32_t closed = HostFileClose(&out); rc == 0) rc = closed;
    HostFileClose(file);
    if (rc == 0) rc = HostFileRename(next.c_str(), paths.inp.c_str());
    if (rc != 0) {
        HostFileRemove(next.c_str());
        CoreTrace(1, "\nCore911RptForwardOnce: unsent reports kept whole (%d).", rc);
    }
}

}  // namespace

Fwd911Paths Core911Paths(const std::string& folder) {
    return {folder + "/911.inp", folder + "/911.rpt", folder + "/911.old"};
}

int32_t Core911RptForwardOnce(const Fwd911Paths& paths, Fwd911Send send) {
    // Only this process makes "911.inp", so looking first is enough to never
    // put newer reports over unsent ones.
    if (!Exists(paths.inp)) HostFileRename(paths.rpt.c_str(), paths.inp.c_str());
    HostFile file;
    if (HostFileOpen(paths.inp.c_str(), &file) != 0) return 0;
    uint8_t block[kReport911Bytes];
    for (;;) {
        const int32_t got = ReadRecord(&file, block);
        if (got == 0) break;
        if (got < 0) {  // the file stays as it is
            HostFileClose(&file);
            return got;
        }
        if (const int32_t rc = send(block, kReport911Bytes); rc != 0) {
            // The record that failed is the first to keep: `got` bytes of it.
            KeepUnsent(paths, &file, block, static_cast<size_t>(got));
            return rc;
        }
    }
    HostFileClose(&file);
    HostFileRemove(paths.old.c_str());
    HostFileRename(paths.inp.c_str(), paths.old.c_str());
    return 0;
}

void Core911RptsForward(intptr_t) {
    const std::string folder = Get911Path();
    if (folder.empty()) return;
    // The kernel library makes the folder with its first report; the
    // forwarder must not give up on a node that has had none yet.
    if (!Exists(folder)) TvCreateDir(folder.c_str());
    if (!Exists(folder)) return;
    const Fwd911Paths paths = Core911Paths(folder);
    for (;;) {
        Core911RptForwardOnce(paths, Vd911ErrorLog);
        Dawdle(kForwardPeriodMs);
    }
}
