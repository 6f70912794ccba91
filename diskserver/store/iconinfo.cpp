// Icon info of container entries.
#include "diskserver/store/iconinfo.h"

#include "diskserver/store/dirops.h"

int32_t DirGetIconInfo(FileId container, FileId fid, IconInfo* out) {
    DirEntry e;
    if (int32_t rc = DirCopyEntry(container, fid, &e); rc < 0) return rc;
    *out = e.icon;
    return 0;
}

int32_t DirSetIconInfo(FileId container, FileId fid, const IconInfo& icon) {
    auto setIcon = [](uint8_t* entry, const void* arg) {
        DirEntry e = DirEntryDecode(entry);
        e.icon = *static_cast<const IconInfo*>(arg);
        DirEntryEncode(e, entry);
    };
    if (int32_t rc = DirEditEntry(container, fid, setIcon, &icon, false); rc < 0) return rc;
    // A disk root entered in the top container lies on another volume, which
    // may not be mounted.
    const int32_t rc = DirTouch(fid, kTouchObject);
    return rc < 0 && FileIdVolume(fid) != FileIdVolume(container) ? 0 : rc;
}
