/*
 * Routines that mostly stand alone, each putting a host service into the form the launcher calls.
 * The exception is the configuration dialog, which is reached by a late-bound call: connect to the
 * component, look up the member's number by its name, then invoke it. The shared launcher state is
 * marked for as long as that call lasts.
 */
#include "launcher/helpers.h"

#include <cstdio>

#include "launcher/launcherstate.h"
#include "platform/host/adapters.h"
#include "platform/host/debugout.h"
#include "platform/host/dialog.h"
#include "platform/host/hostproc.h"
#include "platform/kernel/paths.h"

namespace {

constexpr char kAutoWrapCaption[] = "AutoWrap()";
constexpr uint32_t kErrorBox = kMbSetForeground | kMbIconError;

// The component program the launcher names: the installation's once the
// settings are read, else the bin folder of this program.
std::string DefaultComponentProgram() {
    const std::string dir = InstallDir();
    return (dir.empty() ? GetEXEPath() : dir + "/bin") + "/zorloconfigure";
}

}  // namespace

int32_t RunConfiguration() {
    std::shared_ptr<ComponentDispatch> dispatch;
    // A failed connection gives 0 too, so the result alone does not tell a failure from an
    // unchanged configuration.
    if (!ConnectConfigureComponent(DefaultComponentProgram(), &dispatch)) return 0;
    LauncherState& s = Launcher();
    // SettingsOfRun reads this flag when nothing is configured yet: while it is set, the run goes
    // on with the values held instead of asking again. It is cleared before the result is judged,
    // so a failed call does not leave it set.
    s.configActive.store(1);
    Variant result;
    const int32_t hr = AutoWrap(kDispatchMethod, &result, dispatch.get(), "ShowConfig", {});
    s.configActive.store(0);
    return hr == kSOk && result.lVal != 0 ? 1 : 0;
}

int32_t AutoWrap(uint16_t kind, Variant* result, ComponentDispatch* dispatch, const char* name,
                 const std::vector<Variant>& arguments) {
    if (dispatch == nullptr) {
        HostDialog("Error", "NULL IDispatch passed to AutoWrap()", kErrorBox);
        return kEPointer;
    }
    // Only the text for the messages is cut to 255 characters and guarded against null; the lookup
    // gets the name as it came.
    const std::string shown = std::string(name != nullptr ? name : "").substr(0, 255);
    int32_t dispId = 0;
    int32_t hr = dispatch->GetIDsOfNames(name, &dispId);
    if (hr != kSOk) {
        char err[16];
        // "0x" with eight digits and the closing zero takes 11 of the 16 bytes. The cast prints a
        // negative HRESULT as its bit pattern.
        std::snprintf(err, sizeof err, "0x%08x", static_cast<unsigned>(hr));
        const std::string text =
            "IDispatch::GetIDsOfNames(\"" + shown + "\") failed w/err " + err + ")";
        HostDialog(kAutoWrapCaption, text.c_str(), kErrorBox);
        return hr;
    }
    hr = dispatch->Invoke(dispId, kind, arguments, result);
    if (hr != kSOk) {
        char id[16];
        std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(dispId));
        char err[16];
        std::snprintf(err, sizeof err, "0x%08x", static_cast<unsigned>(hr));
        const std::string text =
            "IDispatch::Invoke(\"" + shown + "\"=" + id + ") failed w/err " + err;
        HostDialog(kAutoWrapCaption, text.c_str(), kErrorBox);
    }
    return hr;
}

int32_t IsUserAdmin() {
    return HostUserIsAdmin() ? 1 : 0;
}

// The 0 does not stop the launcher: LauncherMain ignores it and goes on.
int32_t RelaunchElevated(const std::string&) {
    HostOutputDebugString("RelaunchElevated: this host starts no elevated copy; going on\n");
    return 0;
}

int32_t TimedMessageBox(const std::string& text, const std::string& caption, uint32_t style,
                        uint16_t) {
    // The texts are the caller's; the box takes its own copy at once.
    HostDialogTimedNotice(caption.c_str(), text.c_str(), style);
    return 0;
}

bool OsAtLeast52() {
    return true;
}

int32_t GetAdapterAddress(uint32_t index, std::string* address, std::string* mask) {
    std::vector<HostIPv4Interface> list;
    if (const int32_t rc = HostListIPv4Interfaces(&list); rc != 0) return rc;
    // Also covers an empty list. With two interfaces 0 and 1 are valid and 2 gives 87; on an error
    // neither output is written.
    if (index >= list.size()) return kErrorInvalidParameter;
    if (address != nullptr) *address = list[index].address;
    if (mask != nullptr) *mask = list[index].mask;
    return 0;
}
