/*
 * Fills a section record from keyword lines and turns the finished record into service-table
 * entries. Two tables tie the file's names to code: a keyword's reader checks that the section
 * allows it, then converts and stores the value, and a section's procedure runs after its lines
 * are read. CLCfgSectionReset must come first, because readers change only what a line names and
 * the procedures count on defaults for the rest. The procedures attach parameters and executable
 * before they enter the service, and set the system flag only once the entry is in.
 */
#include "core/cfgsections.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/builtins.h"
#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "core/svcstart.h"
#include "platform/host/hostpath.h"
#include "platform/net/sysarea/assetinfo.h"
#include "platform/net/sysarea/sysarea.h"
#include "strings/mstr.h"

namespace {

constexpr uint32_t kSectionDefaultFlags = 0x1C000000;
// The section defaults with the top bit, 0x80000000, added.
constexpr uint32_t kPfsConsoleFlags = 0x9C000000;
constexpr int16_t kDefaultCompatibility = 2;

// Bits of the sections a keyword is allowed (or obsolete) in.
constexpr uint32_t kInPfs = 1u << kCfgSectionPfs;
constexpr uint32_t kInAm = 1u << kCfgSectionAm;
constexpr uint32_t kInSvc = 1u << kCfgSectionSvc;
// Section types 1, 2 and 3 give the bits 2, 4 and 8, so this mask is 14.
constexpr uint32_t kInAll = kInPfs | kInAm | kInSvc;

// Pairs a service type with its asset id. An id of 0 must not be used in a row, because
// CLCfgAssetIdOfType returns 0 for a type it does not find.
struct AssetIdRow {
    uint32_t type;
    uint32_t assetId;
};
constexpr AssetIdRow kAssetIds[] = {
    {0xD00C, 0x200038}, {0xD009, 0x200039}, {0xD00D, 0x200048},
    {0xD00A, 0x200049}, {0xD007, 0x20005F}, {0xD02D, 0x20014C},
    // The instance service: its own number, as no asset of the realm has it.
    {kSvcTypeKvqInstance, kSvcTypeKvqInstance},
};

// 0 when the section allows the keyword; else the "Illegal keyword" trace
// and kCoreIllegalKeyword.
int32_t Allowed(const char* reader, const char* keyword, int32_t sectionType, uint32_t allowed) {
    // The section type is a bit position, so it must stay below 32. NET in [SVC] shows a refusal:
    // its mask is 2 | 4 = 6, the section's bit is 8, and they have no bit in common.
    if ((allowed & (1u << sectionType)) != 0) return kCoreOk;
    CoreTrace(3, "\n%s: Illegal keyword (%s) for section type %s.", reader, keyword,
              CLCfgSectionName(sectionType));
    CoreTrace(3, "  Ignored.");
    return kCoreIllegalKeyword;
}

// The readers return this before they store anything, so a refused value leaves its field as it
// was.
int32_t BadValue(const char* reader, const char* keyword, const char* value) {
    CoreTrace(1, "\n%s: Bad value for %s keyword, %s", reader, keyword, value);
    return kCoreBadValue;
}

int32_t ReadYesFlag(const char* reader, uint32_t bit, int32_t sectionType, const char* keyword,
                    const char* value, CLCfgSection* rec) {
    if (const int32_t rc = Allowed(reader, keyword, sectionType, kInAll); rc != kCoreOk) return rc;
    // Only the first character counts: "Y" and "yes" set the bit, anything else clears it.
    // Clearing matters because the record starts with default flags already set.
    if (value[0] == 'y' || value[0] == 'Y') {
        rec->flags |= bit;
    } else {
        rec->flags &= ~bit;
    }
    // Traces the whole flag word, not just the bit that changed.
    CoreTrace(3, "\n%s = %x", keyword, rec->flags);
    return kCoreOk;
}

int32_t CLCfgReadAutoStart(int32_t sectionType, const char* keyword, const char* value,
                           CLCfgSection* rec) {
    return ReadYesFlag("CLCfgReadAutoStart", kSvcFlagAutoStart, sectionType, keyword, value, rec);
}

int32_t CLCfgReadRestart(int32_t sectionType, const char* keyword, const char* value,
                         CLCfgSection* rec) {
    return ReadYesFlag("CLCfgReadRestart", kSvcFlagRestart, sectionType, keyword, value, rec);
}

int32_t CLCfgReadSession(int32_t sectionType, const char* keyword, const char* value,
                         CLCfgSection* rec) {
    return ReadYesFlag("CLCfgReadSession", kSvcFlagSession, sectionType, keyword, value, rec);
}

// A "%d" value into an i32 field, a "%hd" value into an i16 field.
template <typename Field>
int32_t ReadNumberInto(const char* reader, uint32_t allowed, int32_t sectionType,
                       const char* keyword, const char* value, Field* field) {
    if (const int32_t rc = Allowed(reader, keyword, sectionType, allowed); rc != kCoreOk) {
        return rc;
    }
    long v = 0;
    // The limits come from the field's own type, -32768 to 32767 for an int16_t. A number such as
    // 70000 lies outside them, where the cast alone would turn it into 4464.
    if (!CoreReadNumber(value, std::numeric_limits<Field>::min(), std::numeric_limits<Field>::max(),
                        &v)) {
        return BadValue(reader, keyword, value);
    }
    *field = static_cast<Field>(v);
    // The format must fit the width of the field, so it is chosen at compile time from the field's
    // size.
    if constexpr (sizeof(Field) == sizeof(int16_t)) {
        CoreTrace(3, "\n%s = %hd", keyword, *field);
    } else {
        CoreTrace(3, "\n%s = %d", keyword, *field);
    }
    return kCoreOk;
}

int32_t CLCfgReadCfgMem(int32_t sectionType, const char* keyword, const char* value,
                        CLCfgSection* rec) {
    return ReadNumberInto("CLCfgReadCfgMem", kInAll, sectionType, keyword, value, &rec->memory);
}

int32_t CLCfgReadParms(int32_t sectionType, const char* keyword, const char* value,
                       CLCfgSection* rec) {
    constexpr char kReader[] = "CLCfgReadParms";
    if (const int32_t rc = Allowed(kReader, keyword, sectionType, kInAll); rc != kCoreOk) return rc;
    // Equal length is refused too, to leave room for the terminating zero: at most 255 characters
    // fit in the 256 bytes.
    if (std::strlen(value) >= sizeof rec->parms) return BadValue(kReader, keyword, value);
    // Clearing the whole field supplies the terminator and removes the tail of an earlier, longer
    // PARMS line in the same section.
    std::memset(rec->parms, 0, sizeof rec->parms);
    std::memcpy(rec->parms, value, std::strlen(value));
    CoreTrace(3, "\n%s = %s", keyword, rec->parms);
    return kCoreOk;
}

int32_t CLCfgReadExe(int32_t sectionType, const char* keyword, const char* value,
                     CLCfgSection* rec) {
    constexpr char kReader[] = "CLCfgReadExe";
    if (const int32_t rc = Allowed(kReader, keyword, sectionType, kInAll); rc != kCoreOk) return rc;
    // Only the first word is the path, so arguments belong in PARMS and a path containing a blank
    // is cut there.
    const std::string path = HostPathFromConfig(CoreFirstWord(value));
    // The converted path is measured, since that is what gets stored. An empty one is refused, so
    // an empty exe field later means that the section had no EXE line.
    if (path.empty() || path.size() >= sizeof rec->exe) return BadValue(kReader, keyword, value);
    std::memset(rec->exe, 0, sizeof rec->exe);
    std::memcpy(rec->exe, path.data(), path.size());
    CoreTrace(3, "\n%s = %s", keyword, rec->exe);
    return kCoreOk;
}

int32_t CLCfgReadNetNum(int32_t sectionType, const char* keyword, const char* value,
                        CLCfgSection* rec) {
    constexpr char kReader[] = "CLCfgReadNetNum";
    if (const int32_t rc = Allowed(kReader, keyword, sectionType, kInPfs | kInAm); rc != kCoreOk) {
        return rc;
    }
    // Parsed into a local first, so a value that does not convert leaves the record's address
    // untouched.
    TvNetAddr addr;
    if (StrToTvNetAddr(CoreFirstWord(value).c_str(), &addr) != 0) {
        return BadValue(kReader, keyword, value);
    }
    rec->net = addr;
    CoreTrace(3, "\n%s = %lx", keyword, static_cast<unsigned long>(TvNetAddrHost(addr)));
    return kCoreOk;
}

// Allowed only in [PFS], whose procedure is the one that uses the field. REALM_NUM and REALM_NAME
// follow the same rule.
int32_t CLCfgReadCompatVer(int32_t sectionType, const char* keyword, const char* value,
                           CLCfgSection* rec) {
    return ReadNumberInto("CLCfgReadCompatVer", kInPfs, sectionType, keyword, value,
                          &rec->compatibility);
}

int32_t CLCfgReadRealmNum(int32_t sectionType, const char* keyword, const char* value,
                          CLCfgSection* rec) {
    return ReadNumberInto("CLCfgReadRealmNum", kInPfs, sectionType, keyword, value, &rec->realmNum);
}

// A name of at most 63 bytes into an MStr field; a longer one is a bad value
// (it would name another realm or service). Text of the host is UTF-8: a
// name that is valid UTF-8 is taken as such, any other byte by byte.
int32_t ReadName(const char* reader, int32_t sectionType, uint32_t allowed, const char* keyword,
                 const char* value, char16_t (&field)[kCfgNameChars]) {
    if (const int32_t rc = Allowed(reader, keyword, sectionType, allowed); rc != kCoreOk) {
        return rc;
    }
    // Counting bytes is enough for both branches: UTF-8 never needs more UTF-16 units than it has
    // bytes, as four bytes become two units and two become one. At most 63 units are stored and
    // the last stays zero.
    if (std::strlen(value) >= kCfgNameChars) return BadValue(reader, keyword, value);
    // The field is a reference to an array, so sizeof covers all 64 units. The copy below brings
    // no terminator and relies on these zeros.
    std::memset(field, 0, sizeof field);
    if (std::u16string wide; MStrFromUtf8Strict(value, &wide)) {
        std::memcpy(field, wide.data(), wide.size() * sizeof(char16_t));
    } else {
        MStrFrCs(field, value);
    }
    CoreTrace(3, "\n%s = %s", keyword, value);
    return kCoreOk;
}

int32_t CLCfgReadRealmName(int32_t sectionType, const char* keyword, const char* value,
                           CLCfgSection* rec) {
    return ReadName("CLCfgReadRealmName", sectionType, kInPfs, keyword, value, rec->realmName);
}

int32_t CLCfgReadSvcName(int32_t sectionType, const char* keyword, const char* value,
                         CLCfgSection* rec) {
    return ReadName("CLCfgReadSvcName", sectionType, kInSvc, keyword, value, rec->svcName);
}

int32_t CLCfgReadSvcType(int32_t sectionType, const char* keyword, const char* value,
                         CLCfgSection* rec) {
    return ReadNumberInto("CLCfgReadSvcType", kInSvc, sectionType, keyword, value, &rec->svcType);
}

// ROOT names the root's address, which the directory gives today: obsolete in
// [AM], illegal elsewhere; the value is not used.
int32_t CLCfgReadRootAddr(int32_t sectionType, const char* keyword, const char*, CLCfgSection*) {
    // In [AM] the result is kCoreOk, so the line is only traced. In other sections
    // kCoreIllegalKeyword makes the file reader report the keyword and go on.
    constexpr char kReader[] = "CLCfgReadRootAddr";
    if (const int32_t rc = Allowed(kReader, keyword, sectionType, kInAm); rc != kCoreOk) return rc;
    CoreTrace(3, "\nCLCfgReadRootAddr: Obsolete keyword (%s) for section type %s.", keyword,
              CLCfgSectionName(sectionType));
    CoreTrace(3, "  Ignored.");
    return kCoreOk;
}

// Only adds the debugger bit; a bit already present in the flags stays for any type.
uint32_t WithDebugger(uint32_t flags, uint32_t type) {
    return flags | (CoreIsDebuggerSvcType(type) ? kSvcFlagDebugger : 0);
}

// PARMS into the shared area and the executable's asset record, as the
// [PFS] and [AM] sections share them: 0, or the code that ends Core.
int32_t AttachParmsAndExe(const char* procName, SvcEntry& entry, const CLCfgSection* rec) {
    if (rec->parms[0] != '\0') {
        if (const int32_t rc = CoreSubAllocAsciiParm(rec->parms, entry); rc != kCoreOk) {
            CoreTrace(1, "\n%s: Failed to CoreSubAllocAsciiParm rc=%d.", procName, rc);
            CoreMsg(kMsgNoMemory);
            return rc;
        }
    }
    if (rec->exe[0] != '\0') {
        // The asset is recorded under the file name alone, with the full path passed beside it.
        const std::string base = CoreBaseName(rec->exe);
        if (const int32_t rc = CoreCreateExeAssetInfo(entry.assetId, base.c_str(), rec->exe);
            rc != kCoreOk) {
            CoreTrace(1, "\n%s: Failed to CoreCreateExeAssetInfo rc=%d.", procName, rc);
            CoreMsg(kMsgNoMemory);
            return rc;
        }
    }
    return kCoreOk;
}

// The messages of a failed CoreEnterSvcEntry.
void EnterFailed(int32_t rc, const SvcEntry& entry, const char* where) {
    switch (rc) {
        case kCoreTableFull:
            CoreMsg(kMsgTooManyServices);
            break;
        case kCoreIdTaken:
        case kCoreNameTaken:
            CoreMsgMStr(kMsgDuplicateName, entry.name);
            break;
        default:
            CoreMsgInternalError(where, rc);
            break;
    }
}

// Builds the stopped entry for a service that has a section of its own. What is not assigned here
// keeps the default of SvcEntry.
SvcEntry SectionEntry(uint32_t type, const char* name, const CLCfgSection* rec) {
    SvcEntry entry;
    entry.id = CoreGetReservedId(type);
    // The reserved id doubles as the asset id, so these services need no row in kAssetIds, unlike
    // those of [SVC].
    entry.assetId = entry.id;
    entry.type = type;
    entry.state = kSvcStateStopped;
    entry.memory = static_cast<uint32_t>(rec->memory);
    entry.reserved1 = 1;
    entry.flags = WithDebugger(rec->flags | kSvcFlagFixed, type);
    SetSvcEntryName(entry, name);
    return entry;
}

}  // namespace

// The count in the header must match the rows. Too many do not compile, but too few leave a null
// keyword at the end, which the lookup would pass to strlen. The first match wins, so keywords
// must differ in more than case.
const CLCfgKeyword kCLCfgKeywords[kCLCfgKeywordCount] = {
    {"AUTO_START", CLCfgReadAutoStart},
    {"RESTART", CLCfgReadRestart},
    {"MEMORY", CLCfgReadCfgMem},
    {"PARMS", CLCfgReadParms},
    {"EXE", CLCfgReadExe},
    {"NET", CLCfgReadNetNum},
    {"COMPATIBILITY", CLCfgReadCompatVer},
    {"REALM_NUM", CLCfgReadRealmNum},
    {"REALM_NAME", CLCfgReadRealmName},
    {"ROOT", CLCfgReadRootAddr},
    {"SVC_NAME", CLCfgReadSvcName},
    {"SVC_TYPE", CLCfgReadSvcType},
    {"SESSION", CLCfgReadSession},
};

// The type of a row also serves as a bit position in the keyword masks, so a new section needs its
// own small number and its own mask bit. Its name is matched ignoring case.
const CLCfgSectionRow kCLCfgSections[kCLCfgSectionCount] = {
    {kCfgSectionPfs, "PFS", CLCfgSetPFSInfo},
    {kCfgSectionAm, "AM", CLCfgSetAMInfo},
    {kCfgSectionSvc, "SVC", CLCfgSetSvcInfo},
};

const char* CLCfgSectionName(int32_t type) {
    for (const CLCfgSectionRow& row : kCLCfgSections) {
        if (row.type == type) return row.name;
    }
    // An empty text rather than null, so traces can print the result with %s directly.
    return "";
}

void CLCfgSectionReset(CLCfgSection* rec) {
    *rec = CLCfgSection{};
    // These must follow the assignment above, which sets every field back to its initial value and
    // would wipe them out.
    rec->flags = kSectionDefaultFlags;
    rec->reserved1 = 1;
    rec->compatibility = kDefaultCompatibility;
    // A section without REALM_NUM therefore passes the zero test in CLCfgSetPFSInfo, and only an
    // explicit 0 is refused.
    rec->realmNum = 1;
}

// Type 0xD009, written as 53257 in decimal, gives 0x200039. For a type without a row the 0 makes
// CLCfgSetSvcInfo fail.
uint32_t CLCfgAssetIdOfType(uint32_t type) {
    for (const AssetIdRow& row : kAssetIds) {
        if (row.type == type) return row.assetId;
    }
    return 0;
}

// Needs a realm number other than 0 and a realm name; PARMS and EXE may be missing. The realm
// values are set before the service is entered, and they are not taken back if a later step fails.
int32_t CLCfgSetPFSInfo(const char* path, CLCfgSection* rec) {
    CoreTrace(1, "\nEntering CLCfgSetPFSInfo");
    int32_t rc = kCoreOk;
    // Done before the checks, so the version is set even when the section is then refused.
    CoreSetSysCompatVersion(static_cast<uint16_t>(rec->compatibility));
    if (rec->realmNum == 0) {
        CoreMsgStr2(kMsgBadRealmNumber, "PFS", path);
        rc = kCoreBadValue;
    } else if (rec->realmName[0] == 0) {
        CoreMsgStr2(kMsgNoRealmName, "PFS", path);
        rc = kCoreBadValue;
    } else {
        RealmId realm;
        // The current id is read first so that only its number is replaced and the rest is written
        // back unchanged.
        CoreGetSysLocalRealmID(&realm);
        realm.number = static_cast<uint16_t>(rec->realmNum);
        CoreSetSysLocalRealmID(realm);
        CoreSetSysLocalRealmName(rec->realmName);
        SvcEntry entry = SectionEntry(kSvcTypePrimaryFile, "Primary File Svc", rec);
        rc = AttachParmsAndExe("CLCfgSetPFSInfo", entry, rec);
        if (rc == kCoreOk) {
            rc = CoreEnterSvcEntry(entry, -1);
            if (rc == kCoreOk) {
                // Set only after the entry is in the table, so the flag does not announce a file
                // service that was not entered. The console follows for the same reason.
                CoreSysFlagSet(kSysFlagFileService);
                CoreEnterPFSConsole();
            } else {
                EnterFailed(rc, entry, "CLCfgSetPFSInfo,CoreEnterSvcEntry");
            }
        }
    }
    CoreTrace(1, "\nLeaving CLCfgSetPFSInfo, rc=%d.", rc);
    return rc;
}

// Returns no code, so unlike the section procedures it has to end Core itself when the entry is
// refused.
void CoreEnterPFSConsole() {
    const SvcEntry entry = CoreBuiltinEntry(kSvcTypePrimaryFileConsole,
                                            "Primary File Service Console", kPfsConsoleFlags);
    if (const int32_t rc = CoreEnterSvcEntry(entry, -1); rc != kCoreOk) {
        CoreTrace(1, "\nCoreEnterPFSConsole: Failed to CoreEnterSvcEntry rc=%d.", rc);
        CoreMsgInternalError("CoreEnterPFSConsole", rc);
        CoreExit(rc);
    }
}

// No keyword is required, so an empty [AM] section is enough to enter the asset manager with the
// default flags. The path is unused because there is no missing-keyword message to put it in.
int32_t CLCfgSetAMInfo(const char* /*path*/, CLCfgSection* rec) {
    CoreTrace(1, "\nEntering CLCfgSetAMInfo");
    SvcEntry entry = SectionEntry(kSvcTypeAssetManager, "Asset Manager", rec);
    int32_t rc = AttachParmsAndExe("CLCfgSetAMInfo", entry, rec);
    if (rc == kCoreOk) {
        rc = CoreEnterSvcEntry(entry, -1);
        if (rc == kCoreOk) {
            CoreSysFlagSet(kSysFlagAssetManager);
        } else {
            EnterFailed(rc, entry, "CLCfgSetAMInfo,CoreEnterSvcEntry");
        }
    }
    CoreTrace(1, "\nLeaving CLCfgSetAMInfo, rc=%d.", rc);
    return rc;
}

int32_t CLCfgSetSvcInfo(const char* path, CLCfgSection* rec) {
    CoreTrace(1, "\nEntering CLCfgSetSvcInfo");
    int32_t rc = kCoreOk;
    // The three required values are tested in turn and only the first one missing is reported: a
    // section without EXE and SVC_NAME gets the message about the executable.
    if (rec->exe[0] == '\0') {
        CoreMsgStr2(kMsgNoExecutable, "SVC", path);
        rc = kCoreBadValue;
    } else if (rec->svcName[0] == 0) {
        CoreMsgStr2(kMsgNoServiceName, "SVC", path);
        rc = kCoreBadValue;
    } else if (rec->svcType == 0) {
        CoreMsgStr2(kMsgNoServiceType, "SVC", path);
        rc = kCoreBadValue;
    }
    if (rc != kCoreOk) {
        CoreTrace(1, "\nLeaving CLCfgSetSvcInfo, rc=%d.", rc);
        return rc;
    }
    const auto type = static_cast<uint32_t>(rec->svcType);
    SvcEntry entry;
    // The id starts as the type number and may be raised below, while entry.type keeps the real
    // type.
    entry.id = type;
    // Copies as many bytes as the entry's name holds, so that field must not be larger than
    // svcName in the record.
    std::memcpy(entry.name, rec->svcName, sizeof entry.name);
    entry.type = type;
    entry.state = kSvcStateStopped;
    entry.memory = static_cast<uint32_t>(rec->memory);
    entry.reserved1 = rec->reserved1;
    entry.reserved2 = rec->reserved2;
    // Fixed: the asset manager's service notices leave an entry of the
    // node's own configuration alone.
    entry.flags = WithDebugger(rec->flags | kSvcFlagFixed, type);
    // Children of the instance service get ZORLO_KVQ_INSTANCE=1.
    if (type == kSvcTypeKvqInstance) entry.startProc = CoreInstanceEnvProc;
    // PARMS is optional here as well; when it is empty, rc is still kCoreOk from the checks above.
    if (rec->parms[0] != '\0') rc = CoreSubAllocAsciiParm(rec->parms, entry);
    if (rc != kCoreOk) {
        CoreTrace(1, "\nCLCfgSetSvcInfo: Failed to CoreSubAllocAsciiParm rc=%d.", rc);
        CoreMsg(kMsgNoMemory);
    }
    // From here each step runs only if the one before succeeded, so a single message is given and
    // the first failing code is returned.
    if (rc == kCoreOk) {
        // Looked up by type, not by id, so several services of one type share an asset id.
        entry.assetId = CLCfgAssetIdOfType(type);
        if (entry.assetId == 0) {
            rc = kCoreFailed;
            CoreTrace(1, "\nCLCfgSetSvcInfo: svctype not found in asset id table rc=%d.", rc);
            CoreMsgInternalError("CLCfgSetSvcInfo", rc);
        }
    }
    if (rc == kCoreOk) {
        const std::string base = CoreBaseName(rec->exe);
        rc = CoreCreateExeAssetInfo(entry.assetId, base.c_str(), rec->exe);
        if (rc != kCoreOk) {
            CoreTrace(1, "\nCLCfgSetSvcInfo: Failed to CoreCreateExeAssetInfo rc=%d.", rc);
            CoreMsg(kMsgNoMemory);
        }
    }
    if (rc == kCoreOk) {
        // A second section of the same type finds its id taken and moves up by 100 until one is
        // free: 0xD009 becomes 0xD06D, then 0xD0D1. A taken name has a different code, which ends
        // the loop and is reported as a duplicate.
        while ((rc = CoreEnterSvcEntry(entry, -1)) == kCoreIdTaken)
            entry.id += 100;
        // The type is tested rather than the id, because the loop may have moved the id away from
        // the type number.
        if (rc == kCoreOk && type == kSvcTypeDirectory) CoreSysFlagSet(kSysFlagDirectory);
        if (rc != kCoreOk) EnterFailed(rc, entry, "CLCfgSetSvcInfo,CoreEnterSvcEntry");
    }
    CoreTrace(1, "\nLeaving CLCfgSetSvcInfo, rc=%d.", rc);
    return rc;
}
