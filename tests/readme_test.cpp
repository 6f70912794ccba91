// The README's runnable examples, taken from the file itself so that it
// cannot drift from the programs. The rule, which README.md states too: a
// fenced block whose info string is `sh run` is run while a Solo Edition
// node runs; one whose info string is `sh run stopped` after the node was
// stopped as a user stops it (Ctrl-C in the launcher's terminal). Blocks run
// in the order of the file, each with `sh -e` in one folder, the folder in
// which the README's first command was given: `build/bin` there holds the
// programs of this build, and the node is started as that command starts it
// (`build/bin/zorloconfigure --defaults`, then `build/bin/zorlo /v`). Each
// block must end with 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/registry.h"
#include "tests/launchernode.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 120000;
constexpr char kRunning[] = "tray: NIM_MODIFY icon 101";

struct Example {
    int line = 0;  // where its fence is in README.md
    bool stopped = false;
    std::string text;
};

// The runnable blocks of `readme`, in order.
std::vector<Example> Examples(const std::string& readme) {
    std::vector<Example> found;
    std::istringstream in(readme);
    std::string line;
    Example* open = nullptr;
    for (int n = 1; std::getline(in, line); ++n) {
        if (open != nullptr) {
            if (line.rfind("```", 0) == 0) {
                open = nullptr;
            } else {
                open->text += line + "\n";
            }
            continue;
        }
        if (line == "```sh run" || line == "```sh run stopped") {
            found.push_back(Example{n, line == "```sh run stopped", ""});
            open = &found.back();
        }
    }
    EXPECT_EQ(open, nullptr) << "a runnable block of README.md is not closed";
    return found;
}

// A program run in `folder` to its end: sh -c 'cd FOLDER && ...'.
ProgramRun InFolder(const TestNode& node, const std::string& folder, const std::string& script) {
    return RunProgram(node, {"/bin/sh", "-e", "-c", "cd \"$0\"\n" + script, folder}, kStartMs);
}

TEST(Readme, ItsExamplesWorkAsWrittenInTheirOrder) {
    const std::vector<Example> examples = Examples(ReadTextFile(ZORLO_SOURCE_DIR "/README.md"));
    ASSERT_FALSE(examples.empty()) << "README.md has no runnable block";
    bool stoppedSeen = false;
    for (const Example& e : examples) {
        EXPECT_FALSE(stoppedSeen && !e.stopped)
            << "README.md line " << e.line << ": a block for a running node after a stopped one";
        stoppedSeen = stoppedSeen || e.stopped;
    }

    // The folder of the first command, whose build/bin is this build's.
    TestNode node;
    const std::string here = node.root() + "/clone";
    fs::create_directories(here + "/build/bin");
    for (const fs::directory_entry& e : fs::directory_iterator(ZORLO_BIN_DIR)) {
        if (e.is_regular_file())
            fs::create_symlink(e.path(), here + "/build/bin/" + e.path().filename().string());
    }
    fs::create_directory_symlink(fs::path(ZORLO_BIN_DIR).parent_path() / "msg",
                                 here + "/build/msg");
    ScopedEnv settings("ZORLO_SETTINGS_FILE", node.root() + "/settings.ini");
    ScopedEnv noDisplay("DISPLAY", nullptr);
    ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    const ProgramRun defaults = InFolder(node, here, "build/bin/zorloconfigure --defaults");
    ASSERT_EQ(defaults.code, 0) << defaults.output;
    {
        // The test's disk is small; the README's first run makes 1 GiB.
        RegKey key;
        ASSERT_EQ(HostRegOpenKey(RegRoot::kCurrentUser, kSoloEditionKey, kKeySetValue, &key), 0);
        ASSERT_EQ(HostRegSetDword(key, "Pod Size", 16), 0);
    }
    NodeProcess launcher({"/bin/sh", "-c", "cd \"$0\" && exec build/bin/zorlo /v", here},
                         node.root() + "/zorlo.log", {}, true);
    ASSERT_TRUE(launcher.WaitFor(kRunning, kStartMs)) << launcher.Output();

    bool running = true;
    for (const Example& e : examples) {
        if (e.stopped && running) {
            launcher.Signal(SIGINT);  // Ctrl-C in the launcher's terminal
            int32_t code = -1;
            ASSERT_TRUE(launcher.WaitExit(60000, &code)) << launcher.Output();
            EXPECT_EQ(code, 0) << launcher.Output();
            running = false;
        }
        const ProgramRun r = InFolder(node, here, e.text);
        EXPECT_EQ(r.code, 0) << "README.md line " << e.line << ":\n" << e.text << "\n" << r.output;
    }
    if (running) {
        launcher.Signal(SIGINT);
        int32_t code = -1;
        EXPECT_TRUE(launcher.WaitExit(60000, &code)) << launcher.Output();
    }
}

}  // namespace
