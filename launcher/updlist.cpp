/*
 * Moves the files named in an update list from the update folder to their places under the
 * installation folder, then registers components and restarts a replaced launcher. ReadList turns
 * the whole file into checked Move records or nothing, so a bad record is found before the first
 * rename. ApplyUpdateList then works through the records in order, syncs what it touched, and only
 * after that deletes the list. The list's presence is what makes a later run try again: records
 * whose source is already gone are passed over then. RestartLauncher comes last, because it does
 * not return.
 */
#include "launcher/updlist.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "launcher/helpers.h"
#include "launcher/launcher.h"
#include "launcher/launcherstate.h"
#include "launcher/tray.h"
#include "platform/host/debugout.h"
#include "platform/host/dialog.h"
#include "platform/host/environ.h"
#include "platform/host/errorstring.h"
#include "platform/host/hostpath.h"
#include "platform/host/hostproc.h"
#include "platform/host/job.h"
#include "platform/host/library.h"
#include "platform/host/window.h"
#include "platform/kernel/hostfile.h"
#include "platform/net/sysarea/updlistfile.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxRecords = 65535;  // the record index is 16 bits wide
// This name and the component mark are compared with text that went through Lowered, so both must
// stay in lower case.
constexpr char kLauncherFileName[] = "zorlo";
constexpr char kComponentMark[] = "activex";
constexpr char kDeletedSuffix[] = ".deleted";
constexpr auto kNewLauncherWait = std::chrono::seconds(30);
constexpr auto kNewLauncherLook = std::chrono::milliseconds(100);
constexpr int32_t kHostFileMissing = -2;  // HostFileOpen: no such file

using RegisterServerFn = int32_t (*)();

// One record made ready to move.
struct Move {
    // Source and destination are built from the folders as the list gives them; the resolved real
    // paths serve only for the checks.
    std::string source;
    std::string destination;
    std::string destinationDir;
    bool launcher = false;
    bool component = false;
};

void Trace(const std::string& text) {
    HostOutputDebugString(("ApplyUpdateList: " + text + "\n").c_str());
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F have where char is signed.
std::string Lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Refuses a name that could lead out of its folder once it is joined to it, such as ".." or "a/b".
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

// True when `path` is `folder` or lies below it (both real paths).
bool Inside(const fs::path& path, const fs::path& folder) {
    // Compares whole path components, not characters: "/opt/app2" is not inside "/opt/app",
    // although the text begins alike.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The real path of a destination folder, or of its parent when the folder is
// still to be made (the parent must exist).
std::optional<fs::path> RealFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        if (!fs::is_directory(folder, ec)) return std::nullopt;
        fs::path real = fs::canonical(folder, ec);
        return ec ? std::nullopt : std::optional<fs::path>(real);
    }
    // Only the last level may be absent: for "/x/new" the answer is "/x", while "/x/a/b" without
    // "/x/a" gives nothing. This matches ApplyUpdateList, which creates a single level.
    fs::path parent = fs::canonical(folder.parent_path(), ec);
    if (ec || !fs::is_directory(parent, ec)) return std::nullopt;
    return parent;
}

// Reads and checks the list; nothing after a trace of what is wrong.
std::optional<std::vector<Move>> ReadList(const std::string& path, const std::string& installDir,
                                          bool* missing) {
    *missing = false;
    HostFile file;
    if (const int32_t rc = HostFileOpen(path.c_str(), &file); rc != 0) {
        *missing = rc == kHostFileMissing;
        if (!*missing) Trace(path + " cannot be opened: " + HostFileErrorText(rc));
        return std::nullopt;
    }
    // Declared only after the open succeeded, so every return below closes the file and a failed
    // open closes nothing.
    struct Closer {
        HostFile* f;
        ~Closer() { HostFileClose(f); }
    } closer{&file};
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    uint8_t head[kUpdListHeadBytes];
    size_t got = 0;
    if (ec || HostFileRead(&file, head, sizeof head, &got) != 0 || got != sizeof head) {
        Trace("the header cannot be read");
        return std::nullopt;
    }
    const UpdListHeader h = UpdListDecodeHead(head);
    if (h.magic != kUpdListMagic) {
        Trace("not an update list (magic)");
        return std::nullopt;
    }
    // Grows by the block when the version has one, so that the count check below measures only the
    // room left for records.
    size_t headerBytes = kUpdListHeadBytes;
    if (UpdListHasBlock(h.version)) {
        uint8_t block[kUpdListBlockBytes];
        if (HostFileRead(&file, block, sizeof block, &got) != 0 || got != sizeof block) {
            Trace("the header's block cannot be read");
            return std::nullopt;
        }
        if ((UpdListDecodeBlockFlags(block) & kUpdListCommitted) == 0) {
            Trace("the list is not complete (not committed)");
            return std::nullopt;
        }
        headerBytes += kUpdListBlockBytes;
    }
    // The order matters: a count of zero or less is refused before the casts to unsigned types.
    // Dividing the remaining bytes rounds down, so a file with room for two and a half records
    // passes a count of 2 and refuses 3. The subtraction does not wrap, since the header bytes
    // were already read from the file.
    if (h.count <= 0 || static_cast<size_t>(h.count) > kMaxRecords ||
        static_cast<uintmax_t>(h.count) > (size - headerBytes) / kUpdListEntryBytes) {
        Trace("a count of " + std::to_string(h.count) + " records is refused");
        return std::nullopt;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(h.count) * kUpdListEntryBytes);
    if (HostFileRead(&file, raw.data(), raw.size(), &got) != 0 || got != raw.size()) {
        Trace("the records cannot be read");
        return std::nullopt;
    }

    const std::optional<fs::path> install = RealFolder(installDir);
    const std::optional<fs::path> update = RealFolder(installDir + "/UPDATE");
    if (!install || !update) {
        Trace("the installation folder cannot be resolved");
        return std::nullopt;
    }
    std::vector<Move> moves;
    for (size_t i = 0; i < static_cast<size_t>(h.count); ++i) {
        const UpdListEntry e = UpdListDecodeEntry(raw.data() + i * kUpdListEntryBytes);
        const std::string which = "record " + std::to_string(i + 1);
        // Must come before the entry's texts are used as names and folders.
        if (!UpdListEntryFits(e)) {
            Trace(which + ": a text does not end inside its field");
            return std::nullopt;
        }
        if (!PlainName(e.srcName) || !PlainName(e.dstName)) {
            Trace(which + ": \"" + e.srcName + "\" or \"" + e.dstName + "\" is no plain name");
            return std::nullopt;
        }
        const fs::path srcDir = HostPathFromConfig(e.srcDir);
        const fs::path dstDir = HostPathFromConfig(e.dstDir);
        const std::optional<fs::path> realSrc = RealFolder(srcDir);
        // Equality, not Inside: a folder below the update folder is refused as a source.
        if (!realSrc || *realSrc != *update) {
            Trace(which + ": its source folder " + e.srcDir + " is not the update folder");
            return std::nullopt;
        }
        const std::optional<fs::path> realDst = RealFolder(dstDir);
        if (!realDst || !Inside(*realDst, *install)) {
            Trace(which + ": its destination folder " + e.dstDir +
                  " is not inside the installation folder");
            return std::nullopt;
        }
        Move m;
        m.source = (srcDir / e.srcName).string();
        m.destinationDir = dstDir.string();
        m.destination = (dstDir / e.dstName).string();
        m.launcher = Lowered(e.dstName) == kLauncherFileName;
        // Looks at the whole destination path, so a file in a folder named "ActiveX" counts as a
        // component whatever its own name is.
        m.component = Lowered(m.destination).find(kComponentMark) != std::string::npos;
        moves.push_back(std::move(m));
    }
    return moves;
}

// Takes files and folders alike; syncing a folder is what makes renames within it durable. The
// close stands first in the last condition so that it also runs after a failed sync.
bool SyncPath(const std::string& path) {
    HostFile f;
    if (HostFileOpen(path.c_str(), &f) != 0) return false;
    const bool ok = HostFileSync(&f) == 0;
    return HostFileClose(&f) == 0 && ok;
}

// Starts the new launcher as this one was started, waits for its window and
// ends this launcher.
[[noreturn]] void RestartLauncher() {
    LauncherState& s = Launcher();
    // This launcher's window must be gone before the wait below, which looks for a window of the
    // same class and would otherwise find the old one at once.
    EndTrayThread();
    JobClose();  // the job lives with its creator: the new launcher makes its own
    s.jobHeld.store(false);
    HostSpawnSpec spec;
    spec.program = s.programPath;
    spec.argv.push_back(s.programPath);
    spec.argv.insert(spec.argv.end(), s.arguments.begin(), s.arguments.end());
    spec.env = HostEnvCopy();
    spec.currentDir = InstallDir();
    spec.joinJob = false;
    HostProcess next;
    // The list is already deleted here, so a failed start does not lead to the same update being
    // applied again; the user is told and this launcher ends.
    if (const int32_t rc = HostProcess::Start(spec, &next); rc != 0) {
        const std::string text = std::string("Failed to restart Zorlo.exe after update. ") +
                                 ErrorString(rc);
        HostDialog(kProductName, text.c_str(), kMbSetForeground | kMbTaskModal | kMbIconError);
        LauncherExit(0);
    }
    // The steady clock keeps the limit at 30 seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kNewLauncherWait;
    // Ends at the first of three events: the window appears, the new process ends, or the time is
    // up. This launcher exits in each case.
    while (!HostFindWindow(kWindowClass) && next.Running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kNewLauncherLook);
    }
    LauncherExit(0);
}

}  // namespace

int32_t ApplyUpdateList() {
    const std::string installDir = InstallDir();
    const std::string listPath = installDir + "/UPDATE/" + kUpdListFileName;
    bool missing = false;
    const std::optional<std::vector<Move>> moves = ReadList(listPath, installDir, &missing);
    // No list counts as success, a list that was refused as failure.
    if (!moves) return missing ? 1 : 0;

    bool launcherReplaced = false;
    std::vector<std::string> touched;  // moved files and their folders, to be synced
    for (const Move& m : *moves) {
        std::error_code ec;
        // create_directory also returns false without an error when the folder already exists,
        // hence the separate look at the error code.
        if (!fs::exists(m.destinationDir, ec) && !fs::create_directory(m.destinationDir, ec) && ec) {
            Trace("the folder " + m.destinationDir + " cannot be made: " + ec.message());
            return 0;
        }
        if (!fs::exists(m.source, ec)) {
            Trace(m.source + " is gone (moved by an earlier application): passed over");
            continue;
        }
        // The running launcher's file is set aside first, durably, so that the
        // next start finds and deletes it.
        const std::string setAside = m.destination + kDeletedSuffix;
        // Stays false when the rename fails, for instance because no old launcher file is there.
        // The move below still goes on, but it does not count as a replacement and causes no
        // restart.
        const bool asideNow =
            m.launcher && HostFileRename(m.destination.c_str(), setAside.c_str()) == 0;
        if (asideNow && !SyncPath(m.destinationDir)) {
            Trace(m.destinationDir + " cannot be made durable after " + setAside + " was set aside");
        }
        if (const int32_t rc = HostFileRename(m.source.c_str(), m.destination.c_str()); rc != 0) {
            Trace("moving " + m.source + " to " + m.destination + " failed: " +
                  HostFileErrorText(rc));
            // A launcher whose new file did not arrive keeps its old one.
            if (asideNow) HostFileRename(setAside.c_str(), m.destination.c_str());
            return 0;
        }
        launcherReplaced = launcherReplaced || asideNow;
        // Both are needed: the file for its contents, the folder for its new name entry.
        touched.push_back(m.destination);
        touched.push_back(m.destinationDir);
        // On failure RegisterComponent has tried to put the file back at its source, and the list
        // stays, so a later run meets the record again.
        if (m.component && RegisterComponent(m.source, m.destination) == 0) return 0;
    }
    // The moved names disappeared from this folder, which is a change to be synced as well.
    touched.push_back(installDir + "/UPDATE");
    // std::unique drops only neighbours, so the sort must come first. Three files moved into one
    // folder give seven entries and, after this, five syncs: three files, their folder and the
    // update folder.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const std::string& path : touched) {
        // A destination may itself lie in the update folder and be moved on by a later record;
        // such a path no longer exists and is skipped.
        if (fs::exists(path) && !SyncPath(path)) {
            Trace(path + " cannot be made durable: the list is kept");
            return 0;
        }
    }
    // Deleting before the syncs could, after a power loss, leave moves undone with no list to
    // repeat them. A list that is already gone is no failure.
    if (const int32_t rc = HostFileRemove(listPath.c_str()); rc != 0 && rc != kHostFileMissing) {
        Trace("the list cannot be deleted: " + HostFileErrorText(rc));
        return 0;
    }
    // The result is not needed: should the deleted list reappear after a power loss, its records
    // find their sources gone and are passed over.
    SyncPath(installDir + "/UPDATE");
    if (launcherReplaced) RestartLauncher();
    return 1;
}

int32_t RegisterComponent(const std::string& sourcePath, const std::string& installedPath) {
    HostLibrary lib;
    std::string why;
    // A file that cannot be loaded is traced but does not stop the update.
    if (!HostLoadLibrary(installedPath.c_str(), &lib, &why)) {
        Trace(installedPath + " is not loaded: " + why);
        return 1;
    }
    const auto registerServer =
        reinterpret_cast<RegisterServerFn>(HostGetProcAddress(lib, "DllRegisterServer"));
    // A library without the entry gets 0, which counts as registered. The sign decides: 0 and 1
    // are success, a negative result is failure.
    const int32_t result = registerServer != nullptr ? registerServer() : 0;
    // The entry's address is valid only while the library is loaded, so the call comes before
    // this; the file is moved back only after the library is released.
    HostFreeLibrary(&lib);
    if (result >= 0) return 1;
    // No counterpart of regsvr32 here: the registration has failed.
    HostFileRename(installedPath.c_str(), sourcePath.c_str());
    const std::string text = "Error: failed to register ActiveX DLL " + installedPath + ".";
    TimedMessageBox(text, "Zorlo ActiveX Self-Registration Failure", kMbSetForeground | kMbIconError,
                    0x400);
    return 0;
}
