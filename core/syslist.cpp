/*
 * Loads the system list, a binary file in the program folder that names each service's executable
 * and DLLs, and registers these as asset information. CoreSysListInit must run first, because it
 * sets the path and the file's own asset record that the other functions share. CoreSysListImport
 * can then fetch a newer copy, and CoreSLstReadSysList reads the header and the asset records one
 * after another. The file is read strictly forwards, so an asset that is not wanted must still
 * have its DLL records read past.
 */
#include "core/syslist.h"

#include <cerrno>
#include <cstring>

#include "core/coretrace.h"
#include "core/defaultmsg.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "core/swupdate.h"
#include "core/syslistfile.h"
#include "platform/host/hostpath.h"
#include "platform/kernel/paths.h"
#include "platform/net/sysarea/svctable.h"
#include "strings/mstr.h"

namespace {

constexpr char kSysListName[] = "syslist";

std::string gPath;
// The syslist's own asset record, which lets the list be imported like any other file.
AssetFileRecord gRecord;

// Reads exactly `bytes` bytes: false on a short read.
bool ReadBytes(std::FILE* file, uint8_t* buf, size_t bytes) {
    return std::fread(buf, 1, bytes, file) == bytes;
}

// Message 146 for the syslist (after the caller's log line).
int32_t ReadFailed() {
    CoreMsgStr(kMsgReadFailed, gPath.c_str());
    return kCoreReadFailed;
}

// The record's templates name host paths: '\' becomes '/'.
void ConvertTemplate(AssetFileRecord& f) {
    // The copy writes no terminator and counts on the conversion keeping the length: a shorter
    // result would leave the old tail in place, a longer one could run past the field.
    const std::string path = HostPathFromConfig(f.destTemplate);
    std::memcpy(f.destTemplate, path.data(), path.size());
}

std::string NameText(const AssetFileRecord& f) {
    char text[kAssetNameChars + 1];
    MStrToNC(text, f.name, static_cast<int32_t>(sizeof text));
    return text;
}

}  // namespace

void CoreSysListInit() {
    CoreTrace(1, "\nEntering CoreSysListInit");
    gPath = GetEXEPath() + "/" + kSysListName;
    // Zeroed first, so that nothing from an earlier call stays in the record.
    gRecord = AssetFileRecord{};
    MStrFrCs(gRecord.name, kSysListName);
    std::strncpy(gRecord.destTemplate, gPath.c_str(), kAssetTemplateBytes);
    // A flag word of 0 would apply on no node. The restart bit is left out, so the import goes
    // into place and not into the update folder.
    gRecord.flags = kAssetFileAnyNode;
    CoreTrace(1, "\nLeaving CoreSysListInit.");
}

const std::string& CoreSysListPath() {
    return gPath;
}

const AssetFileRecord& CoreSysListRecord() {
    return gRecord;
}

int32_t CoreSysListImport() {
    // Asked once, so that both import steps act on the same answer.
    const bool suppressed = CoreUpdatesSuppressed();
    int32_t code = 0;
    MChar name[kAssetNameChars + 1] = {};
    // Names the syslist in the message below unless a step puts another name there, such as the
    // overlays folder for 8010.
    MStrNCpy(name, gRecord.name, kAssetNameChars);
    int32_t rc = CoreImportInit(suppressed, &code, name, kAssetNameChars + 1);
    if (rc == kCoreOk) {
        // CoreImportFile may change the record it is given, so it gets a copy and gRecord stays as
        // initialised. The result can be 8032, which means imported and is no failure.
        AssetFileRecord record = gRecord;
        rc = CoreImportFile(suppressed, &record, nullptr, 0, &code, name, kAssetNameChars + 1);
    }
    CorePrintDefaultMsg(rc, code, name);
    return rc;
}

int32_t CoreSLstReadSysList() {
    CoreTrace(1, "\nEntering CoreSLstReadSysList");
    std::FILE* file = std::fopen(gPath.c_str(), "rb");
    if (file == nullptr) {
        CoreTrace(1, "\nFailed to open file \"%s\". (%d).", gPath.c_str(), errno);
        const int32_t rc = ReadFailed();
        CoreTrace(1, "\nLeaving CoreSLstReadSysList, rc=%d.", rc);
        return rc;
    }
    int32_t count = 0;
    int32_t rc = CSLstReadHeader(file, &count);
    // The first failure ends the loop, but assets registered before it stay registered. A count of
    // 0 or less reads nothing and gives kCoreOk.
    for (int32_t i = 0; rc == kCoreOk && i < count; ++i)
        rc = CSLstCreateAssetInfo(file);
    std::fclose(file);
    CoreTrace(1, "\nLeaving CoreSLstReadSysList, rc=%d.", rc);
    return rc;
}

// Sets *count only when it returns kCoreOk. A bad magic ends the reading; a different version only
// puts out a message, and the count is still handed over.
int32_t CSLstReadHeader(std::FILE* file, int32_t* count) {
    uint8_t buf[kSysListHeaderBytes];
    if (!ReadBytes(file, buf, sizeof buf)) {
        CoreTrace(1, "\nFailed to read hdr from file \"%s\". (%d).", gPath.c_str(), errno);
        return ReadFailed();
    }
    const SysListHeader h = DecodeSysListHeader(buf);
    if (h.magic != kSysListMagic) {
        CoreTrace(1, "\nBad magic number, %x, in file \"%s\".  Expected %x.", h.magic,
                  gPath.c_str(), kSysListMagic);
        CoreMsgStr(kMsgFileCorrupted, gPath.c_str());
        return kCoreReadFailed;
    }
    if (h.version != kSysListVersion) {
        CoreTrace(1, "\nBad version number, %d, in file \"%s\".  Expected %d.", h.version,
                  gPath.c_str(), kSysListVersion);
        CoreMsgStr(kMsgFileIncompatible, gPath.c_str());
    }
    *count = h.count;
    return kCoreOk;
}

// Whenever this returns kCoreOk, the asset record and all its DLL records have been consumed, so
// the file stands at the next asset. After a failure the position is undefined and the caller must
// stop.
int32_t CSLstCreateAssetInfo(std::FILE* file) {
    CoreTrace(1, "\nEntering CSLstCreateAssetInfo");
    int32_t rc = kCoreOk;
    uint8_t buf[kSysListAssetBytes];
    if (!ReadBytes(file, buf, sizeof buf)) {
        CoreTrace(1, "\nFailed to read asset info from file \"%s\". (%d).", gPath.c_str(), errno);
        rc = ReadFailed();
        CoreTrace(1, "\nLeaving CSLstCreateAssetInfo, rc=%d.", rc);
        return rc;
    }
    const SysListAsset asset = DecodeSysListAsset(buf);
    // Vd's software belongs on the file-service host only, the asset
    // manager's on its host only.
    const bool notHere = (asset.assetId == CoreGetReservedId(kSvcTypePrimaryFile) &&
                          CoreSysFlagTest(kSysFlagFileService) == 0) ||
                         (asset.assetId == CoreGetReservedId(kSvcTypeAssetManager) &&
                          CoreSysFlagTest(kSysFlagAssetManager) == 0);
    if (notHere) {
        rc = CSLstSkipDlls(file, asset.dllCount);
    } else if (CoreFindAssetInfo(asset.assetId, nullptr) != kCoreNotFound) {
        // The first asset information for an id wins; a later record with the same id is read
        // past.
        CoreTrace(1, "\nCoreFindAssetInfo(assetId=%d) found", static_cast<int32_t>(asset.assetId));
        rc = CSLstSkipDlls(file, asset.dllCount);
    } else {
        AssetInfo info;
        rc = CoreAllocAssetInfo(&info, asset.dllCount);
        if (rc != kCoreOk) {
            CoreMsg(kMsgNoMemory);
        } else {
            info.assetId = asset.assetId;
            info.exe = asset.exe;
            ConvertTemplate(info.exe);
            CoreTrace(3, "\nCSLstCreateAssetInfo for assetId=%d",
                      static_cast<int32_t>(asset.assetId));
            CoreTrace(3, "\nEXE: %s %x", NameText(info.exe).c_str(), info.exe.flags);
            uint8_t dll[kSysListDllBytes];
            // One record is read per entry, so the allocation above has to provide exactly
            // dllCount entries.
            for (AssetFileRecord& d : info.dlls) {
                if (!ReadBytes(file, dll, sizeof dll)) {
                    CoreTrace(1, "\nFailed to read dll info from file \"%s\". (%d).", gPath.c_str(),
                              errno);
                    rc = ReadFailed();
                    break;
                }
                d = DecodeSysListDll(dll);
                ConvertTemplate(d);
                CoreTrace(3, "\nDLL: %s %x", NameText(d).c_str(), d.flags);
            }
            // Registered only when every DLL record has been read, so a truncated file never
            // leaves a half-filled asset behind.
            if (rc == kCoreOk) rc = CoreAddAssetInfo(info);
        }
    }
    CoreTrace(1, "\nLeaving CSLstCreateAssetInfo, rc=%d.", rc);
    return rc;
}

// Reads the records instead of seeking, because a seek beyond the end would succeed and hide a
// truncated file. A count of 0 reads nothing.
int32_t CSLstSkipDlls(std::FILE* file, uint16_t dllCount) {
    uint8_t dll[kSysListDllBytes];
    for (uint16_t i = 0; i < dllCount; ++i) {
        if (!ReadBytes(file, dll, sizeof dll)) {
            CoreTrace(1, "\nFailed to read dlls from file \"%s\". (%d).", gPath.c_str(), errno);
            return ReadFailed();
        }
    }
    return kCoreOk;
}
