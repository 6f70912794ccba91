// The control-panel protocol (CPlApplet): the messages a control panel sends
// to an applet library, the record an applet describes itself with, and the
// procedure's form. Declared here once for the applet and for its host.
#pragma once

#include <cstdint>

// Messages (Windows values).
inline constexpr uint32_t kCplInit = 1;
inline constexpr uint32_t kCplGetCount = 2;
inline constexpr uint32_t kCplInquire = 3;
inline constexpr uint32_t kCplSelect = 4;
inline constexpr uint32_t kCplDblClk = 5;
inline constexpr uint32_t kCplStop = 6;
inline constexpr uint32_t kCplExit = 7;
inline constexpr uint32_t kCplNewInquire = 8;

// CPLINFO: an applet's icon, name and description as resource ids of the
// applet library (resource.h reads them), and a word the applet may keep.
struct CplInfo {
    int32_t icon;
    int32_t name;
    int32_t info;
    intptr_t data;
};

// The applet procedure: window of the control panel, message, two
// pointer-sized parameters; a 32-bit result.
using CplAppletProc = int32_t (*)(void* window, uint32_t message, intptr_t parameter1,
                                  intptr_t parameter2);
inline constexpr char kCplAppletName[] = "CPlApplet";
