// The option-key and icon-type name tables.
#include "diskserver/service/nametables.h"

// Turns numeric option keys and icon types into names by a linear search through constant tables.
// Both public look-ups hand their table to the same helper, which walks the rows until it meets
// the key or the end row. Nothing is changed or allocated on the way, so the names returned are
// string literals that callers must not free. A new row has to go before the end row, since the
// search stops there, and the tests' row counts have to grow with it.
const CodeName OptionNames[] = {
    {1, "Printing"},
    {2, "NetAddr"},
    {3, "Printer"},
    {4, "Rdrs"},
    {5, "Desktop"},
    {6, "PortNumber"},
    {7, "Tty"},
    {8, "Tty3270"},
    {9, "Reporter"},
    {10, "PrinterUserName"},
    {11, "MailFrom"},
    {12, "DatabaseName"},
    {13, "MailCcSubj"},
    {14, "Tty3270Sna"},
    {15, "EtherShare"},
    {16, "ServerString"},
    {17, "DBAccess"},
    {18, "UserPrinter"},
    {19, "UserPrinting"},
    {20, "NewTty"},
    {21, "PCAccess"},
    {22, "FormatterString"},
    {23, "DesktopSecurity"},
    {0, nullptr},
};

// The look-up compares keys and does not index by position, but the test expects these rows to run
// from 1 without a gap, so codes with no name of their own are held by "unknown". Names are not
// unique: 10 and 99 are both "printer", so a name cannot be turned back into one code.
const CodeName IconTypeNames[] = {
    {1, "resource"},       {2, "folder"},         {3, "document"},      {4, "plot"},
    {5, "query"},          {6, "spreadsheet"},    {7, "tmTty"},         {8, "tm3270BSC"},
    {9, "fileDrawer"},     {10, "printer"},       {11, "mail1"},        {12, "mail2"},
    {13, "applications"},  {14, "3270 SNA 2"},    {15, "convertor"},    {16, "illustrator"},
    {17, "basic"},         {18, "pcFloppy"},      {19, "pcFolder"},     {20, "txt"},
    {21, "dif"},           {22, "pcServer"},      {23, "report"},       {24, "disks"},
    {25, "desks"},         {26, "trashcan"},      {27, "bin"},          {28, "reporter"},
    {29, "dba"},           {30, "unknown"},       {31, "unknown"},      {32, "unknown"},
    {33, "unknown"},       {34, "spreadsheet2"},  {35, "tm3270SNA"},    {36, "tm3270New"},
    {37, "envelope"},      {38, "dataEntry"},     {39, "calculator"},   {40, "transformer"},
    {41, "unknown"},       {42, "inConnector"},   {43, "outConnector"}, {44, "sqlProgram"},
    {45, "unknown"},       {46, "form"},          {47, "wk1"},          {48, "wks"},
    {49, "screenCapture"}, {50, "tm2622"},        {51, "rftdca"},       {52, "dca"},
    {53, "yank"},          {54, "reporter2"},     {55, "browser"},      {56, "dictionary"},
    {57, "pcDir"},         {58, "unknown"},       {59, "unknown"},      {60, "savcolor"},
    {61, "convtbl"},       {62, "formatter"},     {63, "pif"},          {64, "unknown"},
    {65, "iconEdit"},      {66, "unknown"},       {67, "cProgram"},     {68, "basicProgram"},
    {69, "unknown"},       {70, "sample"},        {71, "unknown"},      {72, "generic1"},
    {73, "generic2"},      {74, "generic3"},      {75, "generic4"},     {76, "generic5"},
    {77, "generic6"},      {78, "generic7"},      {79, "generic8"},     {80, "generic9"},
    {81, "generic10"},     {82, "generic11"},     {83, "generic12"},    {84, "rpt911"},
    {85, "netDiag"},       {86, "unknown"},       {87, "unknown"},      {88, "unknown"},
    {89, "unknown"},       {90, "cpstool1"},      {91, "cpstool2"},     {92, "unknown"},
    {93, "refcap"},        {94, "placeHolder"},   {95, "os2app"},       {96, "os2clip"},
    {97, "pcx"},           {98, "satool"},        {99, "printer"},      {100, "logicon"},
    {101, "rtf"},          {102, "notes"},        {103, "unknown"},     {104, "layout"},
    {105, "help"},         {106, "coverNote"},    {107, "mail"},        {108, "tif"},
    {109, "winbmp"},       {110, "os2bmp"},       {111, "gfxdata"},     {112, "pcXformer"},
    {113, "pcApp"},        {114, "Excel"},        {115, "Word"},        {116, "Lotus"},
    {117, "iExcel"},       {118, "internetMail"}, {119, "iWord"},       {120, "iLotus"},
    {121, "iWeb"},         {122, "iXtract"},      {123, "iZodirlist"},  {124, "iBusinessObjects"},
    {125, "iBrio"},        {126, "iPowerPoint"},  {127, "last"},        {0, nullptr},
};

namespace {

// The table's length is not passed, so a table without a row of key 0 would be read past its end.
const char* LookUp(const CodeName* table, uint32_t key) {
    if (key == 0) return nullptr;  // 0 marks the end row, never a code
    // The first row with the key wins; a second row with the same key would never be reached.
    for (const CodeName* row = table; row->key != 0; ++row) {
        if (row->key == key) return row->name;
    }
    // Key 24 in the option table, for example, passes all 23 rows, meets the end row and comes out
    // here.
    return nullptr;
}

}  // namespace

// The result may be null, so a caller has to test it before printing it as a string.
const char* GetOptionName(uint32_t key) {
    return LookUp(OptionNames, key);
}

// Type 9 gives "fileDrawer" and type 27 gives "bin"; 128 lies past the last row and gives null.
const char* GetIconTypeName(uint32_t type) {
    return LookUp(IconTypeNames, type);
}
