// The asset-manager console's displays: list replies as tables (a title, a
// column header, one row per item) through the pager, and the node scan
// that remembers the node without an address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/am/amclient.h"

// Shows one item; kAmListStopped (Esc in the pager) ends the listing.
using AmRowRoutine = int32_t (*)(const uint8_t* item);
// A whole display of a reply: 0.
using AmDisplayRoutine = int32_t (*)(const AmArray* reply);

// Every item of the reply with `row`, until a row stops the listing.
int32_t AmArrayDisplay(const AmArray* reply, AmRowRoutine row);

int32_t AmConfigDisplay(const AmArray* reply);
int32_t AmVendorDisplay(const AmArray* reply);
int32_t AmAssetDisplay(const AmArray* reply);
int32_t AmFileDisplay(const AmArray* reply);
int32_t AmAsciiParmDisplay(const AmArray* reply);
int32_t AmMlParmDisplay(const AmArray* reply);
int32_t AmCnstAssetDisplay(const AmArray* reply);
int32_t AmUserDisplay(const AmArray* reply);
int32_t AmDetailsDisplay(const AmArray* reply);

// For each node whose address begins with "0.0.0.0": its id ("%8ld")
// becomes currentIdText, and its address text, second name and flags text
// are remembered for the next node request. Prints nothing. 0.
int32_t AmNodeScan(const AmArray* reply);

// A column of a display: its title and width.
struct AmColumn {
    const char* title;
    size_t width;
};
// The column titles, each cut or padded to its width, and a newline.
int32_t AmDisplayHeader(const AmColumn* columns, size_t count);
// A number as "%8ld" (or `format`) in a column of `width`.
int32_t AmPrintNumber(int32_t value, size_t width, const char* format = "%8ld");
// A 16-bit name as 8-bit text in a column of `width`.
int32_t AmPrintName(const std::u16string& name, size_t width);
