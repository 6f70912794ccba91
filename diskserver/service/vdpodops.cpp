// The disk service's side of the disk table's seams.
#include "diskserver/service/vdpodops.h"

#include "diskserver/service/dirregister.h"
#include "diskserver/service/security.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/storestatus.h"
#include "platform/kernel/kernel.h"
#include "platform/vove/vove.h"
#include "strings/mstr.h"

namespace {

// A user record of the client library: the user id, then 120 zero bytes.
constexpr size_t kUserRecordWords = 31;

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

// A slave disk's root learns its container on the slave's own file service:
// the client library reaches the slave through the disk finder. Only the
// system's user may change a container.
int32_t SetRemoteContainer(FileId root, FileId container) {
    FileStatus st;
    const int32_t rc = VdGetFileStatus(root, &st);
    if (rc < 0) return rc;
    st.container = container;
    st.statusFlags |= kStatusSetContainer;
    uint32_t user[kUserRecordWords] = {kSuperUserId};
    return VdUSetFileStatus(user, root, &st);
}

const PodRootDirOps kDirOps{FindName, AddEntry, SetRemoteContainer};

// This server's file-service and pipe addresses from the port table.
int32_t LocalAddresses(TvNetAddr* file, TvNetAddr* pipe) {
    if (!FsGetMySvcAddr(kPortFileService, file) || !FsGetMySvcAddr(kPortPipe, pipe)) return -1;
    return 0;
}

// The names "vdp-" and "pipe-" of a disk go to the directory registration
// process, which retries what the directory refuses.
int32_t RegisterDisk(const MChar* name, const TvNetAddr& file, const TvNetAddr& pipe) {
    RegisterDiskNames(name, file, pipe);
    return 0;
}

// The top container's forks are emptied by the store's own clearing (the
// disk entries are made again as disks come online).
const PodServiceOps kServiceOps{LocalAddresses, RegisterDisk, PodClearHeldForks};

}  // namespace

void VdInstallPodOps() {
    PodSetRootDirOps(&kDirOps);
    PodSetServiceOps(&kServiceOps);
    PodSetSecurityLoad(SecurityRecordLoad);
}
