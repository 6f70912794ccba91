/*
 * Builds the request for each console command. An entry of kAmDataTypes names an input routine,
 * which passes its job table to RunJobs; the matching row leads either to AmStdRqst, for a request
 * without items, or to AmListInput, where an item routine asks for the fields and encodes one
 * record. Record ids are not asked for: they come from currentIdText in the shared console state,
 * which must be set before a command that needs one. The request and its job come back through two
 * output pointers, which stay null and 0 when no request was built.
 */
#include "core/amconsole/amrequests.h"

#include <cstdlib>
#include <span>
#include <string>

#include "core/amconsole/amconsole.h"
#include "core/amconsole/aminput.h"
#include "core/amconsole/amio.h"
#include "core/amconsole/amreplies.h"
#include "core/amconsole/amtext.h"
#include "platform/net/addr/namelookup.h"
#include "platform/net/am/amconn.h"
#include "platform/net/am/amlist.h"
#include "platform/net/am/amrecords.h"
#include "platform/net/sysarea/sysarea.h"
#include "strings/mstr.h"

namespace {

constexpr size_t kParmChars = 127;
constexpr size_t kHostNameBytes = 256;

// ---------------------------------------------------------------------------
// Field input.

// Id fields take the number in currentIdText; nothing is asked.
int32_t CurrentId() {
    // strtol skips the leading blanks that AmNodeScan's "%8ld" puts in, so "      42" gives 42.
    // Text without a number gives 0.
    return static_cast<int32_t>(
        std::strtol(AmConsole().currentIdText.c_str(), nullptr, 10));
}


// A 16-bit text of at most `units` units from 8-bit (UTF-8) input.
std::u16string Wide(const std::string& text, size_t units) {
    std::u16string wide = MStrFromUtf8(text);
    // The limit counts 16-bit units after the conversion, so a character that needs a surrogate
    // pair uses two of them.
    if (wide.size() > units) wide.resize(units);
    return wide;
}

// An 8-bit text of at most `chars` characters and `bytes` bytes.
std::string Narrow(const std::string& text, size_t chars, size_t bytes) {
    // Drops one character at a time until the bytes fit, so no character is cut in half. With both
    // limits at 127, 100 two-byte characters take 200 bytes; n falls to 63, the first length that
    // fits, at 126 bytes. The test for 0 ends the loop before n could wrap.
    for (size_t n = chars;; --n) {
        std::string cut = AmTextCut(text, n);
        if (cut.size() <= bytes || n == 0) return cut;
    }
}

std::u16string AskName(const char* prompt) {
    return Wide(AmPromptText(prompt), kAmNameUnits);
}

// Asks for both bounds again until the maximum is at least the minimum; equal bounds, such as 5
// and 5, pass. A prompt gives 0 at the end of the input, so without the inputEnded test a typed
// minimum of 5 would bring the message and another round.
void AskCodeRange(AmVendorRec* r) {
    for (;;) {
        r->minCode = AmPromptNumber("Minimal asset code: ");
        r->maxCode = AmPromptNumber("Maximal asset code: ");
        if (r->maxCode >= r->minCode || AmConsole().inputEnded) return;
        AmOut("Maximal icon type number should exceed minimal icon type number.\n");
    }
}

void AskAssetFields(AmAssetRec* r) {
    r->name = AskName("Asset name: ");
    for (;;) {
        std::string line = AmPromptText("Asset type (s,t,ses,u): ");
        // At the end of the input each further try would read the same empty line, so the loop is
        // left here. Type, code, flags and memory then keep the record's initial values.
        if (AmConsole().inputEnded) return;
        std::string word, rest;
        AmLineWords(line, &word, &rest);
        if (AmWordLookup(kAmAssetTypeWords, word, &r->type)) break;
        AmOut("Unrecognized expression: %s\n", word.c_str());
    }
    // For type 0 the code is not asked and keeps the record's initial value.
    if (r->type != 0) r->code = AmPromptNumber("Asset code: ");
    // 0x40000000 and 0x20000000 count only while 0x08000000 is clear: they
    // stay clear.
    r->flags = kAmAssetAssignable | kAmAssetAttr08 | kAmAssetSeparateWindow;
    r->memory = AmPromptNumber("Default locked memory (Kb): ");
}

void AskFileFields(AmFileRec* r) {
    r->source = Wide(AmPromptText("Source file path: "), kAmPathUnits);
    // Both limits are the byte limit: a character takes at least one byte, so the bytes decide.
    r->destination = Narrow(AmPromptText("Destination file path: "), kAmPathBytes, kAmPathBytes);
    r->flags = kAmFileReboot | kAmFileRestart | kAmFileAllConfigs | kAmFileOs2 | kAmFileWindowsNt |
               kAmFileXns | kAmFileTcpip;
}

// `text` is a pointer despite the array bound, so the caller must supply kAmParmTexts strings.
// Each is asked for and written anew: an empty line stores an empty text, not the former value.
void AskParms(std::string text[kAmParmTexts]) {
    for (size_t i = 0; i < kAmParmTexts; ++i) {
        const std::string prompt = "Parameter " + std::to_string(i + 1) + ": ";
        text[i] = Narrow(AmPromptText(prompt.c_str()), kParmChars, kParmChars);
    }
}

void AskMlParms(std::u16string text[kAmParmTexts]) {
    for (size_t i = 0; i < kAmParmTexts; ++i) {
        const std::string prompt = "Parameter " + std::to_string(i + 1) + ": ";
        text[i] = Wide(AmPromptText(prompt.c_str()), kAmMlParmUnits);
    }
}

// This host's address: the node's own, as Core set it.
TvNetAddr ThisHostAddress() {
    TvNetAddr local, addr;
    if (CoreGetSysLocalAddr(&local) == kCoreOk) {
        char text[kTvNetAddrStrBytes];
        TvNetAddrToStrFormatted(&local, text, sizeof text, 3);
        StrToTvNetAddr(text, &addr);
    }
    return addr;
}

// Leaves the id alone, so NodeUpdate can set it beforehand. The second name comes from the console
// state, which AmNodeScan fills from the reply to a node list or find, so one of those should come
// before an add or update.
void ThisHostNode(AmNodeRec* r) {
    r->address = ThisHostAddress();
    char host[kHostNameBytes] = {};
    if (TvGetHostName(host, sizeof host) != 0) AmOut("error in get hostname \n");
    r->name = Wide(host, kAmNameUnits);
    r->secondName = Wide(AmConsole().nodeSecondName, kAmNameUnits);
    r->flags = kAmNodeActive | kAmNodeLti;
}

// ---------------------------------------------------------------------------
// Item routines.

void ConfigUpdate(uint8_t* item) {
    AmConfigRec r;
    r.flags = kAmConfigFaultTolerance;
    const int32_t count = AmPromptNumber("Item count(no change=0): ");
    // The 0 that the prompt offers for no change is sent as -1, and so is any other number below
    // 32: 31 becomes -1, while 32 is sent as it is.
    r.nextItem = count < 32 ? -1 : count;
    AmConfigRecEncode(r, item);
}

void VendorAdd(uint8_t* item) {
    AmVendorRec r;
    r.name = AskName("Vendor name: ");
    AskCodeRange(&r);
    AmVendorRecEncode(r, item);
}
void VendorId(uint8_t* item) {
    AmVendorRec r;
    r.id = CurrentId();
    AmVendorRecEncode(r, item);
}
void VendorUpdate(uint8_t* item) {
    AmVendorRec r;
    r.id = CurrentId();
    r.name = AskName("Vendor name: ");
    AskCodeRange(&r);
    AmVendorRecEncode(r, item);
}

// For add and list the current id is taken as the vendor's, while delete and update take it as the
// asset's own. The text must therefore hold the right kind of id for the job.
void AssetAdd(uint8_t* item) {
    AmAssetRec r;
    r.vendorId = CurrentId();
    AskAssetFields(&r);
    AmAssetRecEncode(r, item);
}
void AssetOfVendor(uint8_t* item) {
    AmAssetRec r;
    r.vendorId = CurrentId();
    AmAssetRecEncode(r, item);
}
void AssetId(uint8_t* item) {
    AmAssetRec r;
    r.id = CurrentId();
    AmAssetRecEncode(r, item);
}
void AssetUpdate(uint8_t* item) {
    AmAssetRec r;
    r.id = CurrentId();
    AskAssetFields(&r);
    AmAssetRecEncode(r, item);
}

// exe_list and dll_list share this routine and FileUpdate; the list type that RunJobs passes on
// tells them apart.
void FileAsset(uint8_t* item) {
    AmFileRec r;
    r.assetId = CurrentId();
    AmFileRecEncode(r, item);
}
void FileUpdate(uint8_t* item) {
    AmFileRec r;
    r.assetId = CurrentId();
    AskFileFields(&r);
    AmFileRecEncode(r, item);
}

// The d_ routines key the parameters by `id` alone, while ParmItem, MlParmItem and their updates
// also fill in assigneeId.
void DParmAsset(uint8_t* item) {
    AmParmRec r;
    r.id = CurrentId();
    AmParmRecEncode(r, item);
}
void DParmUpdate(uint8_t* item) {
    AmParmRec r;
    r.id = CurrentId();
    AskParms(r.text);
    AmParmRecEncode(r, item);
}
void DMlParmAsset(uint8_t* item) {
    AmMlParmRec r;
    r.id = CurrentId();
    AmMlParmRecEncode(r, item);
}
void DMlParmUpdate(uint8_t* item) {
    AmMlParmRec r;
    r.id = CurrentId();
    AskMlParms(r.text);
    AmMlParmRecEncode(r, item);
}
// Both fields are read from the same text, so the assignee and the record id carry the same
// number.
void ParmItem(uint8_t* item) {
    AmParmRec r;
    r.assigneeId = CurrentId();
    r.id = CurrentId();
    AmParmRecEncode(r, item);
}
void ParmUpdate(uint8_t* item) {
    AmParmRec r;
    r.assigneeId = CurrentId();
    r.id = CurrentId();
    AskParms(r.text);
    AmParmRecEncode(r, item);
}
void MlParmItem(uint8_t* item) {
    AmMlParmRec r;
    r.assigneeId = CurrentId();
    r.id = CurrentId();
    AmMlParmRecEncode(r, item);
}
void MlParmUpdate(uint8_t* item) {
    AmMlParmRec r;
    r.assigneeId = CurrentId();
    r.id = CurrentId();
    AskMlParms(r.text);
    AmMlParmRecEncode(r, item);
}

void CnstAsset(uint8_t* item) {
    AmCnstRec r;
    r.assetId = CurrentId();
    AmCnstRecEncode(r, item);
}
void CnstUpdate(uint8_t* item) {
    AmCnstRec r;
    r.assetId = CurrentId();
    r.constituentId = CurrentId();
    r.instances = AmPromptNumber("Number of instances: ");
    AmCnstRecEncode(r, item);
}

void NodeAdd(uint8_t* item) {
    AmNodeRec r;
    ThisHostNode(&r);
    AmNodeRecEncode(r, item);
}
void NodeId(uint8_t* item) {
    AmNodeRec r;
    r.id = CurrentId();
    AmNodeRecEncode(r, item);
}
void NodeUpdate(uint8_t* item) {
    AmNodeRec r;
    r.id = CurrentId();
    ThisHostNode(&r);
    AmNodeRecEncode(r, item);
}
// Searches by this host's address and sets no id. The reply goes to AmNodeScan, which can then set
// the current id for a node update or delete.
void NodeFind(uint8_t* item) {
    AmNodeRec r;
    r.address = ThisHostAddress();
    AmNodeRecEncode(r, item);
}

// Shared by add and update, so an update sends these start flags again whatever the record held
// before.
constexpr uint32_t kDetailStartFlags =
    kAmDetailAutoStart | kAmDetailRestart | kAmDetailSeparateWindow;

void DetailAdd(uint8_t* item) {
    AmDetailRec r;
    r.assigneeId = CurrentId();
    r.assetId = CurrentId();
    // Enter alone leaves the name empty in the record; no default is filled in here.
    r.entityName = AskName("Entity name (default name - Enter): ");
    r.flags = kDetailStartFlags;
    AmDetailRecEncode(r, item);
}
// Serves list and delete alike; the job sent with the request tells them apart.
void DetailItem(uint8_t* item) {
    AmDetailRec r;
    r.assigneeId = CurrentId();
    r.itemId = CurrentId();
    AmDetailRecEncode(r, item);
}
void DetailUpdate(uint8_t* item) {
    AmDetailRec r;
    r.assigneeId = CurrentId();
    r.itemId = CurrentId();
    r.entityName = AskName("Entity name (default name - Enter): ");
    r.lockedMemory = AmPromptNumber("Locked memory: ");
    r.flags = kDetailStartFlags;
    AmDetailRecEncode(r, item);
}
void DetailStatus(uint8_t* item) {
    AmDetailRec r;
    r.assigneeId = CurrentId();
    r.itemId = CurrentId();
    r.flags = kAmDetailActive;
    AmDetailRecEncode(r, item);
}
// The one detail routine that uses no current id: it searches by the asset code typed in.
void DetailFind(uint8_t* item) {
    AmDetailRec r;
    r.assetCode = AmPromptNumber("Asset code: ");
    AmDetailRecEncode(r, item);
}
void DetailAssignee(uint8_t* item) {
    AmDetailRec r;
    r.assigneeId = CurrentId();
    AmDetailRecEncode(r, item);
}

void UserAdd(uint8_t* item) {
    AmUserRec r;
    r.name = AskName("User name: ");
    r.comment = AskName("Comment: ");
    r.flags = kAmUserActive;
    AmUserRecEncode(r, item);
}
void UserId(uint8_t* item) {
    AmUserRec r;
    r.id = CurrentId();
    AmUserRecEncode(r, item);
}
void UserUpdate(uint8_t* item) {
    AmUserRec r;
    r.id = CurrentId();
    r.name = AskName("User name: ");
    r.comment = AskName("Comment: ");
    r.flags = kAmUserActive;
    AmUserRecEncode(r, item);
}
void UserFind(uint8_t* item) {
    AmUserRec r;
    r.name = AskName("User name: ");
    AmUserRecEncode(r, item);
}

// ---------------------------------------------------------------------------
// The jobs of a data type.

constexpr int32_t kStandard = 0;  // a standard request: no item
// One job of a data type. A kStandard row goes to AmStdRqst and needs no routine. Any other row
// must have one, because AmListInput calls it untested, and its mode must not be 0, or the routine
// would be passed over.
struct JobRow {
    int32_t job;
    int32_t mode;
    AmItemRoutine routine;
};

int32_t RunJobs(int32_t type, std::span<const JobRow> rows, int32_t job, AmArray** request,
                int32_t* requestJob) {
    *request = nullptr;
    *requestJob = 0;
    for (const JobRow& r : rows) {
        if (r.job != job) continue;
        if (r.mode == kStandard) return AmStdRqst(type, request, job, requestJob);
        return AmListInput(type, r.routine, request, job, r.mode, requestJob);
    }
    // No row matched: the outputs stay null and 0 and the result is 0, so an undefined job is
    // reported here but is no error to the caller.
    AmOut("Function %s(%ld) is not defined. Type ? for Help.\n", AmWordName(kAmJobWords, job),
          static_cast<long>(job));
    return 0;
}

// These tables decide which jobs work. kHelp lists the jobs separately, so one added here has to
// be added there as well.
constexpr JobRow kQuitJobs[] = {{kAmJobEmpty, kStandard, nullptr}, {kAmJobSave, kStandard, nullptr}};
constexpr JobRow kConfigJobs[] = {{kAmJobEmpty, kStandard, nullptr},
                                  {kAmJobList, kStandard, nullptr},
                                  {kAmJobUpdate, kAmSendItem, ConfigUpdate}};
constexpr JobRow kVendorJobs[] = {{kAmJobAdd, kAmSendItem, VendorAdd},
                                  {kAmJobList, kStandard, nullptr},
                                  {kAmJobDelete, kAmSendItem, VendorId},
                                  {kAmJobUpdate, kAmSendItem, VendorUpdate}};
// Unlike the vendor list, the asset list sends an item, because the item carries the vendor id.
constexpr JobRow kAssetJobs[] = {{kAmJobAdd, kAmSendItem, AssetAdd},
                                 {kAmJobList, kAmSendItem, AssetOfVendor},
                                 {kAmJobDelete, kAmSendItem, AssetId},
                                 {kAmJobUpdate, kAmSendItem, AssetUpdate}};
constexpr JobRow kExeJobs[] = {{kAmJobList, kAmSendItem, FileAsset},
                               {kAmJobUpdate, kAmSendItem, FileUpdate}};
// With kAmCollectOnly the fields are asked for and the item is built, but AmListInput then
// destroys the list without converting it. A dll_list update thus ends with a null request, where
// the same exe_list update is sent. The cnst_asset update works the same way.
constexpr JobRow kDllJobs[] = {{kAmJobList, kAmSendItem, FileAsset},
                               {kAmJobUpdate, kAmCollectOnly, FileUpdate}};
constexpr JobRow kDAsciiJobs[] = {{kAmJobList, kAmSendItem, DParmAsset},
                                  {kAmJobUpdate, kAmSendItem, DParmUpdate}};
constexpr JobRow kDMlJobs[] = {{kAmJobList, kAmSendItem, DMlParmAsset},
                               {kAmJobUpdate, kAmSendItem, DMlParmUpdate}};
constexpr JobRow kCnstJobs[] = {{kAmJobList, kAmSendItem, CnstAsset},
                                {kAmJobUpdate, kAmCollectOnly, CnstUpdate}};
constexpr JobRow kNodeJobs[] = {{kAmJobAdd, kAmSendItem, NodeAdd},
                                {kAmJobList, kStandard, nullptr},
                                {kAmJobDelete, kAmSendItem, NodeId},
                                {kAmJobUpdate, kAmSendItem, NodeUpdate},
                                {kAmJobFind, kAmSendItem, NodeFind}};
constexpr JobRow kDetailJobs[] = {{kAmJobAdd, kAmSendItem, DetailAdd},
                                  {kAmJobList, kAmSendItem, DetailItem},
                                  {kAmJobDelete, kAmSendItem, DetailItem},
                                  {kAmJobUpdate, kAmSendItem, DetailUpdate},
                                  {kAmJobStatus, kAmSendItem, DetailStatus},
                                  {kAmJobFind, kAmSendItem, DetailFind},
                                  {kAmJobSvcs, kAmSendItem, DetailAssignee},
                                  {kAmJobTools, kAmSendItem, DetailAssignee}};
constexpr JobRow kAsciiJobs[] = {{kAmJobList, kAmSendItem, ParmItem},
                                 {kAmJobUpdate, kAmSendItem, ParmUpdate}};
constexpr JobRow kMlJobs[] = {{kAmJobList, kAmSendItem, MlParmItem},
                              {kAmJobUpdate, kAmSendItem, MlParmUpdate}};
constexpr JobRow kUserJobs[] = {{kAmJobAdd, kAmSendItem, UserAdd},
                                {kAmJobList, kStandard, nullptr},
                                {kAmJobDelete, kAmSendItem, UserId},
                                {kAmJobUpdate, kAmSendItem, UserUpdate},
                                {kAmJobFind, kAmSendItem, UserFind}};

// ---------------------------------------------------------------------------
// Help.

struct HelpRow {
    const char* word;
    // Only a view: the job arrays below have static storage, so they outlive it. An empty span
    // prints the word without jobs.
    std::span<const int32_t> jobs;
};
constexpr int32_t kQuitHelp[] = {kAmJobEmpty, kAmJobSave};
constexpr int32_t kEmptyHelp[] = {kAmJobEmpty};
constexpr int32_t kConfigHelp[] = {kAmJobEmpty, kAmJobList, kAmJobUpdate};
// Shared by vendor and asset, as kUserHelp is by user and node; a new job for just one of them
// needs an array of its own.
constexpr int32_t kChangeHelp[] = {kAmJobAdd, kAmJobList, kAmJobDelete, kAmJobUpdate};
constexpr int32_t kUpdateListHelp[] = {kAmJobUpdate, kAmJobList};
constexpr int32_t kUserHelp[] = {kAmJobAdd, kAmJobList, kAmJobDelete, kAmJobUpdate, kAmJobFind};
constexpr int32_t kDetailHelp[] = {kAmJobAdd,    kAmJobList, kAmJobDelete, kAmJobUpdate,
                                   kAmJobStatus, kAmJobFind, kAmJobSvcs,   kAmJobTools};
// Printed in this order, which is not that of the type numbers. The last six words have no jobs to
// list.
const HelpRow kHelp[] = {
    {"quit", kQuitHelp},           {"?", kEmptyHelp},
    {"config", kConfigHelp},       {"vendor", kChangeHelp},
    {"asset", kChangeHelp},        {"exe_list", kUpdateListHelp},
    {"dll_list", kUpdateListHelp}, {"d_ascii_parm", kUpdateListHelp},
    {"d_ml_parm", kUpdateListHelp}, {"cnst_asset", kUpdateListHelp},
    {"user", kUserHelp},           {"details", kDetailHelp},
    {"ascii_parm", kUpdateListHelp}, {"ml_parm", kUpdateListHelp},
    {"node", kUserHelp},           {"vlist", {}},
    {"alist", {}},                 {"uprev", {}},
    {"log", {}},                   {"dyn_del", {}},
    {"dflt_yank", {}},
};

constexpr size_t kHelpColumn = 20;

void PrintHelp() {
    AmPrintColumn("Data type", kHelpColumn);
    AmPrintColumn("Job(s)", kHelpColumn);
    if (AmPrint("\n") == kAmListStopped) return;
    // The heading and 21 rows make 22 counted lines. On a terminal, with the count starting at 0,
    // the pause comes after the 20th, the "log" row, and Esc there leaves out the last two.
    for (const HelpRow& row : kHelp) {
        AmPrintColumn(row.word, kHelpColumn);
        for (int32_t job : row.jobs)
            AmPrint("[%s] ", AmWordName(kAmJobWords, job));
        if (AmPrint("\n") == kAmListStopped) return;
    }
}

}  // namespace

// Makes a list with one item and, for kAmSendItem, turns it into the request array. The list is
// destroyed on every path once it exists, whereas the array in *request is left to the caller.
// `routine` must not be null.
int32_t AmListInput(int32_t listType, AmItemRoutine routine, AmArray** request, int32_t job,
                    int32_t mode, int32_t* requestJob) {
    *request = nullptr;
    *requestJob = 0;
    AmList* list = nullptr;
    int32_t rc = AmListCreate(listType, &list);
    if (rc != kAmOk) {
        AmOut("AmListInput: AmListCreate failure rc= %ld.\n", static_cast<long>(rc));
        return rc;
    }
    AmListItem* item = nullptr;
    rc = AmListItemCreate(list, &item);
    if (rc != kAmOk) {
        AmOut("AmListInput: AmListItemCreate failure rc= %ld.\n", static_cast<long>(rc));
        AmListDestroy(list);
        return rc;
    }
    // The routine prompts the user and writes straight into the item's data, so it has to run
    // before the list is converted.
    routine(AmListItemDataPtrGet(item));
    AmListItemAdd(list, item);
    // In any other mode rc is still kAmOk from the item's creation, and both outputs stay cleared.
    if (mode == kAmSendItem) {
        rc = AmListToAmArray(list, job, request);
        if (rc != kAmOk) {
            AmOut("AmListInput: AmListToAmArray failure rc= %ld.\n", static_cast<long>(rc));
        } else {
            *requestJob = job;
        }
    }
    AmListDestroy(list);
    return rc;
}

// The array is made from a list with no items, so the type and job are all this routine puts in.
// Failures go to the log, while AmListInput prints them on the console. *requestJob is set only
// after the conversion succeeds, so a failure leaves it 0.
int32_t AmStdRqst(int32_t listType, AmArray** request, int32_t job, int32_t* requestJob) {
    *request = nullptr;
    *requestJob = 0;
    AmList* list = nullptr;
    int32_t rc = AmListCreate(listType, &list);
    if (rc != kAmOk) {
        AmLogEntry(1, "AmStdRqst: AmListCreate failure rc= %ld.\n", static_cast<long>(rc));
        return rc;
    }
    rc = AmListToAmArray(list, job, request);
    if (rc != kAmOk) {
        AmLogEntry(1, "AmStdRqst: AmListToAmArray failure rc= %ld.\n", static_cast<long>(rc));
    } else {
        *requestJob = job;
    }
    AmListDestroy(list);
    return rc;
}

// Like the other input routines except AmHelpInput, this only ties a list type to its job table.
int32_t AmQuitInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeQuit, kQuitJobs, job, request, requestJob);
}
// The job is ignored: the help text is the whole command, and the cleared outputs mean no request.
int32_t AmHelpInput(int32_t, AmArray** request, int32_t* requestJob) {
    *request = nullptr;
    *requestJob = 0;
    PrintHelp();
    return 0;
}
int32_t AmConfigInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeConfig, kConfigJobs, job, request, requestJob);
}
int32_t AmVendorInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeVendor, kVendorJobs, job, request, requestJob);
}
int32_t AmAssetInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeAsset, kAssetJobs, job, request, requestJob);
}
int32_t AmExeListInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeExeList, kExeJobs, job, request, requestJob);
}
int32_t AmDllListInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeDllList, kDllJobs, job, request, requestJob);
}
int32_t AmDAsciiParmInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeDAsciiParm, kDAsciiJobs, job, request, requestJob);
}
int32_t AmDMlParmInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeDMlParm, kDMlJobs, job, request, requestJob);
}
int32_t AmCnstAssetInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeCnstAsset, kCnstJobs, job, request, requestJob);
}
int32_t AmNodeInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeNode, kNodeJobs, job, request, requestJob);
}
int32_t AmDetailsInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeDetails, kDetailJobs, job, request, requestJob);
}
int32_t AmAsciiParmInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeAsciiParm, kAsciiJobs, job, request, requestJob);
}
int32_t AmMlParmInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeMlParm, kMlJobs, job, request, requestJob);
}
int32_t AmUserInput(int32_t job, AmArray** request, int32_t* requestJob) {
    return RunJobs(kAmTypeUser, kUserJobs, job, request, requestJob);
}

// The position is the data type's number, so entries must stay in place and unused numbers need
// their null pair. AmRplyDispatch indexes the reply column with the type of the reply. A null
// handler is allowed there and only brings a message.
const AmDataTypeEntry kAmDataTypes[kAmLastListType + 1] = {
    /* 0 */ {nullptr, nullptr},
    /* 1 quit */ {AmQuitInput, nullptr},
    /* 2 ? */ {AmHelpInput, nullptr},
    /* 3 config */ {AmConfigInput, AmConfigReply},
    /* 4 vendor */ {AmVendorInput, AmVendorReply},
    /* 5 asset */ {AmAssetInput, AmAssetReply},
    /* 6 exe_list */ {AmExeListInput, AmFileListReply},
    /* 7 dll_list */ {AmDllListInput, AmFileListReply},
    /* 8 d_ascii_parm */ {AmDAsciiParmInput, AmAsciiParmReply},
    /* 9 d_ml_parm */ {AmDMlParmInput, AmMlParmReply},
    /* 10 cnst_asset */ {AmCnstAssetInput, AmCnstAssetReply},
    /* 11 */ {nullptr, nullptr},
    /* 12 node */ {AmNodeInput, AmNodeReply},
    /* 13 details */ {AmDetailsInput, AmDetailsReply},
    /* 14 ascii_parm */ {AmAsciiParmInput, AmAsciiParmReply},
    /* 15 ml_parm */ {AmMlParmInput, AmMlParmReply},
    /* 16 */ {nullptr, nullptr},
    /* 17 */ {nullptr, nullptr},
    /* 18 */ {nullptr, nullptr},
    /* 19 */ {nullptr, nullptr},
    /* 20 user */ {AmUserInput, AmUserReply},
};
