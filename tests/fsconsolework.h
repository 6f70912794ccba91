// Test support for the FS console commands on a node of real processes:
// vdnode with a second local disk "Work" (volume 2, slot A2), the
// superuser's password known to the test, trees put with vdclient, and
// caclient fs sessions at level 4 that type the commands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/test_env.h"
#include "tests/fsconsolenode.h"
#include "tests/realmnodes.h"

inline constexpr char kWorkSuperPassword[] = "root of all";

// The range message of the slot commands.
inline constexpr char kRange[] = "Volume name should be in the range from A1 to H4.\r\n";

// Where the report of slot `slot` that says `text` is, npos when there is
// none (its time stamp, before it, is the local time).
inline size_t ReportAt(const std::string& out, const std::string& slot, const std::string& text) {
    return out.find("] Slot " + slot + ": " + text);
}
inline bool Reported(const std::string& out, const std::string& slot, const std::string& text) {
    return ReportAt(out, slot, text) != std::string::npos;
}

class FsConsoleWork : public ::testing::Test {
  protected:
    void SetUp() override {
        BeforeStart();
        node.SetNodeArgs({"--disk", "Work:2"});
        ASSERT_TRUE(node.Start());
        ASSERT_TRUE(
            WaitUntil([&] { return Has(node.Output(), "Slot A2: Online."); }, kRealmNodeStartMs))
            << node.Output();
        root = RealmRoot();
        ASSERT_NE(root, 0u);
    }

    // What a test prepares in the node's folder before its first start.
    virtual void BeforeStart() {}
    // Makes the Work disk before vdnode would, with `perGroup` descriptors
    // a group (8 MiB), for a container of many entries.
    void MakeWork(uint32_t perGroup) {
        const std::string data = node.Folder() + "/data";
        std::filesystem::create_directories(data);
        const ProgramRun r = node.Run({BinPath("volprep"), "--descriptors-per-group",
                                       std::to_string(perGroup), data + "/", "64", "Work", "2"});
        ASSERT_EQ(r.code, 0) << r.output;
    }

    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // A superuser session that types `lines` (after the password) and
    // logs out at the end of its input.
    FsRun Su(const std::vector<std::string>& lines) {
        std::vector<std::string> input = {kWorkSuperPassword};
        input.insert(input.end(), lines.begin(), lines.end());
        FsRun r = RunFs(test.root(), {"127.0.0.1", "--level", "4"}, input);
        EXPECT_EQ(r.code, 0) << r.err;
        return r;
    }
    // A session kept open: its lines are typed one by one.
    std::unique_ptr<FsClient> SuSession() {
        auto c = std::make_unique<FsClient>(test.root(),
                                            std::vector<std::string>{"127.0.0.1", "--level", "4"});
        c->Line(kWorkSuperPassword);
        EXPECT_TRUE(c->WaitEvent("login status 0")) << c->Err();
        return c;
    }

    // vdclient as the superuser (the consoles' user), from the realm's root.
    ProgramRun Vd(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--user", "3853"};
        all.insert(all.end(), args.begin(), args.end());
        return node.Client(root, all);
    }
    void Mkdir(const std::string& path) { ASSERT_EQ(Vd({"mkdir", path}).code, 0) << path; }
    void Put(const std::string& path, size_t bytes, int seed = 1) {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + seed);
        const std::string local = node.Folder() + "/put.bin";
        WriteHostFile(local, data);
        const ProgramRun r = Vd({"put", local, path});
        ASSERT_EQ(r.code, 0) << path << r.output;
    }
    bool Exists(const std::string& path) { return Vd({"stat", path}).code == 0; }
    // The file id vdclient shows ("0x%08x", as a console takes it).
    std::string IdText(const std::string& path) { return StatField(Vd({"stat", path}), "id"); }

    // The entries of DIR's lines, in the order printed.
    struct Listed {
        std::string name, size;
        bool container = false;
    };
    static std::vector<Listed> Entries(const std::string& out) {
        std::vector<Listed> all;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() < 26 || line[0] != '[' || line[9] != ']') continue;
            Listed l;
            l.name = line.substr(line.rfind(' ') + 1);
            l.size = line.substr(15, 10);
            l.size.erase(0, l.size.find_first_not_of(' '));
            l.container = Has(line, " <DIR> ");
            all.push_back(l);
        }
        return all;
    }
    // The lines of a text ('\r' kept; a last part without its newline too).
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    static std::vector<std::string> Names(const std::string& out) {
        std::vector<std::string> names;
        for (const Listed& l : Entries(out))
            names.push_back(l.name);
        return names;
    }

    ScopedEnv form{"ZORLO_DEFAULT_PASSWORD_FORM", PasswordForm(kWorkSuperPassword, "Zo")};
    ScopedEnv caTimeout{"ZORLO_CA_TIMEOUT_MS", "5000"};
    TestNode test;
    RealmNode node{test, "n1", "127.0.0.1", 1};
    ScopedSettings asNode{node.Settings()};
    FileId root = 0;
};
