/*
 * Brings the files of a service's asset up to date and yields the path of its program.
 * CoreUpdateSvc marks the entry as updating, opens the import, then passes the program and after
 * it the DLLs through CoreImportFile, which plans a destination for each and imports it. Files
 * that need a restart go to the update folder and onto the update list, which is committed after
 * the last of them. A due reboot or restart travels in the system flags; CoreUpdateSvcChecked acts
 * on them, while callers of CoreUpdateSvc must look at them themselves.
 */
#include "core/swupdate.h"

#include <cctype>
#include <cstring>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/defaultmsg.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/monitor.h"
#include "core/msgtable.h"
#include "core/serverwait.h"
#include "core/updlist.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/vove/voveimport.h"

namespace {

constexpr uint32_t kBusyRetryMs = 15000;
constexpr size_t kImportNameBytes = 481;

// Holds a function rather than a path, so a folder is looked up when its placeholder is met.
struct Placeholder {
    const char* text;
    std::string (*dir)();
};
// The texts must be in lower case, because FindNoCase lowers only the text it searches.
const Placeholder kPlaceholders[] = {
    {"<exe>", GetEXEPath}, {"<dll>", GetDLLPath}, {"<lmm>", GetLMMPath},
    {"<help>", GetHELPPath}, {"<db>", GetDBPath},
};

void SetCode(int32_t* code, int32_t value) {
    if (code != nullptr) *code = value;
}

void SetExe(char* exe, size_t bytes, const std::string& path) {
    if (exe == nullptr || bytes == 0) return;
    // A path that does not fit is cut to leave room for the terminator: 481 bytes carry at most
    // 480 characters.
    const size_t n = path.size() < bytes ? path.size() : bytes - 1;
    std::memcpy(exe, path.data(), n);
    exe[n] = '\0';
}

// The position of `needle` in `text` ignoring case, or npos.
size_t FindNoCase(const std::string& text, const char* needle) {
    const size_t n = std::strlen(needle);
    // Written as a sum so that a text shorter than the needle ends the loop at once; the unsigned
    // difference would wrap around.
    for (size_t i = 0; i + n <= text.size(); ++i) {
        size_t k = 0;
        while (k < n && std::tolower(static_cast<unsigned char>(text[i + k])) == needle[k])
            ++k;
        if (k == n) return i;
    }
    return std::string::npos;
}

bool HasDotDot(const std::string& path) {
    size_t from = 0;
    for (;;) {
        const size_t slash = path.find('/', from);
        // Compares whole path parts: "a/../b" is caught, while "a..b/c" passes. The last part has
        // no slash after it and is compared to the end of the path.
        if (path.compare(from, slash == std::string::npos ? std::string::npos : slash - from,
                         "..") == 0) {
            return true;
        }
        if (slash == std::string::npos) return false;
        from = slash + 1;
    }
}

bool Below(const std::string& path, const std::string& dir) {
    // The character after the prefix must be a slash, so "/opt/zorlo2/x" does not count as below
    // "/opt/zorlo". The folder must come without a trailing slash, and an empty folder contains
    // nothing.
    return !dir.empty() && path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

// The one place imports may write: the installation folder (its EXE, DLL,
// HELP, DB and update folders) and the LMM cache.
bool Allowed(const std::string& path) {
    // The prefix test looks at the text alone, and "dir/../x" would pass it; that is why parts of
    // ".." are ruled out first.
    return !HasDotDot(path) && (Below(path, GetTvPath()) || Below(path, GetLMMPath()));
}

// The node's private copy of the template's file, "" when it has none.
std::string PrivateCopy(const std::string& templ) {
    const std::string dir = GetLMMPrivateDir();
    if (dir.empty()) return "";
    // Only the base name counts here, so the template's folder or placeholder has no influence on
    // where the private copy is looked for.
    const std::string path = dir + "/" + CoreBaseName(templ);
    const int32_t rc = CoreCheckFile(path.c_str(), false);
    // A read-only file is accepted as well as a writable one.
    return rc == kCoreOk || rc == kCoreReadOnly ? path : "";
}

int32_t MapImportResult(int32_t ft) {
    switch (ft) {
        case kFtOk:
            return kCoreOk;
        case kFtNoMemory:
            return kCoreNoMemory;
        case kFtNotDirectory:
            return kCoreNotDirectory;
        case kFtNotFlatFile:
            return kCoreNotFlatFile;
        case kFtNotFound:
            return kCoreFileNotFound;
        case kFtReadOnly:
            return kCoreReadOnly;
        case kFtInUse:
            return kCoreInUse;
        case kFtDiskFull:
            return kCoreDiskFull;
        case kFtImported:
            return kCoreImported;
        // Other results collapse into kCoreFailed; CoreImportFile hands the finer code out through
        // its code parameter. kFtBusy does not get here, since the import loop retries it.
        default:
            return kCoreFailed;
    }
}

}  // namespace

bool CoreFileAppliesHere(uint32_t flags) {
    // A record with no flags at all applies nowhere; otherwise the bits that describe the node are
    // held against the system flags.
    const uint32_t need = flags & kAssetFileNodeMask;
    return flags != 0 && CoreSysFlagMatch(need, need) != 0;
}

bool CoreUpdatesSuppressed() {
    if (CoreSysFlagTest(kSysFlagNoUpdate) != 0) return true;
    if (CoreSysFlagTest(kSysFlagFileService) == 0) return false;
    // The file-service host imports from its own Vd: while that is not
    // running (its first start, a restart after it ended) nothing could
    // answer, so the check runs as with updates off.
    SvcEntry vd;
    uint32_t next = 0;
    // An entry that cannot be read is treated like one that is not running.
    return CoreGetSvcEntryById(CoreGetReservedId(kSvcTypePrimaryFile), &vd, &next, 3000, 1) !=
               kCoreOk ||
           vd.state != kSvcStateRunning;
}

int32_t CoreImportPlanFor(const char* templ, uint32_t flags, CoreImportPlan* plan) {
    *plan = CoreImportPlan{};
    plan->templ = templ != nullptr ? templ : "";
    for (const Placeholder& p : kPlaceholders) {
        // One placeholder at most is replaced, the first of the table that occurs. "<EXE>/svc"
        // becomes the EXE folder followed by "/svc", and text before the placeholder is kept.
        const size_t at = FindNoCase(plan->templ, p.text);
        if (at == std::string::npos) continue;
        plan->templ = plan->templ.substr(0, at) + p.dir() + plan->templ.substr(at + std::strlen(p.text));
        break;
    }
    // Measured after the replacement, because CoreImportFile copies the expanded template back
    // into the record's field.
    if (plan->templ.size() > kAssetTemplateBytes) return kCoreFailed;
    if (CoreIsAbsPath(plan->templ)) {
        plan->destination = plan->templ;
    } else {
        // A template with a folder part goes below the installation folder, so "db/x.dat" ends up
        // in its db folder; a bare name goes to the EXE or the DLL folder depending on its kind.
        const std::string base = plan->templ.find('/') != std::string::npos ? GetTvPath()
                                 : CoreIsExeFile(plan->templ)               ? GetEXEPath()
                                                                            : GetDLLPath();
        if (base.empty()) return kCoreEnvUndefined;
        plan->destination = base + "/" + plan->templ;
    }
    // A file that needs a restart is written to the update folder under its base name, and the
    // update list later pairs it with its destination. For other files target and destination are
    // the same.
    plan->target = (flags & kAssetFileRestart) != 0
                       ? GetUpdatePath() + "/" + CoreBaseName(plan->templ)
                       : plan->destination;
    // Both ends are tested, since a file parked in the update folder is still meant for its
    // destination.
    plan->inside = Allowed(plan->destination) && Allowed(plan->target);
    return kCoreOk;
}

int32_t CoreImportInit(bool suppressed, int32_t* code, MChar* name, size_t nameUnits) {
    if (suppressed) return kCoreOk;
    // A busy file service is asked again every 15 seconds with no upper limit. The continue below
    // belongs to this loop, so first turns false and the notice appears once.
    for (bool first = true;; first = false) {
        int32_t ftCode = 0;
        const int32_t rc = FtImportInit(kOverlaysFolder, &ftCode);
        switch (rc) {
            case kFtOk:
                return kCoreOk;
            case kFtNotFound:
                CoreNameOut(name, nameUnits, kOverlaysFolder);
                return kCoreFileNotFound;
            case kFtDiskFull:
                return kCoreDiskFull;
            case kFtBusy:
                if (first) CoreServerNotResponding(kSlowFileService);
                Dawdle(kBusyRetryMs);
                continue;
            default:
                // Falls back to the import's own result when no finer code came back, so that the
                // caller does not see 0 for a failure.
                SetCode(code, ftCode != 0 ? ftCode : rc);
                return kCoreFailed;
        }
    }
}

int32_t CoreImportFile(bool suppressed, AssetFileRecord* record, char* exe, size_t exeBytes,
                       int32_t* code, MChar* name, size_t nameUnits) {
    CoreTrace(1, "\nEntering CoreImportFile");
    int32_t rc = kCoreOk;
    std::string result;
    const std::string templ = record->destTemplate;
    char fileName[kAssetNameChars + 1];
    MStrToNC(fileName, record->name, static_cast<int32_t>(sizeof fileName));
    // No destination is not an error: the path handed out is empty and rc stays 0, which
    // CoreStartSvc turns into kCoreNoExecutable.
    if (templ.empty()) {
        CoreTrace(3, "\nNull destination path");
    } else if (!CoreFileAppliesHere(record->flags)) {
        CoreTrace(3, "\nFile \"%s\" not imported; does not match local configuration", fileName);
        CoreTrace(1, "\nLeaving CoreImportFile, rc=%d.", rc);
        // Leaves exe untouched, unlike the other ways out, so the caller has to pass a buffer that
        // is already empty.
        return rc;
    } else if (const std::string priv = PrivateCopy(templ); !priv.empty()) {
        result = priv;
        CoreTrace(3, "\nUsing private software:");
        CoreTrace(3, "\n\t\"%s\".", result.c_str());
    } else if (suppressed) {
        CoreTrace(3, "\nSkipping software update for \"%s\".", templ.c_str());
        result = templ;
    } else {
        CoreImportPlan plan;
        rc = CoreImportPlanFor(templ.c_str(), record->flags, &plan);
        if (rc == kCoreEnvUndefined) CoreNameOut(name, nameUnits, "ZORLO_DIR");
        if (rc == kCoreOk) {
            // Cleared in full first, so no tail of a longer old template remains behind the
            // expanded one. FtImportFile receives the record in this form.
            std::memset(record->destTemplate, 0, sizeof record->destTemplate);
            std::memcpy(record->destTemplate, plan.templ.data(), plan.templ.size());
            CoreTrace(3, "\nSrc=%s", fileName);
            CoreTrace(3, "\nDst=%s ==> Dst=%s", plan.templ.c_str(), plan.target.c_str());
        }
        if (rc == kCoreOk && !plan.inside) {
            // Nothing outside the installation and the LMM cache is written.
            CoreTrace(1, "\nNot imported: \"%s\" lies outside the installation folder.",
                      plan.target.c_str());
            // rc stays 0, so the update goes on with the next file and the caller still gets a
            // path for this one.
            result = plan.templ;
        } else if (rc == kCoreOk) {
            char where[kImportNameBytes] = {};
            int32_t ft = kFtOk;
            // Retries a busy service in the same way as CoreImportInit, with one notice and no
            // limit.
            for (bool first = true;; first = false) {
                int32_t ftCode = 0;
                ft = FtImportFile(*record, plan.destination, plan.target, where, sizeof where,
                                  &ftCode);
                if (ft != kFtBusy) {
                    // kFtImported is a success too: it says that a new file was written, where
                    // kFtOk says that none was needed.
                    if (ft != kFtOk && ft != kFtImported) SetCode(code, ftCode != 0 ? ftCode : ft);
                    break;
                }
                if (first) CoreServerNotResponding(kSlowFileService);
                Dawdle(kBusyRetryMs);
            }
            rc = MapImportResult(ft);
            // Relies on the numeric order of the kFt constants: the results in this range concern
            // a particular file, whose name the import left in where. A constant added or moved
            // within the range changes what is reported.
            if (ft >= kFtNotDirectory && ft <= kFtInUse) CoreNameOut(name, nameUnits, where);
            // The flags below are raised only after a real import, so a file that was already
            // current does not ask for a reboot or restart.
            if (rc == kCoreImported) {
                CoreTrace(3, "\nImported software to:");
                CoreTrace(3, "\n\t\"%s\".", plan.destination.c_str());
                if ((record->flags & kAssetFileReboot) != 0) {
                    CoreTrace(3, "\n(reboot required)");
                    CoreSysFlagSet(kSysFlagReboot);
                }
                if ((record->flags & kAssetFileRestart) != 0) {
                    // The list entry comes before the flag: if it cannot be added, the import
                    // counts as failed and this file requests no restart.
                    if (CoreUpdListAdd(plan.target, plan.destination) != kCoreOk) {
                        rc = kCoreFailed;
                    } else {
                        CoreTrace(3, "\n(restart required)");
                        CoreSysFlagSet(kSysFlagRestart);
                    }
                }
            }
            // The final place is handed out even while the new file still waits in the update
            // folder.
            result = plan.destination;
        }
    }
    SetExe(exe, exeBytes, result);
    CoreTrace(1, "\nLeaving CoreImportFile, rc=%d.", rc);
    return rc;
}

int32_t CoreUpdateSvc(SvcEntry* entry, char* exe, size_t exeBytes, int32_t* code, MChar* name,
                      size_t nameUnits) {
    // The updating state is temporary; this value goes back into the entry at the end, whether the
    // check succeeded or not.
    const uint32_t remembered = entry->state;
    const bool suppressed = CoreUpdatesSuppressed();
    int32_t rc = kCoreOk;
    if (!suppressed) {
        entry->state = kSvcStateUpdating;
        if (const int32_t stored = CoreSetSvcEntryById(entry->id, *entry, 3000, 1);
            stored != kCoreOk) {
            CoreTrace(1, "\nFailed to CoreSetSvcInfoById (%d)", stored);
            SetCode(code, stored);
            rc = kCoreFailed;
        }
        if (rc == kCoreOk) {
            CoreMsgMStr(kMsgCheckingSoftware, entry->name);
            rc = CoreImportInit(false, code, name, nameUnits);
            CoreNameOut(name, nameUnits, kOverlaysFolder);
        }
    }
    if (rc == kCoreOk) {
        AssetInfo info;
        rc = CoreFindAssetInfo(entry->assetId, &info);
        if (rc != kCoreOk) SetCode(code, rc);
        if (rc == kCoreOk) {
            // The commit point: the last file that needs a restart.
            int32_t commit = -1;
            // Searched from the back, with DLLs numbered from 1: if the first two of three need a
            // restart, commit becomes 2. The program is number 0 and comes into question only when
            // no DLL does, because it is imported first; -1 means that nothing needs a commit.
            for (size_t i = info.dlls.size(); i > 0 && commit < 0; --i) {
                if ((info.dlls[i - 1].flags & kAssetFileRestart) != 0)
                    commit = static_cast<int32_t>(i);
            }
            if (commit < 0 && (info.exe.flags & kAssetFileRestart) != 0) commit = 0;
            // Taken back before the first import, so a failure partway leaves the list uncommitted
            // and a half-complete set of files is not marked as ready.
            if (commit >= 0) CoreUpdListUncommit();
            bool imported = false;
            // The updating message appears with the first file that was really imported, and a
            // progress mark follows for that file and each later one.
            auto noteImport = [&](int32_t result) {
                if (result != kCoreImported) return;
                if (!imported) CoreMsgMStr(kMsgUpdatingSoftware, entry->name);
                imported = true;
                CoreMsg(kMsgUpdateMark);
            };
            rc = CoreImportFile(suppressed, &info.exe, exe, exeBytes, code, name, nameUnits);
            noteImport(rc);
            if (commit == 0 && (rc == kCoreOk || rc == kCoreImported)) CoreUpdListCommit();
            // The first failure ends the loop, and with it any commit that was still to come.
            for (size_t i = 1; i <= info.dlls.size() && (rc == kCoreOk || rc == kCoreImported);
                 ++i) {
                // No exe buffer is passed, so a DLL cannot overwrite the program's path.
                rc = CoreImportFile(suppressed, &info.dlls[i - 1], nullptr, 0, code, name,
                                    nameUnits);
                noteImport(rc);
                // Commits even if this file itself was current, because files before it may have
                // been put on the list.
                if (static_cast<int32_t>(i) == commit && (rc == kCoreOk || rc == kCoreImported)) {
                    CoreUpdListCommit();
                }
            }
            if (rc == kCoreOk || rc == kCoreImported) {
                if (!suppressed) {
                    CoreMsgMStr(imported ? kMsgSoftwareUpdated : kMsgNoUpdateNeeded, entry->name);
                }
                // kCoreImported is folded into kCoreOk, since callers take any other value for a
                // failure.
                rc = kCoreOk;
            }
        }
    }
    entry->state = remembered;
    // Writes the old state back. A failed store is reported only if nothing failed earlier, so the
    // first cause is kept.
    if (const int32_t stored = CoreSetSvcEntryById(entry->id, *entry, 3000, 1);
        stored != kCoreOk && rc == kCoreOk) {
        CoreTrace(1, "\nFailed to CoreSetSvcInfoById (%d)", stored);
        SetCode(code, stored);
        rc = kCoreFailed;
    }
    return rc;
}

int32_t CoreUpdateSvcChecked(SvcEntry* entry, char* exe, size_t exeBytes, int32_t* code,
                             MChar* name, size_t nameUnits) {
    const int32_t rc = CoreUpdateSvc(entry, exe, exeBytes, code, name, nameUnits);
    // After a failed check the flags are not acted on, even if one of its files has raised them.
    if (rc != kCoreOk) return rc;
    // Reboot is tested before restart, so it decides when both are due. The flags belong to the
    // whole system and may stem from an earlier service's update.
    if (CoreSysFlagTest(kSysFlagReboot) != 0) {
        CoreMsg(kMsgRebootRequired);
        CoreExit(kCoreOk);
    }
    if (CoreSysFlagTest(kSysFlagRestart) != 0) {
        CoreMsg(kMsgUpdateRestarting);
        CoreRestart();
    }
    return rc;
}

void CoreUpdResetFiles(uint32_t id) {
    SvcEntry entry;
    uint32_t next = 0;
    // The software check needs a complete entry, because it stores the entry back; Core ends if it
    // cannot be read.
    if (const int32_t rc = CoreGetSvcEntryById(id, &entry, &next, -1, 1); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to CoreGetSvcEntryById (%d)", rc);
        CoreMsgInternalError("CoreUpdResetFiles,CoreGetSvcEntryById", rc);
        CoreExit(rc);
    }
    int32_t code = 0;
    MChar name[kAssetNameChars + 1] = {};
    // Run for its effect on the files alone: no path is asked for and nothing is spawned. In
    // contrast to CoreStartSvc, any failure here ends Core.
    const int32_t rc = CoreUpdateSvcChecked(&entry, nullptr, 0, &code, name, kAssetNameChars + 1);
    if (rc != kCoreOk) {
        CoreMsgMStr(kMsgUpdateFailed, entry.name);
        CoreMsgInt(kMsgErrorCode, code);
        CorePrintDefaultMsg(rc, code, name);
        CoreExit(rc);
    }
}
