// The 911 log's file calls through the disk-service client library, which
// reaches this server's own disks through its disk finder.
#include "diskserver/service/log911.h"
#include "platform/vove/vove.h"

namespace {

int32_t MapName(FileId start, const char* path) {
    return VdMMapName(start, path);
}
int32_t Create(FileId container, const char* name, const IconInfo* icon, uint16_t kind) {
    return VdMCreate(container, name, icon, kind);
}

const Log911FileOps kClientOps{MapName,         Create, VdMGetOptions, VdMSetOptions,
                               VdGetFileStatus, VdOpen, VdRWrite,      VdClose};

}  // namespace

const Log911FileOps* Log911ClientOps() {
    return &kClientOps;
}
