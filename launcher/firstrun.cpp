/*
 * Splits the drive path setting into host paths, picks the System pod's entry and runs volprep on
 * that entry's folder, waiting for it to end. Each failure shows its box where it is found, so
 * callers only pass the empty result or the 0 upwards without a second message. The notices, in
 * contrast, are not waited for, and volprep works while its notice may still be on the screen.
 */
#include "launcher/firstrun.h"

#include <cctype>
#include <optional>
#include <vector>

#include "launcher/helpers.h"
#include "launcher/launcherstate.h"
#include "launcher/settings.h"
#include "platform/host/dialog.h"
#include "platform/host/environ.h"
#include "platform/host/hostpath.h"
#include "platform/host/hostproc.h"

namespace {

constexpr char kTimedCaption[] = "This window will close in 30 seconds...";
constexpr uint32_t kFailureBox = kMbServiceNotification | kMbSystemModal | kMbIconError;
constexpr char kUnexpected[] =
    "The Zorlo System disk cannot be initialized due to an unexpected error.  Installation "
    "cannot continue.";

void Fail(const char* text) {
    HostDialog(kProductName, text, kFailureBox);
}

// Looks for the word anywhere in the entry, folders included, so "/pods/SYSTEM.pod" and
// "/system/data" both count. The cast to unsigned char is needed because tolower is undefined for
// negative values, which a plain char above 127 can have.
bool HoldsSystem(const std::string& entry) {
    std::string lowered;
    for (const char c : entry)
        lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lowered.find("system") != std::string::npos;
}

// The System pod's folder from the setting: the first entry that names
// "System". Nothing after its message.
std::optional<std::string> SystemPodPath(const std::string& serverDrivePaths) {
    const std::optional<std::vector<DrivePath>> paths = DrivePaths(serverDrivePaths);
    // DrivePaths has already shown its message here.
    if (!paths) return std::nullopt;
    for (const DrivePath& p : *paths) {
        if (p.system) return p.path;
    }
    Fail("Unable to find the location of the System pod in the 'Server Drive Paths' setting.");
    return std::nullopt;
}

// Chooses the box text for a volprep that could not be started. Kinds without a case of their own
// share the text that is also used for a bad exit code.
const char* StartFailureText(int32_t hostError) {
    switch (HostSpawnFailureOf(hostError)) {
        case HostSpawnFailure::kNoResources:
            return "There are insufficient system resources to initialize the Zorlo System disk.  "
                   "Installation cannot continue.";
        case HostSpawnFailure::kNotFound:
            return "The Zorlo System disk cannot be initialized due to a missing component.  "
                   "Installation cannot continue.";
        case HostSpawnFailure::kNotDirectory:
            return "The Zorlo System disk cannot be initialized due to a bad installation path.  "
                   "Installation cannot continue.";
        case HostSpawnFailure::kBadFormat:
            return "The Zorlo System disk cannot be initialized due to a corrupt component.  "
                   "Installation cannot continue.";
        default:
            return kUnexpected;
    }
}

}  // namespace

std::optional<std::vector<DrivePath>> DrivePaths(const std::string& serverDrivePaths) {
    std::vector<DrivePath> paths;
    size_t pos = 0;
    // The bound includes size() so that the end of the text closes the last entry like a comma.
    // With "a,b" pos goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
    while (pos <= serverDrivePaths.size()) {
        size_t comma = serverDrivePaths.find(',', pos);
        if (comma == std::string::npos) comma = serverDrivePaths.size();
        std::string entry = serverDrivePaths.substr(pos, comma - pos);
        pos = comma + 1;
        // Only leading blanks go; those inside or after a path stay part of it. An entry of
        // nothing but blanks becomes empty and is skipped.
        while (!entry.empty() && entry.front() == ' ')
            entry.erase(entry.begin());
        if (entry.empty()) continue;
        std::string expanded;
        const auto fromEnvironment = [](const std::string& name) {
            return HostGetEnv(name.c_str());
        };
        // One entry that fails to expand discards the whole list, including the entries already
        // converted.
        if (!HostExpandVariables(entry, fromEnvironment, kSettingTextChars, &expanded)) {
            Fail("An internal error occurred while trying to expand environment strings.");
            return std::nullopt;
        }
        // The System test reads the entry as written, before expansion: a variable's name can mark
        // the entry, its value cannot.
        paths.push_back({HostPathFromConfig(expanded), HoldsSystem(entry)});
    }
    return paths;
}

int32_t RunFirstRunInit(const std::string& serverDrivePaths, uint32_t podSize) {
    const std::string installDir = InstallDir();
    const std::optional<std::string> pod = SystemPodPath(serverDrivePaths);
    if (!pod) return 0;
    // The folder of the pod with its trailing '/': volprep makes "System" in it.
    const size_t slash = pod->rfind('/');
    // "/pods/System.pod" gives "/pods/", and a bare file name gives "./". The pod's own file name
    // is not passed on.
    const std::string folder = slash == std::string::npos ? "./" : pod->substr(0, slash + 1);

    TimedMessageBox(
        "This is the first time Zorlo Solo Edition has been run on this system and it needs to "
        "be initialized.  Initialization will take a few minutes.",
        kTimedCaption, kMbSetForeground | kMbIconInfo, 0);

    HostSpawnSpec spec;
    spec.program = installDir + "/bin/volprep";
    // The first element is the program itself, as is usual for argv; volprep's own arguments are
    // the folder, the size as decimal text and the pod's name.
    spec.argv = {spec.program, folder, std::to_string(podSize), "System"};
    spec.env = HostEnvCopy();
    spec.currentDir = installDir;
    spec.in = HostStdIn::kNull;
    spec.out = HostStdOut::kToError;
    HostProcess volprep;
    if (const int32_t rc = HostProcess::Start(spec, &volprep); rc != 0) {
        Fail(StartFailureText(rc));
        return 0;
    }
    int32_t code = 0;
    volprep.Wait(-1, &code);
    // Exit codes 0 and 3 both lead to a result of 1; any other code shows the box and gives 0.
    if (code != 0 && code != kVolprepPodExists) {
        Fail(kUnexpected);
        return 0;
    }
    return 1;
}

int32_t ShowUpdateNotice() {
    TimedMessageBox(
        "A Zorlo Solo Edition update is in progress.  This will take a few minutes.",
        kTimedCaption, kMbSetForeground | kMbIconInfo, 0);
    return 1;
}
