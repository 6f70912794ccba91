// The disk service's side of the disk table's seams.
#include "diskserver/service/vdpodops.h"

#include <cstring>

#include "diskserver/service/security.h"
#include "diskserver/store/blocktree.h"
#include "diskserver/store/container.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/storestatus.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/endpoint.h"
#include "platform/net/s411.h"
#include "strings/mstr.h"

namespace {

constexpr uint16_t kFilePortType = 8;
constexpr uint16_t kPipePortType = 9;
constexpr uint32_t kSystemNameKind = 32;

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

// This server's file-service and pipe end points.
int32_t LocalAddresses(TvNetAddr* file, TvNetAddr* pipe) {
    if (GetMySvcEndPoint(kFilePortType, file) != 0) return -1;
    if (GetMySvcEndPoint(kPipePortType, pipe) != 0) return -1;
    return 0;
}

// Slave servers are not served yet: they have no addresses.
int32_t SlaveAddresses(int32_t, TvNetAddr* file, TvNetAddr* pipe) {
    TvNetAddrPrepare(file);
    TvNetAddrPrepare(pipe);
    return kStoreNoDisk;
}

// Registers one name: `prefix` followed by the disk's name.
int32_t RegisterName(const char16_t* prefix, const MChar* disk, const TvNetAddr& addr) {
    char16_t name[kS411MaxNameUnits + 1] = {};
    size_t n = 0;
    for (const char16_t* p = prefix; *p != 0 && n < kS411MaxNameUnits; ++p) name[n++] = *p;
    for (const MChar* p = disk; *p != 0 && n < kS411MaxNameUnits; ++p) name[n++] = *p;
    return S411RegisterService(nullptr, name, 0, &addr, kSystemNameKind, 0, 0);
}

// The names "vdp-" and "pipe-" of a disk, straight into the directory; the
// directory registration process, once built, takes this over with its
// retries.
int32_t RegisterDisk(const MChar* name, const TvNetAddr& file, const TvNetAddr& pipe) {
    int32_t rc = RegisterName(u"vdp-", name, file);
    if (rc != 0) zotrace(1, "\nPodRegisterDisks: vdp- name not registered (%d)", rc);
    const int32_t rc2 = RegisterName(u"pipe-", name, pipe);
    if (rc2 != 0) zotrace(1, "\nPodRegisterDisks: pipe- name not registered (%d)", rc2);
    return rc != 0 ? rc : rc2;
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
