// Test support for the FS consoles of a running node: caclient fs sessions
// with their standard output (the consoles' texts) and standard error (the
// events, one a line) in files of their own, and the stored form of a
// password as the console program makes it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diskserver/service/pwhash.h"
#include "tests/nodeprocess.h"

// The stored form of `password` with `salt`, as caclient makes it.
inline std::string PasswordForm(const std::string& password, const char* salt) {
    std::u16string wide(password.begin(), password.end());
    char form[kPasswordFormBytes];
    CryptPassword(wide.c_str(), form, salt);
    return form;
}

// One caclient fs session. Its input is written line by line; its events
// are read from its standard error.
class FsClient {
  public:
    FsClient(const std::string& folder, const std::vector<std::string>& args) {
        static std::atomic<int> runs{0};
        const std::string name = folder + "/fs" + std::to_string(++runs);
        std::vector<std::string> all = {BinPath("caclient"), "fs"};
        all.insert(all.end(), args.begin(), args.end());
        process_ = std::make_unique<NodeProcess>(all, name + ".out", std::vector<std::string>{},
                                                 true, name + ".err");
    }
    void Line(const std::string& line) { process_->Write(line + "\n"); }
    void CloseInput() { process_->CloseInput(); }
    // True once standard error holds `text`.
    bool WaitEvent(const std::string& text, int ms = 30000) const {
        return WaitUntil([&] { return Err().find(text) != std::string::npos; }, ms);
    }
    std::string Out() const { return process_->Output(); }
    std::string Err() const { return process_->ErrorOutput(); }
    std::vector<std::string> Events() const {
        std::vector<std::string> lines;
        std::istringstream in(Err());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // Ends the input and waits for the end: the exit code (-1 after `ms`).
    int32_t Finish(int ms = 60000) {
        CloseInput();
        int32_t code = -1;
        return process_->WaitExit(ms, &code) ? code : -1;
    }
    void Kill() { process_->Signal(SIGKILL); }
    bool WaitExit(int ms, int32_t* code) { return process_->WaitExit(ms, code); }

  private:
    std::unique_ptr<NodeProcess> process_;
};

// A whole session: the lines given at once, then the end of the input.
struct FsRun {
    int32_t code = -1;
    std::string out, err;
    std::vector<std::string> events;
};
inline FsRun RunFs(const std::string& folder, const std::vector<std::string>& args,
                   const std::vector<std::string>& lines) {
    FsClient c(folder, args);
    for (const std::string& l : lines)
        c.Line(l);
    FsRun r;
    r.code = c.Finish();
    r.out = c.Out();
    r.err = c.Err();
    r.events = c.Events();
    return r;
}
