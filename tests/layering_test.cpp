// Dependencies point one way: nothing under platform/ includes a program's
// header, and the disk store includes nothing of the service above it. The
// check reads the include lines of the sources, so a new upward include
// fails here with its file, line and header named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The sources under `folder` may not include a header whose path starts
// with one of `forbidden`.
struct LayerRule {
    std::string folder;
    std::vector<std::string> forbidden;
};

const std::vector<LayerRule> kRules = {
    {"platform/", {"diskserver/", "core/", "conduit/", "launcher/", "cplapplet/", "tools/"}},
    {"diskserver/store/", {"diskserver/service/", "diskserver/admin/"}},
};

bool IsSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".cc" || ext == ".hpp";
}

// Calls `seen`(file, line number, header) for each include line that
// `include` matches in the sources below `root / folder`.
template <typename Seen>
void ForEachInclude(const fs::path& root, const std::string& folder, const std::regex& include,
                    Seen seen) {
    if (!fs::is_directory(root / folder)) return;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
        if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (std::regex_search(line, m, include)) seen(entry.path(), n, std::string(m[1]));
        }
    }
}

std::string Where(const fs::path& root, const fs::path& file, int n) {
    return fs::relative(file, root).generic_string() + ":" + std::to_string(n);
}

// One line per upward include below `root`: "file:line: #include "header"".
std::vector<std::string> LayerViolations(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> found;
    for (const LayerRule& rule : kRules) {
        ForEachInclude(root, rule.folder, include,
                       [&](const fs::path& file, int n, const std::string& header) {
                           for (const std::string& bad : rule.forbidden) {
                               if (header.rfind(bad, 0) != 0) continue;
                               found.push_back(Where(root, file, n) + ": #include \"" + header +
                                               "\"");
                           }
                       });
    }
    return found;
}

// Folders that include no host (POSIX) header: among the system headers only
// those of the C++ library (no ".h", no folder), so that a Win32 backend of
// platform/ is all they need.
const std::vector<std::string> kHostFree = {"launcher/", "cplapplet/"};

std::vector<std::string> HostHeaderIncludes(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*<([^>]+)>)");
    std::vector<std::string> found;
    for (const std::string& folder : kHostFree) {
        ForEachInclude(root, folder, include,
                       [&](const fs::path& file, int n, const std::string& header) {
                           const bool cxxLibrary = header.find('.') == std::string::npos &&
                                                   header.find('/') == std::string::npos;
                           if (cxxLibrary || header.rfind("gtest/", 0) == 0) return;
                           found.push_back(Where(root, file, n) + ": #include <" + header + ">");
                       });
    }
    return found;
}

TEST(Layering, TheLauncherIncludesNoHostHeader) {
    for (const std::string& v : HostHeaderIncludes(ZORLO_SOURCE_DIR))
        ADD_FAILURE() << "host header: " << v;
}

TEST(Layering, NoFolderIncludesAHeaderAboveIt) {
    for (const std::string& v : LayerViolations(ZORLO_SOURCE_DIR))
        ADD_FAILURE() << "upward include: " << v;
}

// A small tree with two upward includes among allowed ones: both are named,
// nothing else is.
TEST(Layering, AnUpwardIncludeIsNamedWithItsFileAndLine) {
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() /
                          ("zorlo-layering-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root / "platform/vove");
    fs::create_directories(root / "diskserver/store");
    fs::create_directories(root / "diskserver/service");
    auto write = [&](const char* file, const char* text) { std::ofstream(root / file) << text; };
    write("platform/vove/calls.cpp",
          "#include <cstdint>\n#include \"platform/net/xti.h\"\n#include \"strings/mstr.h\"\n"
          "  #  include \"core/coresvc.h\"\n");
    write("platform/vove/notes.txt", "#include \"diskserver/store/fd.h\"\n");
    write("diskserver/store/mount.cpp",
          "#include \"diskserver/store/fd.h\"\n#include \"platform/vove/wire/fsstatus.h\"\n"
          "#include \"diskserver/service/security.h\"\n");
    write("diskserver/service/security.cpp", "#include \"diskserver/store/fd.h\"\n");

    const std::vector<std::string> found = LayerViolations(root);
    fs::remove_all(root);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "platform/vove/calls.cpp:4: #include \"core/coresvc.h\"",
                         "diskserver/store/mount.cpp:3: #include \"diskserver/service/security.h\"",
                     }));
}

}  // namespace
