// zorloconfigure: the stand-in for the configuration component
// "ZorloConfigure.Control", which the launcher (and the control-panel applet)
// run to let the user change the settings of the Solo Edition.
//
//   zorloconfigure [AdminMode=1] [DiagnosticMode=1]
//       the terminal form: each value a user sets, with its current value in
//       brackets; Enter keeps it, "-" removes it, anything else is the new
//       value (a value that holds a number, such as "Realm" 1 to 32767, is
//       asked again until it suits). Ends with 1 when a value changed (the launcher then offers a
//       restart), 0 when none did, 2 after a usage error. On a desktop the
//       same values are a dialog (titled with the modes): OK stores what
//       changed (an emptied value is removed) and ends as above, Cancel
//       stores nothing and ends with 0.
//   zorloconfigure --defaults
//       writes only the values that are missing, for a first start that
//       needs no answers: "Directory" (the folder above this program's bin),
//       "Realm" 1, "Server Drive Paths" <current folder>/zorlo-data/System,
//       and, when it named the System disk just now (so no disk was made
//       yet), "First Run" (the ordinary command line) and "Pod Size" 1024;
//       and, when the installation folder has no local.cfg, one that makes
//       this node the realm's file-service host (realm 1, "Solo"). Ends with
//       0, or 1 when something could not be written.
//
// The values live in the settings file of the HKCU key "SOFTWARE\Zorlo\Solo
// Edition" (platform/host/registry.h). The program ends with the launcher
// that started it (it watches the launcher's job).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/desktop.h"
#include "platform/host/dialog.h"
#include "platform/host/environ.h"
#include "platform/host/hostproc.h"
#include "platform/host/registry.h"
#include "platform/host/solosettings.h"
#include "platform/kernel/kernel.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUnchanged = 0;
constexpr int kChanged = 1;
constexpr int kUsage = 2;
constexpr int kWriteFailed = 1;

// The values of the form, in its order. Those with a rule of form
// (solosettings.h) take only what suits it; dword rules are stored as dwords.
constexpr const char* kFields[] = {
    "Directory",
    "Realm",
    "Server Drive Paths",
    "Adapter",
    "Broadcast Address",
    "Subnet Mask",
    "Install File",
    "Command Line",
    "Auto Start Workstation",
    "Options",
    "Rows",
    "Columns",
};

bool IsDword(const char* name) {
    const SoloNumberSetting* rule = SoloNumberSettingOf(name);
    return rule != nullptr && rule->dword;
}

constexpr char kUsageText[] =
    "usage: zorloconfigure [AdminMode=1] [DiagnosticMode=1] | --defaults\n"
    "  asks for each setting of the Solo Edition (a dialog on a desktop); --defaults writes\n"
    "  only what a first start needs and is missing\n";

constexpr char kOrdinaryCommandLine[] = "core /R 1 /T TCPIP /SERVICE";
constexpr uint32_t kDefaultPodSize = 1024;

std::string ProgramPath(const char* argv0) {
    std::string path = argv0 != nullptr ? argv0 : "";
    if (path.find('/') == std::string::npos) {
        const std::string found = HostSearchPath(HostGetEnv("PATH").value_or(""), path);
        if (!found.empty()) path = found;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::optional<RegValue> Current(const RegKey& key, const char* name) {
    RegValue v;
    if (HostRegQueryValue(key, name, &v) != kRegOk) return std::nullopt;
    return v;
}

std::string Shown(const std::optional<RegValue>& v) {
    if (!v) return "";
    return v->type == kRegDword ? std::to_string(v->dword) : v->text;
}

std::string FormTitle(const std::vector<std::string>& modes) {
    std::string title = "Zorlo Solo Edition configuration";
    for (const std::string& m : modes)
        title += " (" + m + ")";
    return title;
}

enum class Stored { kKept, kChanged, kUnsuited, kFailed };

// What field `name` wants when a typed text does not suit it ("" when any
// text does).
std::string Unsuited(const char* name, const std::string& text) {
    const SoloNumberSetting* rule = SoloNumberSettingOf(name);
    if (rule == nullptr || SoloNumberTextSuits(*rule, text, nullptr)) return {};
    return SoloNumberWanted(*rule);
}

// Gives field `name` the value `text` (nullopt removes it) unless it has it;
// *rc gets the settings file's status of a write that failed.
Stored StoreField(const RegKey& key, const char* name, const std::optional<RegValue>& now,
                  const std::optional<std::string>& text, int32_t* rc) {
    if (!text) {
        if (!now) return Stored::kKept;
        *rc = HostRegDeleteValue(key, name);
    } else if (!Unsuited(name, *text).empty()) {
        return Stored::kUnsuited;
    } else if (IsDword(name)) {
        uint32_t v = 0;
        SoloNumberTextSuits(*SoloNumberSettingOf(name), *text, &v);
        if (now && now->type == kRegDword && now->dword == v) return Stored::kKept;
        *rc = HostRegSetDword(key, name, v);
    } else {
        if (now && now->type == kRegSz && now->text == *text) return Stored::kKept;
        *rc = HostRegSetText(key, name, *text);
    }
    return *rc == kRegOk ? Stored::kChanged : Stored::kFailed;
}

bool OpenKey(RegKey* key) {
    if (HostRegCreateKey(RegRoot::kCurrentUser, kSoloEditionKey, kKeyQueryValue | kKeySetValue,
                         key) == kRegOk) {
        return true;
    }
    std::fprintf(stderr, "zorloconfigure: the settings file cannot be made\n");
    return false;
}

int TerminalForm(const std::vector<std::string>& modes) {
    RegKey key;
    if (!OpenKey(&key)) return kUnchanged;
    std::printf("%s: %s\nEnter keeps a value, \"-\" removes it.\n", FormTitle(modes).c_str(),
                key.file.c_str());
    bool changed = false;
    for (const char* name : kFields) {
        const std::optional<RegValue> now = Current(key, name);
        for (;;) {
            std::printf("%s [%s]: ", name, Shown(now).c_str());
            std::fflush(stdout);
            std::string line;
            if (!std::getline(std::cin, line)) {
                std::printf("\n");
                return changed ? kChanged : kUnchanged;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) break;
            int32_t rc = kRegOk;
            const Stored r =
                StoreField(key, name, now, line == "-" ? std::nullopt : std::optional(line), &rc);
            if (r == Stored::kUnsuited) {
                std::printf("  %s, please\n", Unsuited(name, line).c_str());
                continue;
            }
            if (r == Stored::kFailed) {
                std::printf("  not stored (%d)\n", static_cast<int>(rc));
                continue;
            }
            changed = changed || r == Stored::kChanged;
            break;
        }
    }
    return changed ? kChanged : kUnchanged;
}

// The same values as a dialog on the desktop: OK stores what the user
// changed (an emptied value is removed), Cancel stores nothing. A number
// field that holds no number is reported and the dialog comes back with
// the user's texts, before anything is stored.
int DesktopForm(const std::vector<std::string>& modes) {
    RegKey key;
    if (!OpenKey(&key)) return kUnchanged;
    const std::string title = FormTitle(modes);
    std::vector<std::string> names, shown, texts;
    for (const char* name : kFields) {
        names.emplace_back(name);
        shown.push_back(Shown(Current(key, name)));
    }
    texts = shown;
    for (;;) {
        if (!HostDesktopForm(title.c_str(), names, &texts)) return kUnchanged;
        std::string problem;
        for (size_t i = 0; i < names.size() && problem.empty(); ++i) {
            if (texts[i].empty() || texts[i] == shown[i]) continue;
            if (const std::string wanted = Unsuited(kFields[i], texts[i]); !wanted.empty())
                problem = "\"" + names[i] + "\" must be " + wanted + ".";
        }
        if (problem.empty()) break;
        HostDialog(title.c_str(), problem.c_str(), kMbOk | kMbIconError);
    }
    bool changed = false;
    for (size_t i = 0; i < names.size(); ++i) {
        if (texts[i] == shown[i]) continue;
        const char* name = kFields[i];
        int32_t rc = kRegOk;
        const Stored r = StoreField(key, name, Current(key, name),
                                    texts[i].empty() ? std::nullopt : std::optional(texts[i]), &rc);
        if (r == Stored::kFailed) {
            std::fprintf(stderr, "zorloconfigure: \"%s\" not stored (%d)\n", name,
                         static_cast<int>(rc));
        }
        changed = changed || r == Stored::kChanged;
    }
    return changed ? kChanged : kUnchanged;
}

// Sets `name` to `text` when it is missing: true when it was written.
bool SetMissing(const RegKey& key, const char* name, const std::string& text, bool* failed) {
    if (Current(key, name)) return false;
    if (HostRegSetText(key, name, text) != kRegOk) {
        *failed = true;
        return false;
    }
    std::printf("zorloconfigure: \"%s\" = \"%s\"\n", name, text.c_str());
    return true;
}

bool WriteLocalCfg(const std::string& installDir) {
    const fs::path cfg = fs::path(installDir) / "local.cfg";
    std::error_code ec;
    if (fs::exists(cfg, ec)) return true;
    std::ofstream out(cfg);
    out << "[PFS]\nREALM_NAME = Solo\nREALM_NUM = 1\nAUTO_START = Y\nRESTART = Y\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "zorloconfigure: cannot write %s\n", cfg.c_str());
        return false;
    }
    std::printf("zorloconfigure: %s written (this node hosts the file service)\n", cfg.c_str());
    return true;
}

int Defaults(const char* argv0) {
    RegKey key;
    if (!OpenKey(&key)) return kWriteFailed;
    const fs::path program = ProgramPath(argv0);
    const std::string installDir = program.parent_path().parent_path().string();
    std::error_code ec;
    const std::string data = (fs::current_path(ec) / "zorlo-data" / "System").string();
    bool failed = false;
    SetMissing(key, "Directory", installDir, &failed);
    SetMissing(key, "Realm", "1", &failed);
    if (SetMissing(key, "Server Drive Paths", data, &failed)) {
        SetMissing(key, "First Run", kOrdinaryCommandLine, &failed);
        if (!Current(key, "Pod Size")) {
            failed = HostRegSetDword(key, "Pod Size", kDefaultPodSize) != kRegOk || failed;
        }
    }
    RegValue dir;
    const std::string cfgDir =
        HostRegQueryValue(key, "Directory", &dir) == kRegOk && dir.type == kRegSz ? dir.text
                                                                                   : installDir;
    if (!WriteLocalCfg(cfgDir)) failed = true;
    std::printf("zorloconfigure: settings in %s\n", key.file.c_str());
    return failed ? kWriteFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
    KernelWatchJob();  // ends with the launcher that started it
    std::vector<std::string> modes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--defaults" && argc == 2) return Defaults(argv[0]);
        if ((a == "--help" || a == "-h") && argc == 2) {
            std::fputs(kUsageText, stdout);
            return kUnchanged;
        }
        if (a == "AdminMode=1") {
            modes.push_back("admin mode");
        } else if (a == "DiagnosticMode=1") {
            modes.push_back("diagnostic mode");
        } else if (a != "AdminMode=0" && a != "DiagnosticMode=0") {
            std::fputs(kUsageText, stderr);
            return kUsage;
        }
    }
    return HostDesktopStart() ? DesktopForm(modes) : TerminalForm(modes);
}
