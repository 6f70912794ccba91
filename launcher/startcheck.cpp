/*
 * Looks for obstacles to Core's first start in a fixed order: the stored numbers, the runtime
 * folder, the ports, then the pods, stopping at the first one found. When the key cannot be opened
 * or "Server Drive Paths" is absent it lets the start go on, because ApplySettings then reports
 * that itself.
 */
#include "launcher/startcheck.h"

#include <string>

#include "launcher/firstrun.h"
#include "launcher/launcherstate.h"
#include "launcher/settings.h"
#include "platform/host/dialog.h"
#include "platform/host/solosettings.h"
#include "platform/net/transport/nodecheck.h"

namespace {

// Returns false in every case, so that a check can show its reason and fail in one statement.
bool Refuse(const std::string& reason) {
    const std::string text = std::string(kProductName) + " cannot start: " + reason;
    HostDialog(kProductName, text.c_str(), kMbSetForeground | kMbIconError);
    return false;
}

// The values that hold numbers, each of its form.
bool NumbersSuit(const RegKey& key) {
    size_t count = 0;
    const SoloNumberSetting* rules = SoloNumberSettings(&count);
    for (size_t i = 0; i < count; ++i) {
        RegValue v;
        // An absent value is passed over; only what is stored can have a wrong form.
        if (HostRegQueryValue(key, rules[i].name, &v) != kRegOk) continue;
        if (const std::string problem = SoloNumberProblem(rules[i], v); !problem.empty()) {
            return Refuse("the setting " + problem +
                          ". Change it with the configuration "
                          "(zorlo /c) or in " +
                          key.file + ".");
        }
    }
    return true;
}

// Each pod of "Server Drive Paths" opens; on a first run the System pod may
// be missing still (volprep makes it).
bool PodsOpen(const std::string& serverDrivePaths, bool firstRun) {
    const std::optional<std::vector<DrivePath>> pods = DrivePaths(serverDrivePaths);
    if (!pods) return false;
    bool systemSeen = false;
    for (const DrivePath& p : *pods) {
        // Worked out before the next line marks a System pod as seen, or the exemption would never
        // apply. On a first run only the first System pod listed may be missing; a second missing
        // one is refused.
        const bool made = firstRun && p.system && !systemSeen;
        systemSeen = systemSeen || p.system;
        const PodCheck check = NodeCheckPod(p.path);
        // The exemption covers a missing pod alone: one in use is refused on a first run too.
        if (check.state == PodState::kOpenable || (made && check.state == PodState::kMissing))
            continue;
        std::string what = NodePodText(p.system ? "the System pod" : "the pod", p.path, check) +
                           " (from \"Server Drive Paths\"). ";
        what += check.state == PodState::kInUse
                    ? "Stop the node that serves it, or name another pod in the settings."
                    : "Correct \"Server Drive Paths\" in the settings (zorlo /c).";
        return Refuse(what);
    }
    return true;
}

}  // namespace

bool CheckBeforeFirstStart() {
    RegKey key;
    if (OpenSettings(kKeyQueryValue, &key) != kRegOk) return true;  // ApplySettings says so
    if (!NumbersSuit(key)) return false;
    if (NodeRuntimeTaken()) return Refuse(NodeRuntimeTakenText() + ".");
    if (const NodePort* taken = NodePortTaken()) return Refuse(NodePortTakenText(*taken) + ".");
    const std::optional<std::string> paths = SettingText(key, "Server Drive Paths");
    if (!paths) return true;  // ApplySettings asks for it
    return PodsOpen(*paths, SettingText(key, "First Run").has_value());
}
