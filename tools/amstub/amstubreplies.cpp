#include "tools/amstub/amstubreplies.h"

#include <cstdio>
#include <cstring>

#include "platform/net/am/amlist.h"
#include "platform/net/am/amrecords.h"
#include "platform/net/am/amsa.h"
#include "strings/mstr.h"

namespace {

// ---------------------------------------------------------------------------
// Texts of the request file: values as data, quoted, with every control
// byte, quote and backslash escaped.

std::string Quote(const std::string& text) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged.
    // With a signed char they would be negative and fall under the control-byte test below.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // Room for the backslash, the x, two hex digits and the terminator; a tab, for
            // example, becomes \x09.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
// Converts to UTF-8 first and escapes afterwards, so both overloads give the same form. Only a
// pointer is passed on, so the text ends at its first zero unit.
std::string Quote(const std::u16string& text) {
    return Quote(MStrToUtf8(text.c_str()));
}
std::string Hex(uint32_t v) {
    // Eight digits and the terminator. The width is fixed by zero padding: 0x1f gives 0000001f.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}
std::string Num(int32_t v) {
    return std::to_string(v);
}

// Like the other item functions up to User, this decodes straight from the pointer and has no
// length to check against. AmStubDescribeList calls them only after comparing the item size with
// the record size of the type.
std::string Config(const uint8_t* item) {
    const AmConfigRec r = AmConfigRecDecode(item);
    return "next=" + Num(r.nextItem) + " start=" + std::to_string(r.startTime) +
           " flags=" + Hex(r.flags);
}
std::string Vendor(const uint8_t* item) {
    const AmVendorRec r = AmVendorRecDecode(item);
    return "id=" + Num(r.id) + " name=" + Quote(r.name) + " min=" + Num(r.minCode) +
           " max=" + Num(r.maxCode) + " flags=" + Hex(r.flags);
}
std::string Asset(const uint8_t* item) {
    const AmAssetRec r = AmAssetRecDecode(item);
    return "id=" + Num(r.id) + " vendor=" + Num(r.vendorId) + " name=" + Quote(r.name) +
           " type=" + Num(r.type) + " code=" + Num(r.code) + " flags=" + Hex(r.flags) +
           " memory=" + Num(r.memory);
}
std::string File(const uint8_t* item) {
    const AmFileRec r = AmFileRecDecode(item);
    return "asset=" + Num(r.assetId) + " source=" + Quote(r.source) +
           " destination=" + Quote(r.destination) + " flags=" + Hex(r.flags);
}
std::string Parm(const uint8_t* item) {
    const AmParmRec r = AmParmRecDecode(item);
    std::string s = "id=" + Num(r.id) + " assignee=" + Num(r.assigneeId);
    // The labels count from 1 while the index counts from 0, so text[0] is printed as parm1.
    for (size_t i = 0; i < kAmParmTexts; ++i)
        s += " parm" + std::to_string(i + 1) + "=" + Quote(r.text[i]);
    return s;
}
std::string MlParm(const uint8_t* item) {
    const AmMlParmRec r = AmMlParmRecDecode(item);
    std::string s = "id=" + Num(r.id) + " assignee=" + Num(r.assigneeId);
    for (size_t i = 0; i < kAmParmTexts; ++i)
        s += " parm" + std::to_string(i + 1) + "=" + Quote(r.text[i]);
    return s;
}
std::string Cnst(const uint8_t* item) {
    const AmCnstRec r = AmCnstRecDecode(item);
    return "asset=" + Num(r.assetId) + " constituent=" + Num(r.constituentId) +
           " count=" + Num(r.instances);
}
std::string Node(const uint8_t* item) {
    const AmNodeRec r = AmNodeRecDecode(item);
    char address[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&r.address, address, sizeof address, 3);
    return "id=" + Num(r.id) + " address=" + address + " name=" + Quote(r.name) +
           " second=" + Quote(r.secondName) + " flags=" + Hex(r.flags);
}
std::string Detail(const uint8_t* item) {
    const AmDetailRec r = AmDetailRecDecode(item);
    return "item=" + Num(r.itemId) + " assignee=" + Num(r.assigneeId) + " asset=" +
           Num(r.assetId) + " code=" + Num(r.assetCode) + " flags=" + Hex(r.flags) +
           " name=" + Quote(r.entityName) + " memory=" + Num(r.lockedMemory);
}
std::string User(const uint8_t* item) {
    const AmUserRec r = AmUserRecDecode(item);
    return "id=" + Num(r.id) + " name=" + Quote(r.name) + " comment=" + Quote(r.comment) +
           " flags=" + Hex(r.flags);
}

// Ties a data type to the function that prints one of its items. Data types with the same record
// layout share a function, as the exe and dll lists do with File.
struct Describer {
    int32_t dataType;
    std::string (*describe)(const uint8_t* item);
};
// A data type that is not in this table is still described, but only by its type and job.
constexpr Describer kDescribers[] = {
    {kAmTypeConfig, Config},    {kAmTypeVendor, Vendor},       {kAmTypeAsset, Asset},
    {kAmTypeExeList, File},     {kAmTypeDllList, File},        {kAmTypeDAsciiParm, Parm},
    {kAmTypeDMlParm, MlParm},   {kAmTypeCnstAsset, Cnst},      {kAmTypeNode, Node},
    {kAmTypeDetails, Detail},   {kAmTypeAsciiParm, Parm},      {kAmTypeMlParm, MlParm},
    {kAmTypeUser, User},
};

// ---------------------------------------------------------------------------
// Lists.

template <typename Rec>
void Put(AmList* list, const Rec& r, void (*encode)(const Rec&, uint8_t*)) {
    AmListItem* item = nullptr;
    // Put reports nothing to its caller: a record whose item cannot be created is left out, and
    // the following records are still tried.
    if (AmListItemCreate(list, &item) != kAmOk) return;
    encode(r, AmListItemDataPtrGet(item));
    AmListItemAdd(list, item);
}

// The request's first item, decoded by `decode`, or a zero record.
template <typename Rec>
Rec Query(const AmArray* request, Rec (*decode)(const uint8_t*)) {
    const uint8_t* item = AmArrayItemPtrGet(request, 0);
    // The size must match the record of the request's own data type before decode may read the
    // item. Without a usable item the caller gets zero ids and empty names and filters by those,
    // so an asset list then returns only assets with vendorId 0.
    if (item == nullptr || AmArrayItemSizeGet(request) != AmListRecordSize(AmArrayItemTypeGet(request)))
        return Rec{};
    return decode(item);
}

AmNodeRec NodeOf(const AmStandInNode& n) {
    AmNodeRec r;
    r.id = static_cast<int32_t>(n.info.hostId);
    r.address = TvNetAddrFromIPv4(n.host, 0);
    r.name = n.info.hostName;
    r.secondName = n.secondName;
    r.flags = n.info.flags;
    return r;
}

// Returns the first asset with this id, or null when there is none. The pointer refers into
// f.assets and is good only while that container is unchanged.
const AmAssetRec* FindAsset(const AmStandIn& f, int32_t id) {
    for (const AmAssetRec& a : f.assets) {
        if (a.id == id) return &a;
    }
    return nullptr;
}

// Joins a service with its asset, because the service holds the asset's id but not its code. When
// the asset is not listed the code is 0, and the detail is still produced.
AmDetailRec DetailOf(const AmStandIn& f, const AmStandInService& s) {
    AmDetailRec r;
    r.itemId = static_cast<int32_t>(s.detail.svcId);
    r.assigneeId = static_cast<int32_t>(s.node);
    r.assetId = static_cast<int32_t>(s.detail.assetId);
    const AmAssetRec* asset = FindAsset(f, r.assetId);
    r.assetCode = asset != nullptr ? asset->code : 0;
    r.flags = s.detail.flags;
    r.entityName = s.detail.name;
    r.lockedMemory = static_cast<int32_t>(s.detail.memory);
    return r;
}

using ListAnswer = void (*)(const AmStandIn& f, const AmArray* request, AmList* out);

void ConfigList(const AmStandIn& f, const AmArray*, AmList* out) {
    Put(out, f.config, AmConfigRecEncode);
}
void VendorList(const AmStandIn& f, const AmArray*, AmList* out) {
    for (const AmVendorRec& v : f.vendors)
        Put(out, v, AmVendorRecEncode);
}
void AssetList(const AmStandIn& f, const AmArray* request, AmList* out) {
    const int32_t vendor = Query(request, AmAssetRecDecode).vendorId;
    for (const AmAssetRec& a : f.assets) {
        if (a.vendorId == vendor) Put(out, a, AmAssetRecEncode);
    }
}
void Files(const AmStandIn& f, const AmArray* request, AmList* out, bool exe) {
    const int32_t asset = Query(request, AmFileRecDecode).assetId;
    for (const AmStandInFile& file : f.files) {
        if (file.exe != exe || static_cast<int32_t>(file.asset) != asset) continue;
        // The initializer is positional, so it depends on the order of the fields in AmFileRec.
        Put(out, AmFileRec{asset, file.record.name, file.record.destTemplate, file.record.flags},
            AmFileRecEncode);
    }
}
void ExeList(const AmStandIn& f, const AmArray* request, AmList* out) {
    Files(f, request, out, true);
}
void DllList(const AmStandIn& f, const AmArray* request, AmList* out) {
    Files(f, request, out, false);
}
// The parameter lines of (node, id), ASCII or multilingual.
void Parms(const AmStandIn& f, uint32_t node, uint32_t id, bool ml, AmList* out) {
    for (const AmStandInParms& p : f.parms) {
        // All three keys must match: a request with assignee 5 and id 12 gets the lines whose node
        // is 5 and svc is 12, and of those only the ones of the wanted text kind. Several matching
        // lines give several items.
        if (p.ml != ml || p.node != node || p.svc != id) continue;
        if (ml) {
            AmMlParmRec r{static_cast<int32_t>(id), static_cast<int32_t>(node), {}};
            for (size_t i = 0; i < kAmParmTexts; ++i)
                r.text[i] = p.text[i];
            Put(out, r, AmMlParmRecEncode);
        } else {
            AmParmRec r{static_cast<int32_t>(id), static_cast<int32_t>(node), {}};
            for (size_t i = 0; i < kAmParmTexts; ++i)
                r.text[i] = p.ascii[i];
            Put(out, r, AmParmRecEncode);
        }
    }
}
// An asset's default parameters: the lines of node 0 with the asset's id.
void DAsciiParms(const AmStandIn& f, const AmArray* request, AmList* out) {
    Parms(f, 0, static_cast<uint32_t>(Query(request, AmParmRecDecode).id), false, out);
}
void DMlParms(const AmStandIn& f, const AmArray* request, AmList* out) {
    Parms(f, 0, static_cast<uint32_t>(Query(request, AmMlParmRecDecode).id), true, out);
}
// An item's parameters: the lines of its assignee and item id.
void AsciiParms(const AmStandIn& f, const AmArray* request, AmList* out) {
    const AmParmRec q = Query(request, AmParmRecDecode);
    Parms(f, static_cast<uint32_t>(q.assigneeId), static_cast<uint32_t>(q.id), false, out);
}
void MlParms(const AmStandIn& f, const AmArray* request, AmList* out) {
    const AmMlParmRec q = Query(request, AmMlParmRecDecode);
    Parms(f, static_cast<uint32_t>(q.assigneeId), static_cast<uint32_t>(q.id), true, out);
}
void CnstList(const AmStandIn& f, const AmArray* request, AmList* out) {
    const int32_t asset = Query(request, AmCnstRecDecode).assetId;
    for (const AmCnstRec& c : f.constituents) {
        if (c.assetId == asset) Put(out, c, AmCnstRecEncode);
    }
}
void NodeList(const AmStandIn& f, const AmArray*, AmList* out) {
    for (const AmStandInNode& n : f.nodes)
        Put(out, NodeOf(n), AmNodeRecEncode);
}
// Compares only the host part of the requested address. Nodes that share a host are all returned.
void NodeFind(const AmStandIn& f, const AmArray* request, AmList* out) {
    const uint32_t host = TvNetAddrHost(Query(request, AmNodeRecDecode).address);
    for (const AmStandInNode& n : f.nodes) {
        if (n.host == host) Put(out, NodeOf(n), AmNodeRecEncode);
    }
}
// The details of an assignee; with `assetType` only those of assets of that
// type.
void Details(const AmStandIn& f, const AmArray* request, AmList* out, int32_t assetType) {
    const int32_t assignee = Query(request, AmDetailRecDecode).assigneeId;
    for (const AmStandInService& s : f.services) {
        if (static_cast<int32_t>(s.node) != assignee) continue;
        // The asset is needed here only for its type. A service whose asset is not listed is
        // dropped when a type is asked for, but kept in the unfiltered list, where DetailOf gives
        // it code 0.
        const AmAssetRec* asset = FindAsset(f, static_cast<int32_t>(s.detail.assetId));
        if (assetType != 0 && (asset == nullptr || asset->type != assetType)) continue;
        Put(out, DetailOf(f, s), AmDetailRecEncode);
    }
}
void DetailList(const AmStandIn& f, const AmArray* request, AmList* out) {
    Details(f, request, out, 0);
}
void DetailSvcs(const AmStandIn& f, const AmArray* request, AmList* out) {
    Details(f, request, out, 1);
}
void DetailTools(const AmStandIn& f, const AmArray* request, AmList* out) {
    Details(f, request, out, 2);
}
// Searches the services of all nodes; the assignee in the request is not looked at. The detail is
// built before the test because the asset code exists only after DetailOf has looked it up.
void DetailFind(const AmStandIn& f, const AmArray* request, AmList* out) {
    const int32_t code = Query(request, AmDetailRecDecode).assetCode;
    for (const AmStandInService& s : f.services) {
        const AmDetailRec d = DetailOf(f, s);
        if (d.assetCode == code) Put(out, d, AmDetailRecEncode);
    }
}
void UserList(const AmStandIn& f, const AmArray*, AmList* out) {
    for (const AmUserRec& u : f.users)
        Put(out, u, AmUserRecEncode);
}
void UserFind(const AmStandIn& f, const AmArray* request, AmList* out) {
    // The match is exact, unit by unit, so upper and lower case differ.
    const std::u16string name = Query(request, AmUserRecDecode).name;
    for (const AmUserRec& u : f.users) {
        if (u.name == name) Put(out, u, AmUserRecEncode);
    }
}

// Job numbers as AmArrayJobGet returns them from a request; together with the data type they form
// the key of kListJobs.
constexpr int32_t kList = 3, kFind = 8, kSvcs = 10, kTools = 11;
struct ListJob {
    int32_t dataType;
    int32_t job;
    ListAnswer answer;
};
// Keep each pair of data type and job unique here. AmStubListReply does not stop at the first
// match, so a repeated pair would append its items to the same list a second time.
constexpr ListJob kListJobs[] = {
    {kAmTypeConfig, kList, ConfigList},      {kAmTypeVendor, kList, VendorList},
    {kAmTypeAsset, kList, AssetList},        {kAmTypeExeList, kList, ExeList},
    {kAmTypeDllList, kList, DllList},        {kAmTypeDAsciiParm, kList, DAsciiParms},
    {kAmTypeDMlParm, kList, DMlParms},       {kAmTypeCnstAsset, kList, CnstList},
    {kAmTypeNode, kList, NodeList},          {kAmTypeNode, kFind, NodeFind},
    {kAmTypeDetails, kList, DetailList},     {kAmTypeDetails, kFind, DetailFind},
    {kAmTypeDetails, kSvcs, DetailSvcs},     {kAmTypeDetails, kTools, DetailTools},
    {kAmTypeAsciiParm, kList, AsciiParms},   {kAmTypeMlParm, kList, MlParms},
    {kAmTypeUser, kList, UserList},          {kAmTypeUser, kFind, UserFind},
};

// The code of a matching "answer" line, or 0.
int32_t AnswerCode(const AmStandIn& f, int32_t dataType, int32_t job) {
    // The first matching line decides, even if its code is 0. Callers read 0 as no fixed answer
    // and go on to the normal reply.
    for (const AmStandInAnswer& a : f.answers) {
        if (a.dataType == dataType && a.job == job) return a.code;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// SA-tool replies.

AmStubSaReply SaError(int32_t code) {
    // The reply carries a single item of one 4-byte word, the status code.
    AmStubSaReply r;
    r.type = kAmSaErrorReply;
    uint8_t item[4];
    AmSaPutWord(item, 0, static_cast<uint32_t>(code));
    // If even this message cannot be built, the reply keeps its error type and goes out with empty
    // data.
    if (AmSaReplyBuild(kAmSaErrorReply, item, 1, &r.data) != kKdatOk) r.data.clear();
    return r;
}

// Expects count records of the given type, back to back in items. A failed build is turned into an
// error reply, so callers can return the result as it is.
AmStubSaReply SaItems(int32_t type, const std::vector<uint8_t>& items, uint32_t count) {
    AmStubSaReply r;
    r.type = type;
    if (AmSaReplyBuild(type, items.data(), count, &r.data) != kKdatOk) return SaError(kAmJobFailure);
    return r;
}

}  // namespace

AmStubReply AmStubListReply(const AmStandIn& file, const AmArray* request) {
    const int32_t type = AmArrayItemTypeGet(request);
    const int32_t job = AmArrayJobGet(request);
    AmStubReply reply;
    AmList* list = nullptr;
    // The list is made before the request is judged, so that refusals too carry an array with the
    // request's type and job. Only if this fails does the function return early, with a null
    // array.
    if (AmListCreate(type, &list) != kAmOk) {
        reply.code = kAmNoMemory;
        return reply;
    }
    if (AmArrayItemTypeValidate(type) != kAmOk) {
        reply.code = kAmInvalidDataType;
    } else if (file.bad) {
        reply.code = kAmNotReachable;
    } else if (const int32_t code = AnswerCode(file, type, job); code != 0) {
        reply.code = code;
    } else {
        // A change, or any job without a list, is answered with no items.
        for (const ListJob& j : kListJobs) {
            if (j.dataType == type && j.job == job) j.answer(file, request, list);
        }
    }
    // Runs for refusals as well as for answers. A failure here replaces whatever code was set
    // above.
    if (AmListToAmArray(list, job, &reply.array) != kAmOk) reply.code = kAmNoMemory;
    // The list is needed only up to the conversion; the reply hands on just the array.
    AmListDestroy(list);
    return reply;
}

AmStubSaReply AmStubSaAnswer(const AmStandIn& file, int32_t type, const uint8_t*, uint32_t,
                             AmStubMapPath mapPath) {
    if (file.bad) return SaError(kAmNotReachable);
    // SA-tool requests have no job, so their answer lines are looked up under job 0, the same
    // number AmStubDescribeSa prints.
    if (const int32_t code = AnswerCode(file, type, 0); code != 0) return SaError(code);
    switch (type) {
        case kAmSaVendorList: {
            // Starts zeroed, so a vendor name shorter than its field is padded with zero units.
            std::vector<uint8_t> items(file.vendors.size() * AmSaDataSize(kAmSaVendorReply), 0);
            uint8_t* at = items.data();
            for (const AmVendorRec& v : file.vendors) {
                AmSaPutWord(at, 0, static_cast<uint32_t>(v.id));
                // The name follows the 4-byte id, two bytes a unit: unit 3 lands at offset 10.
                // Units beyond kAmSaVendorNameUnits are cut off so that they cannot run into the
                // next record.
                for (size_t i = 0; i < kAmSaVendorNameUnits && i < v.name.size(); ++i) {
                    const char16_t c = v.name[i];
                    std::memcpy(at + 4 + 2 * i, &c, sizeof c);
                }
                at += AmSaDataSize(kAmSaVendorReply);
            }
            return SaItems(kAmSaVendorReply, items, static_cast<uint32_t>(file.vendors.size()));
        }
        // Both requests get the same reply type with no items.
        case kAmSaAssetList:
        case kAmSaUprev:
            return SaItems(kAmSaUprevReply, {}, 0);
        case kAmSaUprevLog: {
            if (file.uprevLog.empty()) return SaError(kAmItemNotFound);
            const int32_t fileId = mapPath(file.uprevLog);
            // Only a positive id is a mapped file. A negative status is passed on as the error
            // code, while 0 carries no reason and is reported as not found.
            if (fileId <= 0) return SaError(fileId < 0 ? fileId : kAmItemNotFound);
            std::vector<uint8_t> item(4);
            AmSaPutWord(item.data(), 0, static_cast<uint32_t>(fileId));
            return SaItems(kAmSaUprevLogReply, item, 1);
        }
        default:
            return SaError(kAmInvalidDataType);
    }
}

std::string AmStubDescribeList(const AmArray* request) {
    const int32_t type = AmArrayItemTypeGet(request);
    std::string line = "type=" + Num(type) + " job=" + Num(AmArrayJobGet(request));
    // Items of another size than the type's record are not decoded; the line then ends after the
    // job.
    const bool sized = AmArrayItemSizeGet(request) == AmListRecordSize(type);
    for (const Describer& d : kDescribers) {
        if (d.dataType != type || !sized) continue;
        for (uint32_t i = 0; i < AmArrayItemCountGet(request); ++i)
            line += " [" + d.describe(AmArrayItemPtrGet(request, i)) + "]";
    }
    return line;
}

std::string AmStubDescribeSa(int32_t type, const uint8_t* data, uint32_t length) {
    std::string line = "type=" + Num(type) + " job=0";
    const KdatItem* table = AmSaItemTable(type);
    // Without a table for the type the stream cannot be parsed, so the line has no vendor part.
    if (table == nullptr) return line;
    uint8_t query[4] = {};
    // The parser gets the size of query as its limit; one word is enough, as the vendor id is all
    // that is printed. A negative result means the data did not parse as this type, and the line
    // says so.
    if (KDATParseStream(data, length, table, query, sizeof query, nullptr) < 0) {
        return line + " (no stream of its type)";
    }
    return line + " vendor=" + Num(static_cast<int32_t>(AmSaGetWord(query, 0)));
}
