#include "diskserver/admin/backuppath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "diskserver/service/backupfile.h"
#include "platform/kernel/hostfs.h"
#include "platform/kernel/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kFolderSetting[] = "ZORLO_BACKUP_DIR";
constexpr char kDefaultFolder[] = "/BACKUP";
constexpr int kLinkHops = 40;  // as the host's own bound on links in a path

// True when `path` lies below `folder` (both lexically normal, absolute).
bool Below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing separator of "dir/"
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end() && !p->empty();
}

// Where `path` leads once every symbolic link on it is followed, as far as
// the host has it (the rest as written); empty after too many links.
fs::path Resolved(fs::path path) {
    std::error_code ec;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        const fs::path real = fs::weakly_canonical(path, ec);
        if (ec) return {};
        // A link that leads to nothing is followed by hand: creating the
        // file would follow it.
        if (!fs::is_symlink(fs::symlink_status(real, ec))) return real;
        const fs::path target = fs::read_symlink(real, ec);
        if (ec) return {};
        path = (real.parent_path() / target).lexically_normal();
    }
    return {};
}

}  // namespace

std::string BackupFolder() {
    const char* set = std::getenv(kFolderSetting);
    std::string folder = set != nullptr && set[0] != '\0' ? set : "";
    if (folder.empty()) {
        const std::string install = GetTvPath();
        if (install.empty()) return "";
        folder = install + kDefaultFolder;
    }
    std::error_code ec;
    fs::path path = fs::absolute(folder, ec).lexically_normal();
    if (ec) return "";
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (!fs::is_directory(text, ec)) {
        fs::create_directories(fs::path(text).parent_path(), ec);
        const int32_t made = TvCreateDir(text.c_str());
        if (made != 0 && made != kTvErrAlreadyExists) return "";
    }
    return fs::is_directory(text, ec) ? text : "";
}

int32_t BackupHostPath(const char* name, std::string* hostPath) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= kBackupNameBytes) return EACCES;
    const fs::path given(name);
    for (const fs::path& part : given) {
        if (part == "..") return EACCES;
    }
    const std::string folderText = BackupFolder();
    if (folderText.empty()) return EACCES;
    const fs::path folder(folderText);
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return EACCES;
    fs::path file;
    if (given.is_absolute()) {
        // Inside the folder as configured, or as the host has it.
        const fs::path normal = given.lexically_normal();
        if (Below(normal, folder)) {
            file = real / normal.lexically_relative(folder);
        } else if (Below(normal, real)) {
            file = normal;
        } else {
            return EACCES;
        }
    } else {
        file = (real / given).lexically_normal();
    }
    if (!file.has_filename() || !Below(file, real)) return EACCES;  // names a folder
    for (const std::string& written : {file.string(), BackupPartialPath(file.string())}) {
        const fs::path leads = Resolved(written);
        if (leads.empty() || !Below(leads, real)) return EACCES;
    }
    *hostPath = file.string();
    return 0;
}

int32_t BackupConsoleHostPath(FsConsoleContext* console, const char* name, std::string* hostPath) {
    const std::string folder = BackupFolder();
    AdminPrintf(console, "Host files are taken in the folder %s.\r\n",
                folder.empty() ? "(none: ZORLO_BACKUP_DIR cannot be made)" : folder.c_str());
    return BackupHostPath(name, hostPath);
}
