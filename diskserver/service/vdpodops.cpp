// The disk service's side of the disk table's seams.
#include "diskserver/service/vdpodops.h"

#include <cstring>

#include "diskserver/service/dirregister.h"
#include "diskserver/service/security.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/blocktree.h"
#include "diskserver/store/container.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/storestatus.h"
#include "platform/kernel/byteorder.h"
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
    return kStoreNoDisk;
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
    return kStoreNoDisk;
}

// The names "vdp-" and "pipe-" of a disk go to the directory registration
// process, which retries what the directory refuses.
int32_t RegisterDisk(const MChar* name, const TvNetAddr& file, const TvNetAddr& pipe) {
    RegisterDiskNames(name, file, pipe);
    return 0;
}

// Empties both forks of the held descriptor of the System top container at
// the start-up mount (the disk entries are made again as disks come online).
int32_t ClearForks(FsBuffer* fdBuf) {
    VolumeRecord* vol = nullptr;
    int32_t rc = FsGetVolumeRecord(static_cast<uint32_t>(fdBuf->volume), &vol);
    if (rc < 0) return rc;
    uint8_t* fd = FsBufData(fdBuf);
    uint8_t cut[kFdBytes];
    std::memcpy(cut, fd, sizeof cut);
    for (int fork : {kForkData, kForkOptions})
        std::memset(fd + FdDirectOffset(fork, 0), 0, 4 * (kForkDirect + 3));
    FileStatus st = FileStatusDecode(fd);
    st.size = 0;
    st.optionsSize = 0;
    const uint16_t iconHigh = GetLe16(fd, 48);
    FileStatusEncode(st, fd);
    PutLe16(fd, 48, iconHigh);
    fdBuf->flags |= kBufDirty;
    // The blocks are given back only once the descriptor no longer names them.
    return FsFreeFile(*vol, cut);
}

const PodServiceOps kServiceOps{LocalAddresses, SlaveAddresses, RegisterDisk, ClearForks};

}  // namespace

void VdInstallPodOps() {
    PodSetRootDirOps(&kDirOps);
    PodSetServiceOps(&kServiceOps);
    PodSetSecurityLoad(SecurityRecordLoad);
}
