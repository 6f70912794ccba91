// Password and security record on a System volume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diskserver/service/security.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/volfixture.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"

namespace {

class SecurityTest : public VolumeTest {
  protected:
    // Builds a volume whose block 3 holds nothing but the online word and then loads the record
    // from it. The root id has to be set before the load, which finds the System volume through
    // it.
    void SetUp() override {
        VolumeTest::SetUp();
        pod_ = OpenPod(3000, 1, 0, "System");
        FormatSlot(0, "System", 1);
        systemRootFid.store(0x04010000u);
        std::vector<uint8_t> b3(kBlockBytes, 0);
        PutLe16(b3.data(), 0, 1);  // online word of a fresh volume
        WriteBlock(0, 3, b3);
        ASSERT_EQ(SecurityRecordLoad(), 0);
    }
    void TearDown() override {
        // The root id is global and would otherwise still name this volume after it is gone.
        systemRootFid.store(0);
        VolumeTest::TearDown();
    }
    std::unique_ptr<TestPod> pod_;
};

TEST_F(SecurityTest, FreshSystemVolumeGetsTheDefaults) {
    // Read from the disk and not from the memory copy, which shows that loading a fresh volume
    // also writes the defaults.
    const std::vector<uint8_t> b3 = ReadBlock(0, 3);
    EXPECT_EQ(b3[38], 0x31);
    EXPECT_EQ(b3[39], 0x56);
    EXPECT_EQ(GetLe16(b3.data(), 0), 1);  // the online word is kept
    EXPECT_EQ(GetLe32(b3.data(), 413), 2147472000u);
    EXPECT_EQ(GetLe32(b3.data(), 417), 86400u);
    EXPECT_EQ(GetLe32(b3.data(), 421), 20u);
    EXPECT_EQ(GetLe16(b3.data(), 425), 4);
    EXPECT_EQ(GetLe16(b3.data(), 427), 16);
    EXPECT_EQ(GetLe16(b3.data(), 429), 1);
    EXPECT_EQ(GetLe16(b3.data(), 431), 30);
    EXPECT_EQ(b3[433], 0);
    // Eight slots of 36 bytes for levels 2 to 9 run from 125 up to 413, where the policy begins.
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_STREQ(reinterpret_cast<const char*>(b3.data() + 125 + 36 * slot),
                     SecurityDefaultPasswordForm());
    // With its terminator this makes the 27 characters that PasswordTest compares.
    EXPECT_EQ(std::strlen(SecurityDefaultPasswordForm()), 26u);
    EXPECT_EQ(std::memcmp(b3.data() + 6, b3.data() + 454, 14), 0);  // digest 1 twice
    EXPECT_EQ(GetLe16(b3.data(), 486), 0);
    uint8_t settings[kConsoleSettingsBytes];
    EXPECT_EQ(GetConsoleSettings(settings), -1);
    SecurityTimes t;
    SecurityGetTimes(&t);
    // time3 is time1 rounded down to a whole day: 100000 would give 86400.
    EXPECT_EQ(t.time3, t.time1 - t.time1 % 86400);
}

TEST_F(SecurityTest, PasswordTestCases) {
    PasswordRequest change;
    change.level = 4;
    std::strcpy(change.newForm, "abCDEFGHIJKLMabNOPQRSTUVWX");
    int32_t result = 0;
    ASSERT_EQ(PasswordChange(change, &result), 0);
    EXPECT_EQ(result, kPasswordChanged);
    change.level = 5;
    // Only the first character is cleared, so the rest of the old form is still copied into the
    // slot. A slot counts as empty by its first byte alone.
    change.newForm[0] = '\0';  // an empty slot
    PasswordChange(change, &result);
    const std::string builtIn = SecurityDefaultPasswordForm();
    // The longer form differs from the slot only at the 27th character, where the slot has its
    // terminator. Levels 1 and 10 lie just outside the valid range and get the built-in form,
    // which would match in any slot still at its default.
    struct Case {
        const char* what;
        uint32_t level;
        std::string form;
        int32_t result;
        uint32_t flags;
    } cases[] = {
        {"right form", 4, "abCDEFGHIJKLMabNOPQRSTUVWX", kPasswordMatches, 0},
        {"wrong form", 4, "abCDEFGHIJKLMabNOPQRSTUVWY", kPasswordMismatch, 0},
        {"longer form", 4, "abCDEFGHIJKLMabNOPQRSTUVWXY", kPasswordMismatch, 0},
        {"administrator", 6, builtIn, kPasswordMatchesAdmin, kPasswordAdminFlag},
        {"level 1", 1, builtIn, kPasswordMismatch, 0},
        {"level 10", 10, builtIn, kPasswordMismatch, 0},
        {"empty slot, empty form", 5, "", kPasswordMismatch, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PasswordRequest req;
        req.level = c.level;
        // The request starts zeroed and the last byte is never written, so the form is terminated
        // whatever its length.
        std::strncpy(req.form, c.form.c_str(), sizeof req.form - 1);
        // A value that is no result code, so a call that left the result unset would be noticed.
        int32_t r = 12345;
        EXPECT_EQ(PasswordTest(req, &r), 0);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(req.flags, c.flags);
    }
    char salt[2];
    PasswordSalt(4, salt);
    EXPECT_EQ(std::string(salt, 2), "ab");
    PasswordSalt(1, salt);
    // The array still held 'a' from level 4, so the zero shows that a bad level clears the salt
    // and does not just leave it alone.
    EXPECT_EQ(salt[0], 0);
    change.level = 1;
    // A bad level is reported through the result only; the returned status is still 0.
    EXPECT_EQ(PasswordChange(change, &result), 0);
    EXPECT_EQ(result, kPasswordBadLevel);
    // The change reached block 3.
    EXPECT_STREQ(reinterpret_cast<const char*>(ReadBlock(0, 3).data() + 125 + 36 * 2),
                 "abCDEFGHIJKLMabNOPQRSTUVWX");
}

TEST_F(SecurityTest, ConsoleSettingsAndTheOnlineWord) {
    uint8_t settings[kConsoleSettingsBytes] = {};
    std::strcpy(reinterpret_cast<char*>(settings), "$u$g");
    // The level-4 slot of the console settings, at 257 + 72 = 329, from which SecurityUser3853
    // takes its form.
    std::strcpy(reinterpret_cast<char*>(settings + 257 + 72), "superform");
    ASSERT_EQ(SetConsoleSettings(settings), 0);
    uint8_t back[kConsoleSettingsBytes];
    ASSERT_EQ(GetConsoleSettings(back), 0);
    EXPECT_EQ(std::memcmp(back, settings, sizeof back), 0);
    SecurityUser user;
    SecurityUser3853(&user);
    EXPECT_EQ(user.userId, 3853u);
    EXPECT_STREQ(user.passwordForm, "superform");
    EXPECT_EQ(user.home, 0x04010000u);
    // A record write keeps the online word that disk offline wrote.
    std::vector<uint8_t> b3 = ReadBlock(0, 3);
    // Changes the word on the disk only, while the record was loaded when it was 1. A write that
    // put the old word back would undo the offline mark.
    PutLe16(b3.data(), 0, 0);
    WriteBlock(0, 3, b3);
    ASSERT_EQ(SecurityRecordWrite(), 0);
    EXPECT_EQ(GetLe16(ReadBlock(0, 3).data(), 0), 0);
}

TEST_F(SecurityTest, AfterAFailedLoadNothingWritesBlockThree) {
    const std::vector<uint8_t> before = ReadBlock(0, 3);
    // Points the load at a volume that does not exist, so it fails before any record is available.
    systemRootFid.store(0x04090000u);  // a volume that is not there
    EXPECT_LT(SecurityRecordLoad(), 0);
    // The volume can be reached again from here on. The writes below are refused because no record
    // was loaded since, which keeps an empty copy from replacing the good block.
    systemRootFid.store(0x04010000u);
    EXPECT_LT(SecurityRecordWrite(), 0);
    uint8_t settings[kConsoleSettingsBytes] = {};
    EXPECT_LT(SetConsoleSettings(settings), 0);
    EXPECT_EQ(GetConsoleSettings(settings), -1);
    PasswordRequest req;
    req.level = 6;
    // The default form would match level 6 in a loaded record, so the mismatch shows that the slot
    // is empty.
    std::strcpy(req.form, SecurityDefaultPasswordForm());
    int32_t r = 0;
    PasswordTest(req, &r);
    EXPECT_EQ(r, kPasswordMismatch);  // the copy is empty
    EXPECT_EQ(ReadBlock(0, 3), before);
}

// A change whose record write fails is reported as failed; the memory copy
// keeps it and block 3 keeps what it held.
TEST_F(SecurityTest, FailedRecordWritesAreReported) {
    const std::vector<uint8_t> before = ReadBlock(0, 3);
    SecurityPolicy policy;
    policy.bytes[0] = 0x77;
    // The last value is the counter, read back below to show that the memory copy took the new
    // times.
    SecurityTimes times{1, 2, 3, 4};
    PasswordRequest change;
    change.level = 3;
    std::strcpy(change.newForm, "xyCDEFGHIJKLMabNOPQRSTUVWX");
    int32_t result = 0;
    {
        // The spy lives only inside this block, so writes made after it reach the pod again.
        PodFileSpy spy;
        spy.failWrites = 3;
        EXPECT_LT(SecuritySetPolicy(policy), 0);
        EXPECT_LT(SecuritySetTimes(times), 0);
        EXPECT_LT(PasswordChange(change, &result), 0);
        // The result still says changed, because it tells about the memory copy; the negative
        // status tells about the disk.
        EXPECT_EQ(result, kPasswordChanged);
    }
    Take911Reports();
    EXPECT_EQ(ReadBlock(0, 3), before);
    SecurityPolicy back;
    SecurityGetPolicy(&back);
    EXPECT_EQ(back.bytes[0], 0x77);
    SecurityTimes t;
    SecurityGetTimes(&t);
    EXPECT_EQ(t.counter, 4);
    PasswordRequest test;
    test.level = 3;
    std::strcpy(test.form, change.newForm);
    // The new form is already accepted although block 3 still holds the old one.
    PasswordTest(test, &result);
    EXPECT_EQ(result, kPasswordMatches);
    // With the pod writable again the next change stores everything.
    EXPECT_EQ(SecuritySetPolicy(policy), 0);
    EXPECT_EQ(ReadBlock(0, 3)[413], 0x77);
}

}  // namespace
