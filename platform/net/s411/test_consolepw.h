// Test support: the file server's side of the console password requests,
// played by the test process on its directory end point (port type 3). The
// form kForm passes for level 2 (43), every other form or level is refused
// (-45); the salt of level L is "a" and the digit L. The last request's
// level and name are kept (its handlers run on the end point's threads).
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/net/s411/consolepw.h"
#include "platform/net/s411/s411.h"

struct PasswordServer {
    static inline const char kForm[] = "ab0123456789abcdefghijklm";
    static inline std::atomic<uint32_t> level{0};

    // The target name of the last request.
    static std::u16string Name() {
        std::lock_guard<std::mutex> hold(nameMutex);
        return std::u16string(name, std::char_traits<char16_t>::length(name));
    }

    // Opens the end point (S411Init with port type 3) and registers both
    // handlers.
    static bool Register() {
        return S411Init(5, 0, 3, nullptr) == 0 &&
               S411RegisterHandler(kS411PasswdTest, 1, Test, PasswdTestItems) == 0 &&
               S411RegisterHandler(kS411PasswdSaltFs, 1, Salt, PasswdSaltItems) == 0;
    }

    static int32_t Test(S411Msg* request, S411Msg* reply, int32_t* status) {
        auto* rec = static_cast<uint8_t*>(request->data);
        uint32_t lvl = 0;
        std::memcpy(&lvl, rec + kPtLevel, 4);
        level = lvl;
        KeepName(rec + kPtName);
        const bool match = lvl == 2 && std::memcmp(rec + kPtForm, kForm, sizeof kForm) == 0;
        const int32_t result = match ? 43 : -45;
        std::memcpy(rec + kPtResult, &result, 4);
        reply->code = kS411PasswdTestReply;
        reply->data = rec;
        reply->dataSize = kPasswdTestBytes;
        reply->items = PasswdTestItems;
        *status = 0;
        return kS411SendReply;
    }
    static int32_t Salt(S411Msg* request, S411Msg* reply, int32_t* status) {
        auto* rec = static_cast<uint8_t*>(request->data);
        uint32_t lvl = 0;
        std::memcpy(&lvl, rec + kPsLevel, 4);
        level = lvl;
        KeepName(rec + kPsName);
        rec[kPsSalt] = 'a';
        rec[kPsSalt + 1] = static_cast<uint8_t>('0' + lvl);
        reply->code = kS411PasswdSaltFsReply;
        reply->data = rec;
        reply->dataSize = kPasswdSaltBytes;
        reply->items = PasswdSaltItems;
        *status = 0;
        return kS411SendReply;
    }

  private:
    static inline std::mutex nameMutex;
    static inline char16_t name[kPasswdNameUnits + 1] = {};
    static void KeepName(const uint8_t* units) {
        std::lock_guard<std::mutex> hold(nameMutex);
        std::memcpy(name, units, kPasswdNameUnits * sizeof(char16_t));
    }
};
