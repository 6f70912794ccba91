// The disk service's side of the disk table's seams.
#include "diskserver/service/vdpodops.h"

#include "diskserver/service/dirregister.h"
#include "diskserver/service/security.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/container.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/storestatus.h"
#include "platform/kernel/kernel.h"
#include "strings/mstr.h"

namespace {

int32_t FindName(FileId container, const MChar* name, FsBuffer** buf, size_t* offset) {
    DirHit hit;
    const int32_t rc = DirFindName(container, name, &hit);
    if (rc < 0) return rc;
    *buf = hit.buf;
    *offset = static_cast<size_t>(hit.entry - FsBufData(hit.buf));
    return 0;
}

int32_t AddEntry(FileId container, const DirEntry& entry) {
    return DirAddEntry(container, entry.fileId, entry.icon, entry.date, entry.name);
}

// Slave disks are linked through the disk-service client once slave servers
// are served; until then no slave slot holds a disk.
int32_t SetRemoteContainer(const PodEntry&, FileId) {
    return kFsVolumeOffline;
}

const PodRootDirOps kDirOps{FindName, AddEntry, SetRemoteContainer};

// This server's file-service and pipe addresses from the port table.
int32_t LocalAddresses(TvNetAddr* file, TvNetAddr* pipe) {
    if (!FsGetMySvcAddr(kPortFileService, file) || !FsGetMySvcAddr(kPortPipe, pipe)) return -1;
    return 0;
}

// Slave servers are not served yet: they have no addresses.
int32_t SlaveAddresses(int32_t, TvNetAddr* file, TvNetAddr* pipe) {
    TvNetAddrPrepare(file);
    TvNetAddrPrepare(pipe);
    return kFsVolumeOffline;
}

// The names "vdp-" and "pipe-" of a disk go to the directory registration
// process, which retries what the directory refuses.
int32_t RegisterDisk(const MChar* name, const TvNetAddr& file, const TvNetAddr& pipe) {
    RegisterDiskNames(name, file, pipe);
    return 0;
}

// The top container's forks are emptied by the store's own clearing (the
// disk entries are made again as disks come online).
const PodServiceOps kServiceOps{LocalAddresses, SlaveAddresses, RegisterDisk, PodClearHeldForks};

}  // namespace

void VdInstallPodOps() {
    PodSetRootDirOps(&kDirOps);
    PodSetServiceOps(&kServiceOps);
    PodSetSecurityLoad(SecurityRecordLoad);
}
