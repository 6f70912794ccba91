// Test support for the FS consoles run inside a test program on a real
// Conduit: consoles registered as Vd registers them, their receive driven by
// the test, and console programs played by the test's own console-agent
// sessions (a login through the login console, the 1016 that binds the
// console, commands, answers to input requests, the console's texts).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consolemsg.h"
#include "platform/net/ca/fcmsg.h"
#include "tests/conduitnode.h"

inline constexpr char16_t kFsConsoleService[] = u"Primary File Svc";

// A console program's access to one console task.
struct ConsoleProgram {
    CASession s;
    int32_t conn = 0;

    explicit ConsoleProgram(int32_t task) {
        EXPECT_EQ(CAOpenAccess(&s, ConduitAddress(), kFsConsoleService, task, 0, &conn), kCaOk);
    }
    ~ConsoleProgram() { CAQuit(&s); }
    ConsoleProgram(const ConsoleProgram&) = delete;
    ConsoleProgram& operator=(const ConsoleProgram&) = delete;

    void Send(int32_t code, const void* item = nullptr, uint32_t control = 0) {
        EXPECT_EQ(FcCaRqstSend(&s, conn, code, item, control), kCaOk) << code;
    }
    // A command, or (id 0) the answer to an input request.
    void Command(int32_t id, const std::vector<std::string>& parms = {}, uint32_t control = 0) {
        CMCmd cmd;
        ASSERT_TRUE(CMCmdBuild(id, parms, {}, &cmd));
        Send(kConsoleCommand, &cmd, control);
    }
    // The next message: its code, and the text of a 1004 or the prompt of a
    // 1005 (-1 when none came).
    int32_t Next(std::string* text = nullptr, int ms = 5000) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        if (CARecvMsg(&s, &code, &m, &length, 2, ms) != kCaOk) return -1;
        if (text != nullptr) text->clear();
        void* item = nullptr;
        if (text != nullptr && m->code == kConsoleText &&
            FcKdatToDataItem(kConsoleText, m->data, m->dataLen, &item) == 0)
            *text = static_cast<FcText*>(item)->text;
        if (text != nullptr && m->code == kConsoleInputRequest &&
            FcKdatToDataItem(kConsoleInputRequest, m->data, m->dataLen, &item) == 0)
            *text = static_cast<InputRequest*>(item)->prompt;
        TvFree(item);
        code = m->code;
        CARecvMsgDone(m);
        return code;
    }
    // The texts up to the next input request, and its prompt (empty when
    // something else came first).
    std::string UntilInput(std::string* prompt, int ms = 5000) {
        std::string texts, text;
        prompt->clear();
        for (;;) {
            const int32_t code = Next(&text, ms);
            if (code == kConsoleText) {
                texts += text;
                continue;
            }
            if (code == kConsoleInputRequest) *prompt = text;
            return texts;
        }
    }
};

// Gives `console` the level and instance of the table and registers it.
inline void ConsoleRegisterForTest(int32_t level, int32_t index, int32_t instance) {
    FsConsoleContext* ctx = ConsoleByLevel(level, index);
    ctx->level = level;
    ctx->instance = instance;
    ctx->loginSem.store(CreateSem(nullptr, 1));
    ASSERT_EQ(ConsoleRegister(ctx), 0);
}

// One receive of `console` after the message that was sent to it.
inline int32_t ConsoleReceiveOnce(FsConsoleContext* console) {
    ConsoleBeginOutput(&console->session);
    return ConsoleReceive(console);
}
// The same, past the notices of connections the earlier steps ended.
inline int32_t ConsoleReceiveMessage(FsConsoleContext* console) {
    for (;;) {
        const int32_t rc = ConsoleReceiveOnce(console);
        if (rc != kCaReleaseNoticeCode && rc != kCaHangUpNoticeCode) return rc;
    }
}

// Logs a program in to console `index` of `level` with the password form
// `form` (the test leaves that console free) and takes the console up: the
// program's access to the console.
inline std::unique_ptr<ConsoleProgram> ConsoleLogInForTest(int32_t level, int32_t index,
                                                           const char* form) {
    FsConsoleContext* console = ConsoleByLevel(level, index);
    ConsoleProgram login(0);
    LoginRequest request;
    request.level = static_cast<uint32_t>(level);
    std::strcpy(request.password, form);
    login.Send(kConsoleLoginRequest, &request);
    EXPECT_EQ(ConsoleReceiveMessage(ConsoleByLevel(kConsoleLevelLogin, 0)), kConsoleLoginRequest);
    EXPECT_EQ(login.Next(), kConsoleLoginReply);
    EXPECT_TRUE(ConsoleInUse(level, index));
    auto program = std::make_unique<ConsoleProgram>(console->instance);
    program->Send(kConsoleLoginRelease);
    EXPECT_EQ(ConsoleReceiveMessage(console), kConsoleLoginRelease);
    EXPECT_NE(ConsoleBoundConnection(console), 0);
    return program;
}

// The logout command on the console's bound program.
inline void ConsoleLogOutForTest(ConsoleProgram* program, FsConsoleContext* console,
                                 int32_t index) {
    program->Command(28);
    ASSERT_EQ(ConsoleReceiveMessage(console), 0);
    EXPECT_EQ(ConsoleLogout(console), 1);
    ConsoleEndCommand(console);
    EXPECT_EQ(program->Next(), kConsoleEndLogout);
    EXPECT_EQ(ConsoleBoundConnection(console), 0);
    EXPECT_FALSE(ConsoleInUse(ConsoleLevel(console), index));
}
