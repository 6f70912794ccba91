/*
 * Turns list replies into paged text tables. A display routine gives its title, columns and row
 * routine to Table, which prints the heading and lets AmArrayDisplay walk the items; each row
 * routine decodes one item and prints its cells. Esc in the pager comes back as kAmListStopped
 * from the print that ended a line, and is passed up until the walk ends. AmNodeScan prints
 * nothing: it stores a matching node in the shared console state, where later requests find an id
 * and a second name.
 */
#include "core/amconsole/amdisplay.h"

#include <cstdio>
#include <initializer_list>

#include "core/amconsole/amconsole.h"
#include "core/amconsole/amio.h"
#include "core/amconsole/amtext.h"
#include "platform/net/am/amrecords.h"
#include "strings/mstr.h"

namespace {

constexpr char kNoAddress[] = "0.0.0.0";
constexpr size_t kParmColumns = 79;

// The newline is in the format itself, so AmPrint counts the row here; this is where a full page
// pauses and Esc is reported.
int32_t EndRow() {
    return AmPrint("\n");
}

// `shown` goes with the letters in the column title: VendorRow shows 5 for "GGTMV". Flag
// characters after those are cut off before the padding.
int32_t Flags(uint32_t flags, size_t shown, size_t width) {
    return AmPrintColumn(AmFlagsToText(flags).substr(0, shown), width);
}

// ---------------------------------------------------------------------------
// Rows.

int32_t ConfigRow(const uint8_t* item) {
    const AmConfigRec r = AmConfigRecDecode(item);
    AmPrintColumn(AmDateText(r.startTime), 10);
    AmPrintColumn(AmTimeText(r.startTime), 10);
    AmPrintNumber(r.nextItem, 10);
    Flags(r.flags, 3, 10);
    return EndRow();
}

int32_t VendorRow(const uint8_t* item) {
    const AmVendorRec r = AmVendorRecDecode(item);
    AmPrintNumber(r.id, 10);
    AmPrintName(r.name, 20);
    AmPrintNumber(r.minCode, 10, "%6ld");
    AmPrintNumber(r.maxCode, 10, "%6ld");
    Flags(r.flags, 5, 10);
    return EndRow();
}

int32_t AssetRow(const uint8_t* item) {
    const AmAssetRec r = AmAssetRecDecode(item);
    AmPrintNumber(r.id, 10);
    AmPrintName(r.name, 20);
    AmPrintColumn(AmWordName(kAmAssetTypeWords, r.type), 10);
    AmPrintNumber(r.code, 10);
    AmPrintNumber(r.memory, 10);
    Flags(r.flags, 5, 10);
    return EndRow();
}

int32_t FileRow(const uint8_t* item) {
    const AmFileRec r = AmFileRecDecode(item);
    AmPrintName(r.source, 34);
    AmPrintColumn(r.destination, 34);
    Flags(r.flags, 10, 10);
    return EndRow();
}

int32_t AsciiParmRow(const uint8_t* item) {
    const AmParmRec r = AmParmRecDecode(item);
    for (const std::string& text : r.text) {
        AmPrintColumn(text, kParmColumns);
        // One item takes several lines, so Esc is checked after each; otherwise the remaining
        // texts and items would print on.
        if (EndRow() == kAmListStopped) return kAmListStopped;
    }
    return 0;
}

int32_t MlParmRow(const uint8_t* item) {
    const AmMlParmRec r = AmMlParmRecDecode(item);
    for (const std::u16string& text : r.text) {
        AmPrintName(text, kParmColumns);
        if (EndRow() == kAmListStopped) return kAmListStopped;
    }
    return 0;
}

int32_t CnstRow(const uint8_t* item) {
    const AmCnstRec r = AmCnstRecDecode(item);
    AmPrintNumber(r.constituentId, 10);
    AmPrintNumber(r.instances, 10);
    return EndRow();
}

int32_t UserRow(const uint8_t* item) {
    const AmUserRec r = AmUserRecDecode(item);
    AmPrintNumber(r.id, 10);
    AmPrintName(r.name, 20);
    AmPrintName(r.comment, 20);
    Flags(r.flags, 1, 10);
    return EndRow();
}

int32_t DetailRow(const uint8_t* item) {
    const AmDetailRec r = AmDetailRecDecode(item);
    AmPrintNumber(r.itemId, 10);
    AmPrintNumber(r.assetId, 10);
    AmPrintName(r.entityName, 20);
    AmPrintNumber(r.lockedMemory, 10);
    Flags(r.flags, 4, 10);
    return EndRow();
}

// A title, as one line of the pager when it ends with a newline.
int32_t PrintTitle(const std::string& title) {
    // AmPrint looks for the newline in the format, not in the text, so a final newline moves from
    // the title into the format. "Asset ID: 7\n" has 12 characters: 11 are printed through the
    // precision, and the line is counted.
    if (!title.empty() && title.back() == '\n') {
        return AmPrint("%.*s\n", static_cast<int>(title.size() - 1), title.c_str());
    }
    return AmPrint("%s", title.c_str());
}

// A title, a header, and the rows.
int32_t Table(const AmArray* reply, const char* title, std::initializer_list<AmColumn> columns,
              AmRowRoutine row) {
    // Esc at the title or header skips the rows. The result is still 0, because stopping a listing
    // is a normal end of a display.
    if (title != nullptr && PrintTitle(title) == kAmListStopped) return 0;
    if (AmDisplayHeader(columns.begin(), columns.size()) == kAmListStopped) return 0;
    AmArrayDisplay(reply, row);
    return 0;
}

}  // namespace

int32_t AmDisplayHeader(const AmColumn* columns, size_t count) {
    // With no columns only the newline is printed; it ends the title line of the two parameter
    // displays.
    for (size_t i = 0; i < count; ++i)
        AmPrintColumn(columns[i].title, columns[i].width);
    return EndRow();
}

int32_t AmPrintNumber(int32_t value, size_t width, const char* format) {
    // The cast to long matches the %ld in the formats. By default 42 becomes six blanks and "42",
    // and the column then pads it on the right to `width`.
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<long>(value));
    return AmPrintColumn(text, width);
}

int32_t AmPrintName(const std::u16string& name, size_t width) {
    return AmPrintColumn(MStrToUtf8(name.c_str()), width);
}

int32_t AmArrayDisplay(const AmArray* reply, AmRowRoutine row) {
    if (row == nullptr) {
        AmOut("AmArrayDisplay: the displayFunc is not defined.\n");
        return 0;
    }
    // The walk ends early at an item without a pointer or at a row that reports Esc. Both return
    // 0, so a caller can't tell a partial listing from a whole one.
    for (uint32_t i = 0, n = AmArrayItemCountGet(reply); i < n; ++i) {
        const uint8_t* item = AmArrayItemPtrGet(reply, i);
        if (item == nullptr) {
            AmOut("AmArrayDisplay: AmArrayItemPtrGet failure rc= %ld.\n",
                  static_cast<long>(kAmIndexOutOfBounds));
            return 0;
        }
        if (row(item) == kAmListStopped) return 0;
    }
    return 0;
}

int32_t AmConfigDisplay(const AmArray* reply) {
    return Table(reply, "The Asset Manager CONFIGURATION:\n",
                 {{"Start date", 10}, {"Start time", 10}, {"Next item", 10}, {"Flags", 10}},
                 ConfigRow);
}

int32_t AmVendorDisplay(const AmArray* reply) {
    return Table(reply, "VENDORS registered with the Asset Manager:\n",
                 {{"Vendor ID", 10},
                  {"Vendor name", 20},
                  {"Min icon", 10},
                  {"Max icon", 10},
                  {"GGTMV Flags", 10}},
                 VendorRow);
}

int32_t AmAssetDisplay(const AmArray* reply) {
    return Table(reply, "ASSETS registered with the Asset Manager:\n",
                 {{"Asset ID", 10},
                  {"Asset name", 20},
                  {"Type", 10},
                  {"Code", 10},
                  {"Memory", 10},
                  {"AUQSP Flags", 10}},
                 AssetRow);
}

int32_t AmFileDisplay(const AmArray* reply) {
    // The title takes its asset id from the first item alone. A missing first item and an id of 0
    // both end in the message, without a table.
    const uint8_t* first = AmArrayItemPtrGet(reply, 0);
    const int32_t asset = first != nullptr ? AmFileRecDecode(first).assetId : 0;
    if (asset == 0) {
        AmPrint("Error: The asset has no files assigned.\n");
        return 0;
    }
    // Ten characters of label, at most 11 of number, the newline and the terminator make 23 bytes,
    // so the title fits.
    char title[32];
    std::snprintf(title, sizeof title, "Asset ID: %d\n", asset);
    return Table(reply, title,
                 {{"Source file path", 34}, {"Destination file path", 34}, {"RRA48XONXT Flags", 10}},
                 FileRow);
}

int32_t AmAsciiParmDisplay(const AmArray* reply) {
    return Table(reply, "Asset ASCII parameters:", {}, AsciiParmRow);
}

int32_t AmMlParmDisplay(const AmArray* reply) {
    return Table(reply, "Asset UNICODE parameters:", {}, MlParmRow);
}

int32_t AmCnstAssetDisplay(const AmArray* reply) {
    return Table(reply, nullptr, {{"Asset Id", 10}, {"Qty", 10}}, CnstRow);
}

int32_t AmUserDisplay(const AmArray* reply) {
    return Table(reply, nullptr,
                 {{"User Id", 10}, {"User name", 20}, {"User description", 20}, {"A Flags", 10}},
                 UserRow);
}

int32_t AmDetailsDisplay(const AmArray* reply) {
    return Table(reply, nullptr,
                 {{"Item Id", 10},
                  {"Asset Id", 10},
                  {"Name", 20},
                  {"Memory", 10},
                  {"AARS Flags", 10}},
                 DetailRow);
}

int32_t AmNodeScan(const AmArray* reply) {
    AmConsoleState& s = AmConsole();
    for (uint32_t i = 0, n = AmArrayItemCountGet(reply); i < n; ++i) {
        const AmNodeRec r = AmNodeRecDecode(AmArrayItemPtrGet(reply, i));
        char address[kTvNetAddrStrBytes];
        TvNetAddrToStr(&r.address, address, sizeof address);
        if (std::string(address).rfind(kNoAddress, 0) != 0) continue;
        char id[32];
        std::snprintf(id, sizeof id, "%8ld", static_cast<long>(r.id));
        // A later match overwrites an earlier one, so the last such node in the reply remains.
        // CurrentId in amrequests.cpp parses this text for the next command that needs an id;
        // without a match the old id stays.
        s.currentIdText = id;
        s.nodeAddressText = address;
        s.nodeSecondName = MStrToUtf8(r.secondName.c_str());
        s.nodeFlagsText = AmFlagsToText(r.flags);
    }
    return 0;
}
