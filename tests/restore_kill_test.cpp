// Full restores killed at seeded random points: vdbackup itself on a
// stopped node's pods, and the disk server of a running node while vdbackup
// --node streams to it. The tree (files, and a container of files) holds
// one of two versions whose files differ in size; the restores alternate
// between the two backups. After every kill each name is there once and
// names a complete file of one version or the other, and the next complete
// restore leaves no entry of a restore's fresh name, while names that only
// look like one stay.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/realmnodes.h"

namespace {

constexpr char kSrc[] = "System|File Drawers|src";
constexpr char kFreshPrefix[] = "~rst ";
constexpr int kTrials = 12;
constexpr int kServeAgainMs = 60000;
// Names a client may give that only look like fresh names: a restore's
// whose tag is not the file's own id, and a put's.
const char* const kLookAlikes[] = {"~rst 00000001 f0", "~put 0badf0 f1"};

struct TreeSpot {
    std::string dir;  // below kSrc ("" for kSrc itself)
    std::string name;
};
const std::vector<TreeSpot>& Spots() {
    static const std::vector<TreeSpot> spots = [] {
        std::vector<TreeSpot> s;
        for (int i = 0; i < 16; ++i)
            s.push_back({"", "f" + std::to_string(i)});
        for (int i = 0; i < 8; ++i)
            s.push_back({"deep", "g" + std::to_string(i)});
        return s;
    }();
    return spots;
}

// File `i` of version `v` (0 or 1): the sizes of the two versions differ.
std::vector<uint8_t> Content(size_t i, int v) {
    std::vector<uint8_t> d((v == 0 ? 300000 : 100000) + 1000 * i);
    for (size_t j = 0; j < d.size(); ++j)
        d[j] = static_cast<uint8_t>(i * 7 + j * (v == 0 ? 31 : 17) + j / 1000);
    return d;
}

std::string PathOf(const TreeSpot& s) {
    return std::string(kSrc) + (s.dir.empty() ? "" : "|" + s.dir) + "|" + s.name;
}

// The entries of one container as a listing shows them: name -> sizes (a
// name may be there more than once).
using Listing = std::map<std::string, std::vector<uint64_t>>;

// Each name of the tree is there once with the size of a complete file of
// one version (of `only` when it is 0 or 1); besides them only entries of a
// restore's fresh name, at most `freshAllowed` of them.
void ExpectWhole(const std::map<std::string, Listing>& byDir, int only, size_t freshAllowed,
                 const std::string& when) {
    size_t fresh = 0;
    size_t named = 0;
    for (const auto& [dir, listing] : byDir) {
        for (const auto& [name, sizes] : listing) {
            if (std::find(std::begin(kLookAlikes), std::end(kLookAlikes), name) !=
                std::end(kLookAlikes)) {
                continue;
            }
            if (name.rfind(kFreshPrefix, 0) == 0) {
                fresh += sizes.size();
                continue;
            }
            // The container, and the backup's record of its times.
            if (dir.empty() && (name == "deep" || name == "Backup Times")) continue;
            size_t i = 0;
            while (i < Spots().size() && !(Spots()[i].dir == dir && Spots()[i].name == name))
                ++i;
            ASSERT_LT(i, Spots().size()) << when << ": an entry " << dir << "|" << name;
            ASSERT_EQ(sizes.size(), 1u)
                << when << ": " << dir << "|" << name << " is there " << sizes.size() << " times";
            ++named;
            const uint64_t a = Content(i, 0).size(), b = Content(i, 1).size();
            if (only == 0 || only == 1) {
                EXPECT_EQ(sizes[0], only == 0 ? a : b) << when << ": " << name;
            } else {
                EXPECT_TRUE(sizes[0] == a || sizes[0] == b)
                    << when << ": " << name << " holds " << sizes[0] << " bytes";
            }
        }
    }
    EXPECT_EQ(named, Spots().size()) << when;
    EXPECT_LE(fresh, freshAllowed) << when;
}

class KilledRestore : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(node_.Start());
        root_ = RealmRoot();
        ASSERT_NE(root_, 0u);
        for (const std::string dir : {kSrc, "System|File Drawers|src|deep"})
            ASSERT_EQ(node_.Client(root_, {"mkdir", dir}).code, 0) << dir;
        for (int v = 0; v < 2; ++v) {
            Put(v);
            ASSERT_EQ(node_.Stop(), kNodeStoppedCode);
            const ProgramRun r = Vdbackup({"backup", "--data", Data(), kSrc, Backup(v)});
            ASSERT_EQ(r.code, 0) << r.output;
            if (v == 0) {
                ASSERT_TRUE(node_.Start());
            }
        }
        // The pods hold version 1 now; the node is stopped.
    }

    std::string Data() const { return node_.Folder() + "/data"; }
    std::string Backup(int v) const { return node_.Folder() + "/v" + std::to_string(v) + ".bak"; }

    void Put(int v) {
        const std::string local = node_.Folder() + "/put.bin";
        for (size_t i = 0; i < Spots().size(); ++i) {
            WriteHostFile(local, Content(i, v));
            const ProgramRun r = node_.Client(root_, {"put", local, PathOf(Spots()[i])});
            ASSERT_EQ(r.code, 0) << r.output;
        }
    }

    ProgramRun Vdbackup(std::vector<std::string> args) const {
        args.insert(args.begin(), BinPath("vdbackup"));
        return node_.Run(args);
    }
    std::unique_ptr<NodeProcess> StartVdbackup(std::vector<std::string> args) {
        args.insert(args.begin(), BinPath("vdbackup"));
        return std::make_unique<NodeProcess>(
            args, node_.Folder() + "/restore" + std::to_string(++restores_) + ".log",
            node_.Settings());
    }
    std::vector<std::string> OfflineRestore(int v) const {
        return {"restore", "--data", Data(), "--mode", "full", kSrc, Backup(v)};
    }
    std::vector<std::string> NodeRestore(int v) const {
        return {"restore", "--node", node_.host(), "--root", std::to_string(root_),
                "--mode",  "full",   kSrc,         Backup(v)};
    }

    // The stopped node's tree, by a backup of it and that backup's listing.
    std::map<std::string, Listing> OfflineTree() {
        const std::string file = node_.Folder() + "/check.bak";
        ProgramRun r = Vdbackup({"backup", "--data", Data(), kSrc, file});
        EXPECT_EQ(r.code, 0) << r.output;
        r = Vdbackup({"dump", file});
        EXPECT_EQ(r.code, 0) << r.output;
        // "entry parent kind size options name"; src itself is entry 0.
        std::map<std::string, Listing> tree;
        std::map<std::string, std::string> dirOfEntry{{"0", ""}};
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string entry, parent, kind, options, name;
            uint64_t size = 0;
            if (!(f >> entry >> parent >> kind >> size >> options) || entry == "set") continue;
            std::getline(f >> std::ws, name);
            const auto dir = dirOfEntry.find(parent);
            if (dir == dirOfEntry.end()) continue;
            if (kind == "container") dirOfEntry[entry] = name;
            tree[dir->second][name].push_back(size);
        }
        return tree;
    }

    // The running node's tree, through vdclient ls.
    std::map<std::string, Listing> NodeTree() {
        std::map<std::string, Listing> tree;
        for (const std::string dir : {"", "deep"}) {
            const ProgramRun r =
                node_.Client(root_, {"ls", std::string(kSrc) + (dir.empty() ? "" : "|" + dir)});
            EXPECT_EQ(r.code, 0) << r.output;
            std::istringstream lines(r.output);
            for (std::string line; std::getline(lines, line);) {
                // "kind size date time name", the name from column 42.
                std::istringstream f(line);
                std::string kind, size;
                f >> kind >> size;
                if (line.size() <= 42) continue;
                tree[dir][line.substr(42)].push_back(kind == "file" ? std::stoull(size) : 0);
            }
        }
        return tree;
    }

    // Every file reads back as version `v`.
    void ExpectContent(int v) {
        const std::string local = node_.Folder() + "/got.bin";
        for (size_t i = 0; i < Spots().size(); ++i) {
            const ProgramRun r = node_.Client(root_, {"get", PathOf(Spots()[i]), local});
            ASSERT_EQ(r.code, 0) << r.output;
            EXPECT_EQ(ReadHostFile(local), Content(i, v)) << Spots()[i].name;
        }
    }

    // How long one restore takes, run to its end: the range of kill points.
    static int Millis(std::chrono::steady_clock::time_point since) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - since)
                                    .count());
    }

    // Restores `args` to their end (version 0), then kTrials more with the
    // versions alternating, each with `kill` after a seeded random time within
    // what the first one took, and the tree of each as `tree` gives it.
    using Tree = std::map<std::string, Listing>;
    void Trials(uint32_t seed, const std::function<std::vector<std::string>(int)>& args,
                const std::function<void(NodeProcess&)>& kill, const std::function<Tree()>& tree) {
        const auto started = std::chrono::steady_clock::now();
        const ProgramRun r = Vdbackup(args(0));
        ASSERT_EQ(r.code, 0) << r.output;
        const int span = Millis(started);
        ExpectWhole(tree(), 0, 0, "a complete restore");
        std::mt19937 rng(seed);
        for (int t = 0; t < kTrials; ++t) {
            const int killAt = std::uniform_int_distribution<int>(0, span)(rng);
            auto restore = StartVdbackup(args((t + 1) % 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(killAt));
            kill(*restore);
            int32_t code = 0;
            ASSERT_TRUE(restore->WaitExit(kRealmToolMs, &code));
            ExpectWhole(
                tree(), -1, 2,
                "trial " + std::to_string(t) + " killed after " + std::to_string(killAt) + " ms");
            if (HasFatalFailure()) return;
        }
    }

    TestNode test_;
    RealmNode node_{test_, "a", "127.0.0.1", 1};
    FileId root_ = 0;
    int restores_ = 0;
};

TEST_F(KilledRestore, OfflineRestoreKilledAnywhereLeavesEveryNameWhole) {
    Trials(
        35, [this](int v) { return OfflineRestore(v); },
        [](NodeProcess& restore) { restore.Signal(SIGKILL); }, [this] { return OfflineTree(); });
    if (HasFatalFailure()) return;
    const ProgramRun r = Vdbackup(OfflineRestore(1));
    ASSERT_EQ(r.code, 0) << r.output;
    ExpectWhole(OfflineTree(), 1, 0, "the restore after the trials");
    ASSERT_TRUE(node_.Start());
    ExpectContent(1);
}

TEST_F(KilledRestore, NodeRestoreWithItsDiskServerKilledAnywhereLeavesEveryNameWhole) {
    ASSERT_TRUE(node_.Start());
    const auto killVd = [this](NodeProcess&) {
        const pid_t vd = node_.FindVd();
        ASSERT_GT(vd, 0);
        kill(vd, SIGKILL);
        // Core starts the disk server again; it serves once it has checked its disk.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const pid_t now = node_.FindVd();
                return now > 0 && now != vd && node_.Client(root_, {"stat", kSrc}).code == 0;
            },
            kServeAgainMs))
            << node_.Output();
    };
    Trials(
        53, [this](int v) { return NodeRestore(v); }, killVd, [this] { return NodeTree(); });
    if (HasFatalFailure()) return;

    const std::string local = node_.Folder() + "/alike.bin";
    WriteHostFile(local, {'k', 'e', 'e', 'p'});
    for (const char* name : kLookAlikes)
        ASSERT_EQ(node_.Client(root_, {"put", local, std::string(kSrc) + "|" + name}).code, 0);
    const ProgramRun r = Vdbackup(NodeRestore(1));
    ASSERT_EQ(r.code, 0) << r.output;
    const auto tree = NodeTree();
    ExpectWhole(tree, 1, 0, "the restore after the trials");
    ExpectContent(1);
    for (const char* name : kLookAlikes) {
        const auto kept = tree.at("").find(name);
        ASSERT_NE(kept, tree.at("").end()) << name;
        EXPECT_EQ(kept->second, std::vector<uint64_t>{4}) << name;
    }
}

}  // namespace
