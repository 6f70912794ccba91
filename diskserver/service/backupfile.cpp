/*
 * Names backup sets and carries a host file from its first byte to its final name. A writer calls
 * BackupFileStart, streams its data, passes the stream's result to BackupFileEnd and then calls
 * BackupFilePlace; a failed lead, stream or rename removes the partial file. A reader calls
 * BackupFileOpen, which leaves the file standing just past the lead. No state is kept between
 * calls: the open XferFile is the caller's until BackupFileEnd or the caller itself closes it.
 */
#include "diskserver/service/backupfile.h"

#include "diskserver/service/xferstatus.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/hostfile.h"

namespace {

constexpr MChar kBackupTail[] = u" Backup";
constexpr char kPartialSuffix[] = ".partial";

size_t Units(const MChar* s) {
    return s == nullptr ? 0 : static_cast<size_t>(MStrLen(s));
}

}  // namespace

void BackupSetName(const MChar* volume, const MChar* subtree, const MChar* suffix,
                   MChar name[kTapeNameUnits]) {
    const MChar* lead = volume;
    if (subtree != nullptr) {
        const MChar* bar = MStrFCh(subtree, u'|');
        lead = bar != nullptr ? bar + 1 : u"";
    } else {
        suffix = nullptr;  // a volume's set has none
    }
    const size_t tail = Units(suffix) + Units(kBackupTail);
    // The tail is reserved first and the lead gets the rest of the 99 units: " Desktops" (9) and "
    // Backup" (7) leave 83. A tail of 99 or more leaves 0, which also keeps the unsigned
    // subtraction from wrapping.
    const size_t room = kTapeNameUnits - 1 > tail ? kTapeNameUnits - 1 - tail : 0;
    size_t n = 0;
    for (size_t i = 0; lead != nullptr && lead[i] != 0 && i < room; ++i)
        name[n++] = lead[i];
    for (const MChar* part : {suffix, kBackupTail}) {
        // The bound is tested again here because a long suffix alone could fill the name; the last
        // unit stays free for the terminator.
        for (size_t i = 0; part != nullptr && part[i] != 0 && n < kTapeNameUnits - 1; ++i)
            name[n++] = part[i];
    }
    name[n] = 0;
}

std::string BackupPartialPath(const std::string& path) {
    return path + kPartialSuffix;
}

int32_t BackupFileStart(const std::string& partial, const TapeVolumeHeader* header,
                        XferFile** file, int32_t* hostStatus) {
    *hostStatus = 0;
    if (XferFileCreate(partial.c_str(), file, hostStatus) != 0) return kXferDeviceFailed;
    if (header == nullptr) return 0;
    // The host status is fetched while the file is still open, and the caller's pointer is nulled
    // so that it cannot be used or closed again.
    if (BackupFileWriteLead(*file, *header) != 0) {
        *hostStatus = XferFileHostStatus(*file);
        XferFileClose(*file);
        *file = nullptr;
        HostFileRemove(partial.c_str());
        return kXferDeviceFailed;
    }
    return 0;
}

int32_t BackupFileWriteLead(XferFile* file, const TapeVolumeHeader& header) {
    uint8_t lead[kBackupFileLeadBytes];
    PutLe32(lead, 0, kBackupFileLeadWord);
    TapeVolumeHeaderEncode(header, lead + 4);
    return XferFileWrite(file, lead, sizeof lead);
}

int32_t BackupFileEnd(XferFile* file, const std::string& partial, int32_t rc,
                      int32_t* hostStatus) {
    *hostStatus = 0;
    const int32_t finished = XferFileFinish(file);
    // Asked before the close, which ends the use of the file object.
    const int32_t host = XferFileHostStatus(file);
    const int32_t closed = XferFileClose(file);
    // A negative rc is kept as the first cause even when the finish or close fails too. With rc 3,
    // a failed finish gives kXferDeviceFailed and its host status, while a failed close alone
    // gives the same result with host status 0.
    if (rc >= 0 && (finished != 0 || closed != 0)) {
        rc = kXferDeviceFailed;
        *hostStatus = finished != 0 ? host : 0;
    }
    if (rc < 0) HostFileRemove(partial.c_str());
    return rc;
}

int32_t BackupFilePlace(const std::string& partial, const std::string& path) {
    const int32_t moved = HostFileRename(partial.c_str(), path.c_str());
    if (moved != 0) HostFileRemove(partial.c_str());
    return moved;
}

int32_t BackupFileReadLead(XferFile* file, TapeVolumeHeader* header, uint32_t* leadBytes) {
    uint32_t got = 0;
    uint8_t lead[kBackupFileLeadBytes];
    // `got` moves on only after a whole step, so a wrong word and a cut header both report 4.
    bool ok = XferFileRead(file, lead, 4) == 0;
    if (ok) got = 4;
    ok = ok && GetLe32(lead, 0) == kBackupFileLeadWord &&
         XferFileRead(file, lead + 4, kTapeVolumeHeaderBytes) == 0;
    if (ok) got = kBackupFileLeadBytes;
    if (leadBytes != nullptr) *leadBytes = got;
    if (!ok) return kBackupFileBadLead;
    *header = TapeVolumeHeaderDecode(lead + 4);
    return 0;
}

int32_t BackupFileOpen(const std::string& path, XferFile** file, TapeVolumeHeader* header,
                       int32_t* hostStatus, uint32_t* leadBytes) {
    *hostStatus = 0;
    if (XferFileOpen(path.c_str(), file, hostStatus) != 0) {
        if (leadBytes != nullptr) *leadBytes = 0;
        return kBackupFileNoOpen;
    }
    if (BackupFileReadLead(*file, header, leadBytes) != 0) {
        *hostStatus = XferFileHostStatus(*file);
        XferFileClose(*file);
        *file = nullptr;
        return kBackupFileBadLead;
    }
    return 0;
}
