// Dependencies point one way: nothing under platform/ includes a program's
// header, the disk store includes nothing of the service above it, and each
// room of the network library includes only the rooms below it. The check
// reads the include lines of the sources, so a new upward include fails here
// with its file, line and header named.
#include <gtest/gtest.h>

#include <algorithm>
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

// The rooms of the network library (platform/net), lowest first. A room
// includes only the rooms of the ranks before it; the rooms of one rank know
// nothing of each other.
const std::vector<std::vector<std::string>> kNetRooms = {
    {"addr"}, {"sysarea"}, {"transport"}, {"s411"}, {"ca"}, {"am"}};
const std::string kNetFolder = "platform/net/";

// Each room may not include its own rank or any rank above it, itself apart.
std::vector<LayerRule> NetRoomRules() {
    std::vector<LayerRule> rules;
    for (size_t rank = 0; rank < kNetRooms.size(); ++rank) {
        for (const std::string& room : kNetRooms[rank]) {
            LayerRule rule{kNetFolder + room + "/", {}};
            for (size_t above = rank; above < kNetRooms.size(); ++above) {
                for (const std::string& other : kNetRooms[above]) {
                    if (other != room) rule.forbidden.push_back(kNetFolder + other + "/");
                }
            }
            rules.push_back(rule);
        }
    }
    return rules;
}

const std::vector<LayerRule> kRules = [] {
    std::vector<LayerRule> rules = {
        {"platform/", {"diskserver/", "core/", "conduit/", "launcher/", "cplapplet/", "tools/"}},
        {"diskserver/store/", {"diskserver/service/", "diskserver/admin/"}},
    };
    for (LayerRule& rule : NetRoomRules())
        rules.push_back(std::move(rule));
    return rules;
}();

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

// The sources of the network library that sit in no room: directly in
// platform/net or in a folder that is none of the rooms.
std::vector<std::string> NetSourcesOutsideRooms(const fs::path& root) {
    std::vector<std::string> found;
    if (!fs::is_directory(root / kNetFolder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root / kNetFolder)) {
        if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
        const fs::path inside = fs::relative(entry.path(), root / kNetFolder);
        const std::string top = inside.begin()->string();
        bool inRoom = false;
        for (const auto& rank : kNetRooms)
            inRoom = inRoom || std::find(rank.begin(), rank.end(), top) != rank.end();
        if (!inRoom || std::next(inside.begin()) == inside.end()) {
            found.push_back(fs::relative(entry.path(), root).generic_string());
        }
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

TEST(Layering, EveryNetworkSourceSitsInARoom) {
    for (const std::string& v : NetSourcesOutsideRooms(ZORLO_SOURCE_DIR))
        ADD_FAILURE() << "outside the rooms of platform/net: " << v;
}

// A tree of its own below the temporary folder, removed afterwards.
struct TempTree {
    fs::path root;
    TempTree() {
        std::random_device rd;
        root = fs::temp_directory_path() /
               ("zorlo-layering-" + std::to_string(rd()) + std::to_string(rd()));
    }
    ~TempTree() { fs::remove_all(root); }
    void Write(const std::string& file, const std::string& text) const {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    }
};

// A small tree with two upward includes among allowed ones: both are named,
// nothing else is.
TEST(Layering, AnUpwardIncludeIsNamedWithItsFileAndLine) {
    const TempTree tree;
    tree.Write("platform/vove/calls.cpp",
               "#include <cstdint>\n#include \"platform/net/transport/xti.h\"\n"
               "#include \"strings/mstr.h\"\n  #  include \"core/coresvc.h\"\n");
    tree.Write("platform/vove/notes.txt", "#include \"diskserver/store/fd.h\"\n");
    tree.Write("diskserver/store/mount.cpp",
               "#include \"diskserver/store/fd.h\"\n#include \"platform/vove/wire/fsstatus.h\"\n"
               "#include \"diskserver/service/security.h\"\n");
    tree.Write("diskserver/service/security.cpp", "#include \"diskserver/store/fd.h\"\n");

    EXPECT_EQ(LayerViolations(tree.root),
              (std::vector<std::string>{
                  "platform/vove/calls.cpp:4: #include \"core/coresvc.h\"",
                  "diskserver/store/mount.cpp:3: #include \"diskserver/service/security.h\"",
              }));
}

// The rooms of the network library: downward includes and includes within a
// room pass; an include of a room above is named with its file and line; a
// source outside the rooms is named.
TEST(Layering, AnIncludeAgainstTheRoomsIsNamedWithItsFileAndLine) {
    const TempTree tree;
    tree.Write("platform/net/addr/s411realm.cpp",
               "#include \"platform/net/addr/netsettings.h\"\n"
               "#include \"platform/net/transport/endpoint.h\"\n");
    tree.Write("platform/net/sysarea/sysarea.h", "#include \"platform/net/addr/netaddr.h\"\n");
    tree.Write(
        "platform/net/transport/endpoint.cpp",
        "#include \"platform/net/sysarea/sysarea.h\"\n#include \"platform/net/s411/s411.h\"\n");
    tree.Write(
        "platform/net/s411/s411.cpp",
        "#include \"platform/net/transport/xti.h\"\n#include \"platform/net/s411/s411wire.h\"\n");
    tree.Write(
        "platform/net/ca/caclient.h",
        "#include \"platform/net/s411/consolepw.h\"\n#include \"platform/net/am/amclient.h\"\n");
    tree.Write("platform/net/am/amclient.cpp", "#include \"platform/net/ca/camsg.h\"\n");
    tree.Write("platform/net/stray.cpp", "#include \"platform/net/addr/netaddr.h\"\n");
    tree.Write("platform/net/misc/helper.h", "\n");
    tree.Write("platform/net/CMakeLists.txt", "\n");

    EXPECT_EQ(
        LayerViolations(tree.root),
        (std::vector<std::string>{
            "platform/net/addr/s411realm.cpp:2: #include \"platform/net/transport/endpoint.h\"",
            "platform/net/transport/endpoint.cpp:2: #include \"platform/net/s411/s411.h\"",
            "platform/net/ca/caclient.h:2: #include \"platform/net/am/amclient.h\"",
        }));
    std::vector<std::string> outside = NetSourcesOutsideRooms(tree.root);
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside,
              (std::vector<std::string>{"platform/net/misc/helper.h", "platform/net/stray.cpp"}));
}

}  // namespace
