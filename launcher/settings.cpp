/*
 * Turns the stored settings into the launcher's own environment, current folder and PATH, and
 * builds Core's command line from them. ApplySettings walks the groups in a fixed order and stops
 * at the first that fails; whatever was set before that point stays set. Programs started later
 * inherit this environment, so a group has to be applied before the step that starts one, as the
 * first-run branch of the command line does. The screen-size functions use the same key but can be
 * called by themselves.
 */
#include "launcher/settings.h"

#include <filesystem>

#include "launcher/firstrun.h"
#include "launcher/helpers.h"
#include "launcher/launcherstate.h"
#include "platform/host/debugout.h"
#include "platform/host/dialog.h"
#include "platform/host/environ.h"
#include "platform/host/errorstring.h"
#include "platform/host/hostpath.h"

namespace {

constexpr char kDefaultLanguage[] = "ENGLISH";
constexpr char kDefaultCoreOptions[] = "/T TCPIP /SERVICE";
constexpr char kDefaultPacketTimeout[] = "6";
constexpr uint32_t kDefaultPodSize = 1024;
constexpr char kNoBroadcastAddress[] = "0.0.0.0";

constexpr uint32_t kErrorBox = kMbSetForeground | kMbIconError;
constexpr uint32_t kKeyFailureBox = kMbServiceNotification | kMbSystemModal | kMbIconError;

// The values of step 9, in the table's order: each present one sets its
// variable, each absent one removes it.
struct EnvironmentValue {
    const char* value;
    const char* variable;
};
constexpr EnvironmentValue kLaterValues[] = {
    {"Sequential Check", "ZORLO_FS_CHECK_SEQUENTIALLY"},
    {"Check File System", "ZORLO_FS_CHECKFS"},
    {"Server Address", "ZORLO_RWS_REALM_NAME"},
    {"Packet Timeout", "ZORLO_RWS_PKT_TIMEOUT"},
    {"DXS Trace Level", "ZORLO_DXS_TRACE_LEVEL"},
    {"DBS Trace Level", "ZORLO_DBS_TRACE_LEVEL"},
    {"Default Font", "ZORLO_DEFAULT_FONT"},
    {"Console Maximized", "ZORLO_CONSOLE_MAXIMIZED"},
    {"VDP Read Size", "ZORLO_VDP_READ_SIZE"},
    {"VDP Write Size", "ZORLO_VDP_WRITE_SIZE"},
    {"VDP Short Timeout", "ZORLO_VDP_SHORT_TIMEOUT"},
    {"VDP Long Timeout", "ZORLO_VDP_LONG_TIMEOUT"},
    {"CA Debug Level", "CADEBUGLEVEL"},
    {"AM Message Level", "AM_MESSAGE_LEVEL"},
    {"FT Log", "ZORLO_FT_LOG"},
    {"Log Level", "ZORLO_LOG_LEVEL"},
    {"MMG Log", "ZORLO_MMG_LOG"},
    {"Host Name", "ZORLO_HOST_NAME"},
    {"Fast Startup", "ZORLO_FAST_STARTUP"},
    {"No Relocate", "ZORLO_WS_NO_RELOCATE"},
};

std::string KeyName() {
    return std::string(HostRegRootName(RegRoot::kCurrentUser)) + "\\" + kSoloEditionKey;
}

// Removing the variable matters because the settings are applied again before each run of Core: a
// value deleted from the settings would otherwise live on in the environment from the run before.
void SetOrRemove(const char* variable, const std::optional<std::string>& value) {
    if (value) {
        HostSetEnv(variable, value->c_str());
    } else {
        HostUnsetEnv(variable);
    }
}

// "Adapter": 0 when absent; nothing when it is not a decimal number of 0 or
// more (the invalid-adapter message follows).
std::optional<uint32_t> AdapterNumber(const RegKey& key) {
    const std::optional<std::string> text = SettingText(key, "Adapter");
    if (!text) return 0u;
    // Nine digits reach at most 999999999, which fits 32 bits, so the loop cannot overflow; ten
    // digits could. A present but empty text is refused here, while an absent one has already
    // counted as 0.
    if (text->empty() || text->size() > 9) return std::nullopt;
    uint32_t n = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n;
}

void AdapterNotValid() {
    HostDialog(kProductName,
               "The specified network adapter is not valid.  Please select a valid network "
               "adapter number.",
               kErrorBox);
}

// Steps 5 and 6: the broadcast address and masks, given or of the adapter.
bool ApplyNetwork(const RegKey& key, uint32_t adapter) {
    const std::optional<std::string> bcast = SettingText(key, "Broadcast Address");
    if (bcast && *bcast != kNoBroadcastAddress) {
        HostSetEnv("ZORLO_BROADCAST_ADDR", bcast->c_str());
        const std::optional<std::string> mask = SettingText(key, "Subnet Mask");
        if (!mask) {
            PromptMissingValue("Subnet Mask");
            return false;
        }
        HostSetEnv("ZORLO_NET_MASK", mask->c_str());
        HostSetEnv("ZORLO_RWS_REALM_NET_MASK", mask->c_str());
        return true;
    }
    std::string address, mask;
    // The setting counts adapters from 1 and the lookup from 0: "Adapter" 3 asks for index 2.
    // Absent or 0 takes index 0, the same adapter as 1.
    const int32_t rc = GetAdapterAddress(adapter == 0 ? 0 : adapter - 1, &address, &mask);
    if (rc == kErrorInvalidParameter) {
        AdapterNotValid();
        return false;
    }
    if (rc != 0) {
        const std::string text =
            std::string("An error occurred while trying to retrieve the list of network adapters.  ") +
            ErrorString(rc);
        HostDialog(kProductName, text.c_str(), kErrorBox);
        return false;
    }
    HostSetEnv("ZORLO_BROADCAST_ADDR", address.c_str());
    HostSetEnv("ZORLO_NET_MASK", mask.c_str());
    HostSetEnv("ZORLO_RWS_REALM_NET_MASK", mask.c_str());
    return true;
}

// Step 3: the installation folder.
bool ApplyDirectory(const RegKey& key, std::string* installDir) {
    const std::optional<std::string> value = SettingText(key, "Directory");
    if (!value) {
        PromptMissingValue("Directory");
        return false;
    }
    std::string dir = HostPathFromConfig(*value);
    // One trailing slash goes, so "/opt/zorlo/" becomes "/opt/zorlo" and the paths built below
    // hold no double slash. The length test keeps the root "/" from becoming empty.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    *installDir = dir;
    SetInstallDir(dir);  // the first run's volprep and the workstation start there
    HostSetEnv("ZORLO_DIR", dir.c_str());
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    // A folder that cannot be entered is only logged; the group still succeeds and the variables
    // still name it.
    if (ec) {
        HostOutputDebugString(("ApplySettings: cannot make " + dir +
                               " the current folder: " + ec.message() + "\n")
                                  .c_str());
    }
    const std::string previous = HostGetEnv("PATH").value_or("");
    // The installation's folders go in front, so its programs win over others of the same name,
    // and NODEOVLY wins over bin. An empty old PATH is left out, since a trailing colon would make
    // an empty entry, which means the current folder.
    std::string path = dir + "/NODEOVLY:" + dir + "/bin:" + dir + "/lib:" + dir + "/LMM";
    if (!previous.empty()) path += ":" + previous;
    HostSetEnv("PATH", path.c_str());
    HostSetEnv("ZORLO_LMM_CACHE_DIR", (dir + "/LMM").c_str());
    HostSetEnv("ZORLO_PRIVATE_OVERLAY_DIR", (dir + "/NODEOVLY").c_str());
    return true;
}

// Step 8: Core's command line, with the first-run and update-run handling.
bool ApplyCommandLine(const RegKey& key, const std::string& serverDrivePaths, uint32_t adapter,
                      std::string* coreCmdLine, int32_t* firstRun, int32_t* updateRun) {
    // "First Run" wins over "Update Run", and either one's text is the whole base of the command
    // line, so "Realm" and "Command Line" are read only when both are absent. The flag is set
    // before the preparation, so it stands even when that fails.
    if (const std::optional<std::string> first = SettingText(key, "First Run")) {
        if (firstRun != nullptr) *firstRun = 1;
        *coreCmdLine = *first;
        const std::optional<uint32_t> podSize = SettingDword(key, "Pod Size");
        if (RunFirstRunInit(serverDrivePaths, podSize.value_or(kDefaultPodSize)) == 0) return false;
    } else if (const std::optional<std::string> update = SettingText(key, "Update Run")) {
        if (updateRun != nullptr) *updateRun = 1;
        *coreCmdLine = *update;
        HostSetEnv("ZORLO_UPDATE_FILE", SettingText(key, "Install File").value_or("").c_str());
        ShowUpdateNotice();
    } else {
        const std::optional<std::string> realm = SettingText(key, "Realm");
        if (!realm) {
            PromptMissingValue("Realm");
            return false;
        }
        *coreCmdLine = "core /R " + *realm + " " +
                       SettingText(key, "Command Line").value_or(kDefaultCoreOptions);
    }
    // These are appended whichever branch built the base. Realm HOME, no "Command Line", adapter 2
    // and updates disabled give "core /R HOME /T TCPIP /SERVICE /A 2 /SKIP".
    if (adapter != 0) *coreCmdLine += " /A " + std::to_string(adapter);
    if (SettingDword(key, "Disable Software Updates").value_or(0) != 0) *coreCmdLine += " /SKIP";
    return true;
}

// Step 9.
void ApplyLaterValues(const RegKey& key) {
    // The packet timeout is tied to "Server Address": without an address the variable is removed
    // even if a timeout is stored, and with one a missing timeout becomes "6".
    const bool remoteRealm = SettingText(key, "Server Address").has_value();
    for (const EnvironmentValue& v : kLaterValues) {
        std::optional<std::string> value = SettingText(key, v.value);
        if (std::string(v.value) == "Packet Timeout") {
            if (!remoteRealm) {
                value.reset();
            } else if (!value) {
                value = kDefaultPacketTimeout;
            }
        }
        SetOrRemove(v.variable, value);
    }
}

}  // namespace

int32_t OpenSettings(uint32_t access, RegKey* key) {
    return HostRegOpenKey(RegRoot::kCurrentUser, kSoloEditionKey, access, key);
}

// An overlong value or one of the wrong type looks to callers like a missing one, so it brings the
// default or the prompt. Nothing is cut: 256 characters pass, 257 do not.
std::optional<std::string> SettingText(const RegKey& key, const char* name) {
    RegValue v;
    if (HostRegQueryValue(key, name, &v) != kRegOk || v.type != kRegSz ||
        v.text.size() > kSettingTextChars) {
        return std::nullopt;
    }
    return v.text;
}

std::optional<uint32_t> SettingDword(const RegKey& key, const char* name) {
    RegValue v;
    if (HostRegQueryValue(key, name, &v) != kRegOk || v.type != kRegDword) return std::nullopt;
    return v.dword;
}

int32_t ApplySettings(std::string* installDir, std::string* coreCmdLine, uint32_t* options,
                      int32_t* firstRun, int32_t* updateRun) {
    if (firstRun != nullptr) *firstRun = 0;
    if (updateRun != nullptr) *updateRun = 0;
    RegKey key;
    if (OpenSettings(kKeyQueryValue, &key) != kRegOk) {
        const std::string text = "Failure opening registry key " + KeyName();
        HostDialog(kProductName, text.c_str(), kKeyFailureBox);
        return 0;
    }
    if (options != nullptr) {
        // An absent "Options" leaves the caller's number as it was, so the caller must pass an
        // initialised one; the test below uses whichever applies.
        if (const std::optional<uint32_t> o = SettingDword(key, "Options")) *options = *o;
        // With the lowest bit clear the menu offers no screen sizes, so the size is pinned to
        // custom in both the shared state and the stored settings, and an earlier choice cannot
        // linger.
        if ((*options & 1) == 0) {
            Launcher().screenSize.store(kScreenCustom);
            WriteScreenSize(kScreenCustom);
        }
    }
    // The folder comes early because it sets the PATH and current folder that programs started by
    // the first-run step below inherit.
    if (installDir != nullptr && !ApplyDirectory(key, installDir)) return 0;
    HostSetEnv("ZORLO_DEFAULT_LANGUAGE",
               SettingText(key, "Default Language").value_or(kDefaultLanguage).c_str());
    const std::optional<uint32_t> adapter = AdapterNumber(key);
    if (!adapter) {
        AdapterNotValid();
        return 0;
    }
    if (!ApplyNetwork(key, *adapter)) return 0;
    const std::optional<std::string> drivePaths = SettingText(key, "Server Drive Paths");
    if (!drivePaths) {
        PromptMissingValue("Server Drive Paths");
        return 0;
    }
    HostSetEnv("ZORLO_FS_PATHS", drivePaths->c_str());
    SetOrRemove("ZORLO_INSTALL_FILE", SettingText(key, "Install File"));
    if (coreCmdLine != nullptr &&
        !ApplyCommandLine(key, *drivePaths, *adapter, coreCmdLine, firstRun, updateRun)) {
        return 0;
    }
    ApplyLaterValues(key);
    HostRegCloseKey(&key);
    return 1;
}

int32_t IsConfigured() {
    RegKey key;
    if (OpenSettings(kKeyQueryValue, &key) != kRegOk) return 0;
    const std::optional<std::string> dir = SettingText(key, "Directory");
    const std::optional<std::string> realm = SettingText(key, "Realm");
    return dir && !dir->empty() && realm && !realm->empty() ? 1 : 0;
}

uint32_t ReadScreenSize() {
    RegKey key;
    if (OpenSettings(kKeyQueryValue, &key) != kRegOk) return 0;
    return SettingDword(key, "Current Screen Size").value_or(0);
}

// A failed write shows no box; the callers here go on with the size held in the launcher's state.
int32_t WriteScreenSize(uint32_t id) {
    RegKey key;
    int32_t rc = OpenSettings(kKeySetValue, &key);
    if (rc == kRegOk) rc = HostRegSetDword(key, "Current Screen Size", id);
    if (rc != kRegOk) {
        HostOutputDebugString(("WriteScreenSize: \"Current Screen Size\" " + std::to_string(id) +
                               " was not stored (" + std::to_string(rc) + ")\n")
                                  .c_str());
        return 0;
    }
    return 1;
}

int32_t ApplyScreenSize(uint32_t id) {
    // Windowed is told by zeros and full screen by the absence of both variables, so full has to
    // remove them. A custom size with no stored rows and columns also gives "0" for both, the same
    // as windowed.
    switch (id) {
        case kScreenWindowed:
            HostSetEnv("ZORLO_WS_ROWS", "0");
            HostSetEnv("ZORLO_WS_COLS", "0");
            return 1;
        case kScreenFull:
            HostUnsetEnv("ZORLO_WS_ROWS");
            HostUnsetEnv("ZORLO_WS_COLS");
            return 1;
        case kScreenCustom: {
            RegKey key;
            if (OpenSettings(kKeyQueryValue, &key) != kRegOk) {
                const std::string text = "Failure opening registry key " + KeyName();
                HostDialog(kProductName, text.c_str(), kErrorBox);
                return 0;
            }
            HostSetEnv("ZORLO_WS_ROWS", SettingText(key, "Rows").value_or("0").c_str());
            HostSetEnv("ZORLO_WS_COLS", SettingText(key, "Columns").value_or("0").c_str());
            return 1;
        }
        default:
            return 0;
    }
}

void PromptMissingValue(const char* valueName) {
    const std::string text = std::string("The required ") + kProductName + " registry value '" +
                             valueName + "' was not found.  Do you want to update your settings now?";
    // The flag is read only after the answer, as a configuration dialog may open while this box
    // waits. The callers in this file fail whatever the answer: changed values count from the next
    // ApplySettings.
    if (HostDialog(kProductName, text.c_str(), kMbSetForeground | kMbIconError | kMbYesNo) ==
            kIdYes &&
        Launcher().configActive.load() == 0) {
        RunConfiguration();
    }
}
