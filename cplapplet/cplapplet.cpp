// ZorloConfigureCpl: the control-panel applet of the Solo Edition. It offers
// one applet, whose double-click opens the configuration component
// "ZorloConfigure.Control" (the dialog the launcher's Configure command
// opens), in admin or diagnostic mode when the hosting program's command line
// asks for it. `ConfigureActive` is 1 while the component's dialog is open.
//
// The library exports only `CPlApplet` and `ConfigureActive` (exports.map);
// its strings and icon are resources (resource.h), listed in
// libZorloConfigureCpl.res beside it.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/component.h"
#include "platform/host/cpl.h"
#include "platform/host/desktop.h"
#include "platform/host/dialog.h"
#include "platform/host/library.h"

extern "C" {
// 1 while the configuration dialog runs; read by other code of the process.
int32_t ConfigureActive = 0;
int32_t CPlApplet(void* window, uint32_t message, intptr_t parameter1, intptr_t parameter2);
}

namespace {

constexpr int32_t kAppletIcon = 101;
constexpr int32_t kNameString = 1;
constexpr int32_t kInfoString = 2;

constexpr char kAutoWrapCaption[] = "AutoWrap()";
constexpr uint32_t kErrorBox = kMbSetForeground | kMbIconError;

void SetConfigureActive(int32_t value) {
    std::atomic_ref<int32_t>(ConfigureActive).store(value);
}

// The applet's late-bound call: any failure shows its message and ends the
// hosting process with 0.
int32_t AutoWrap(uint16_t kind, Variant* result, ComponentDispatch* dispatch, const char* name,
                 const std::vector<Variant>& arguments) {
    if (dispatch == nullptr) {
        HostDialog("Error", "NULL IDispatch passed to AutoWrap()", kErrorBox);
        std::exit(0);
    }
    const std::string shown = std::string(name).substr(0, 255);
    int32_t dispId = 0;
    int32_t hr = dispatch->GetIDsOfNames(name, &dispId);
    if (hr != kSOk) {
        char text[320];
        std::snprintf(text, sizeof text, "IDispatch::GetIDsOfNames(\"%s\") failed w/err 0x%08lx",
                      shown.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(hr)));
        HostDialog(kAutoWrapCaption, text, kErrorBox);
        std::exit(0);
    }
    hr = dispatch->Invoke(dispId, kind, arguments, result);
    if (hr != kSOk) {
        char text[320];
        std::snprintf(text, sizeof text, "IDispatch::Invoke(\"%s\"=%08lx) failed w/err 0x%08lx",
                      shown.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(dispId)),
                      static_cast<unsigned long>(static_cast<uint32_t>(hr)));
        HostDialog(kAutoWrapCaption, text, kErrorBox);
        std::exit(0);
    }
    return hr;
}

struct Modes {
    bool admin = false;
    bool diagnostic = false;
};

// "/a" or "-A" (and longer words starting so) set admin mode, "/d" or "-D"
// diagnostic mode; tokens are split at blanks and commas.
Modes ReadModes(const std::string& commandLine) {
    Modes modes;
    size_t pos = 0;
    while (pos < commandLine.size()) {
        const size_t end = commandLine.find_first_of(" \t,", pos);
        const std::string token =
            commandLine.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? commandLine.size() : end + 1;
        if (token.size() < 2 || (token[0] != '/' && token[0] != '-')) continue;
        if (token[1] == 'a' || token[1] == 'A') modes.admin = true;
        if (token[1] == 'd' || token[1] == 'D') modes.diagnostic = true;
    }
    return modes;
}

// The component program of the installation: bin/zorloconfigure beside the
// lib folder that holds this library.
std::string DefaultComponentProgram() {
    const std::filesystem::path self(HostModulePath(reinterpret_cast<const void*>(&CPlApplet)));
    return (self.parent_path().parent_path() / "bin" / "zorloconfigure").string();
}

void OpenConfiguration() {
    const Modes modes = ReadModes(HostCommandLine());
    std::shared_ptr<ComponentDispatch> dispatch;
    if (!ConnectConfigureComponent(DefaultComponentProgram(), &dispatch)) return;
    const Variant on{kVtI4, 1};
    if (modes.admin) AutoWrap(kDispatchPropertyPut, nullptr, dispatch.get(), "AdminMode", {on});
    if (modes.diagnostic) {
        AutoWrap(kDispatchPropertyPut, nullptr, dispatch.get(), "DiagnosticMode", {on});
    }
    SetConfigureActive(1);
    Variant result;
    AutoWrap(kDispatchMethod, &result, dispatch.get(), "ShowConfig", {});
    SetConfigureActive(0);
}

}  // namespace

int32_t CPlApplet(void*, uint32_t message, intptr_t, intptr_t parameter2) {
    switch (message) {
        case kCplInit:
            // The applet's boxes take the desktop's face when there is one.
            HostDesktopStart();
            return 1;
        case kCplGetCount:
            return 1;
        case kCplInquire:
            if (auto* info = reinterpret_cast<CplInfo*>(parameter2)) {
                info->icon = kAppletIcon;
                info->name = kNameString;
                info->info = kInfoString;
            }
            return 0;
        case kCplSelect:
            return 0;
        case kCplDblClk:
            OpenConfiguration();
            return 1;
        case kCplStop:
        case kCplExit:
        case kCplNewInquire:
            return 1;
        default:
            return 0;
    }
}
