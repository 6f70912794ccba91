#include "platform/vove/vovestatus.h"

#include "platform/kernel/kernel.h"
#include "platform/vove/wire/fsstatus.h"

namespace {

struct StatusWords {
    int32_t status;
    const char* text;
};

// The disk and volume codes are named in the store (storestatus.h,
// podstatus.h), which this library does not see; a server passes them
// through in its replies.
constexpr StatusWords kWords[] = {
    {kKernNoMemory, "out of memory"},
    // File service.
    {kFsNoAnswer, "the disk server does not answer"},
    {kFsBadHandle, "not an open file"},
    {kFsNotFound, "no such file or folder"},
    {kFsNoAccess, "no access"},
    {kFsStaleFileId, "the file no longer exists"},
    {kFsVolumeOffline, "volume offline"},
    {kFsPastEnd, "past the end of the file"},
    {kFsNameTooLong, "name longer than 80 characters"},
    {kFsDiskFull, "volume full"},
    {kFsIoError, "disk read or write failed"},
    {kFsBadArgument, "bad request"},
    {kFsBadOffset, "bad offset"},
    {kFsBadLength, "bad length"},
    {kFsNotContainer, "not a folder"},
    {kFsInOwnSubtree, "a folder cannot go into itself"},
    {kFsInProgress, "the request is still being served"},
    // Disks.
    {-701, "volume not ready"},
    {-702, "pod cannot be opened or is damaged"},
    {-706, "refused in the disk's state"},
    // Pods and volumes.
    {-1000, "the disk has no pod"},
    {-1101, "block already allocated"},
    {-1102, "block not allocated"},
    {-1103, "block outside the volume"},
    {-1104, "bad volume number"},
    {-1105, "bad file system root"},
    {-1107, "map file broken"},
};

}  // namespace

const char* VdStatusText(int32_t status) {
    for (const StatusWords& w : kWords) {
        if (w.status == status) return w.text;
    }
    return nullptr;
}

std::string VdStatusWords(int32_t status) {
    const char* text = VdStatusText(status);
    if (text == nullptr) return "status " + std::to_string(status);
    return std::string(text) + " (" + std::to_string(status) + ")";
}
