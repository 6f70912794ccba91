// Renaming a file.
#include "diskserver/store/dirrename.h"

#include "diskserver/store/dirent.h"
#include "diskserver/store/dirops.h"

namespace {

// Decodes, changes and encodes the whole entry, so its file id, icon and date stay as they were.
void SetName(uint8_t* entry, const void* name) {
    DirEntry e = DirEntryDecode(entry);
    DirNameCopy(e.name, static_cast<const MChar*>(name));
    DirEntryEncode(e, entry);
}

}  // namespace

int32_t DirRename(FileId fid, const MChar* name, const UserAccess& user) {
    FileStatus st;
    if (int32_t rc = DirStatusWithRights(fid, user, kRightWrite, &st); rc < 0) return rc;
    FileStatus cont;
    if (int32_t rc = DirStatusWithRights(st.container, user, kRightWrite, &cont); rc < 0) return rc;
    if (int32_t rc = DirEditEntry(st.container, fid, SetName, name, true); rc < 0) return rc;
    // Runs only after the entry has its new name, so a refused or failed rename never changes the
    // file's date.
    if (int32_t rc = DirTouch(fid, kTouchObject); rc < 0) return rc;
    return static_cast<int32_t>(fid);
}

int32_t DirSetEntryName(FileId container, FileId fid, const MChar* name) {
    // Passing false leaves the container's `modified` alone.
    return DirEditEntry(container, fid, SetName, name, false);
}
