/*
 * Tests the stored layout of the settings, the password rules and the behaviour when a save fails.
 * The layout test works on local records; the password and save tests change the one settings copy
 * of the process, so each sets the slot or prompt it reads and does not depend on what ran before.
 * Results are read back through the public calls and, for the prompt command, from the console's
 * output buffer.
 */
#include "diskserver/admin/consolesettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diskserver/admin/console.h"
#include "diskserver/service/pwhash.h"
#include "diskserver/store/securityrecord.h"

namespace {

TEST(ConsoleSettingsRecord, FieldsSitAtTheirOffsetsAndEndInsideThem) {
    ConsoleSettings s;
    std::strcpy(s.prompt, "$u$g");
    std::strcpy(s.passwords[0], "two");
    std::strcpy(s.passwords[2], "four");
    uint8_t image[kConsoleSettingsBytes];
    ConsoleSettingsEncode(s, image);
    EXPECT_STREQ(reinterpret_cast<char*>(image), "$u$g");
    EXPECT_STREQ(reinterpret_cast<char*>(image + 257), "two");
    // The level-3 slot was left unset and must come out empty between its two filled neighbours.
    EXPECT_EQ(image[293], 0);
    EXPECT_STREQ(reinterpret_cast<char*>(image + 329), "four");

    // A stored record whose texts run to the ends of their fields.
    std::memset(image, 'x', sizeof image);
    // The image holds no NUL at all, so decoding has to cut each text one byte short of its field:
    // 256 characters for the prompt, 35 for a slot.
    const ConsoleSettings back = ConsoleSettingsDecode(image);
    EXPECT_EQ(std::strlen(back.prompt), kConsolePromptChars);
    for (const auto& slot : back.passwords)
        EXPECT_EQ(std::strlen(slot), kConsolePasswordBytes - 1);
}

TEST(ConsoleSettingsPasswords, TestsAndLimits) {
    struct Case {
        const char* stored;
        // A std::string, because one case carries bytes behind a NUL: 4 letters, the NUL and 4
        // more make the 9.
        std::string given;
        bool matches;
    };
    const Case cases[] = {
        {"", "anything", true},  // an empty slot takes any password
        {"AbCd", "AbCd", true},
        {"AbCd", "AbCe", false},
        {"AbCd", "AbC", false},
        {"AbCd", std::string("AbCd\0junk", 9), true},  // bytes after the NUL do not count
        {"AbCd", "", false},
    };
    for (const Case& c : cases) {
        char given[kConsolePasswordBytes] = {};
        // The text of a case must fit in the 36 bytes; the zeroed buffer supplies its NUL.
        std::memcpy(given, c.given.data(), c.given.size());
        EXPECT_EQ(ConsolePasswordMatches(c.stored, given), c.matches) << c.stored;
    }

    ConsoleSetPassword(2, nullptr);
    EXPECT_EQ(ConsoleLoginPasswordStatus(2, "x"), -5);
    ConsoleSetPassword(2, "0123456789abcdefghijklmnopqrstuvwxyz");  // cut to 26
    EXPECT_EQ(ConsoleLoginPasswordStatus(2, "0123456789abcdefghijklmnop"), 0);
    // A given text is not cut to 26 as the stored one was, so the 27th character, 'q', makes it
    // differ.
    EXPECT_EQ(ConsoleLoginPasswordStatus(2, "0123456789abcdefghijklmnopq"), -3);
    EXPECT_EQ(ConsoleLoginPasswordStatus(1, "anything"), 0) << "level 1 has no password";
    ConsoleSetPassword(9, "ignored");
    EXPECT_TRUE(ConsolePasswordEmpty(9));

    ConsoleSetPrompt(std::string(300, 'p').c_str());
    char prompt[kConsolePromptBytes];
    ConsoleGetPrompt(prompt);
    EXPECT_EQ(std::string(prompt), std::string(256, 'p'));
}

TEST(ConsoleSettingsPasswords, HashIsTheStoredFormWithTheConsoleSalt) {
    char form[kConsolePasswordBytes];
    ConsoleHashPassword(form, "op pass");
    char expected[kPasswordFormBytes];
    // Spelled as a wide literal, so the expected form does not depend on the conversion inside
    // ConsoleHashPassword.
    const std::u16string wide = u"op pass";
    CryptPassword(wide.c_str(), expected, SecurityPasswordSalt());
    EXPECT_STREQ(form, expected);
    EXPECT_EQ(std::strncmp(form, SecurityPasswordSalt(), 2), 0);
    EXPECT_EQ(std::strlen(form), kPasswordFormChars);
    // The buffer still holds the earlier form, so this also shows that null clears it.
    ConsoleHashPassword(form, nullptr);
    EXPECT_STREQ(form, "");
}

// No System disk is loaded here, so every save of the settings fails.
TEST(ConsoleSettingsSaves, AFailedSaveKeepsTheOldPasswordAndIsReported) {
    // Stops the test if a save works, since the checks below would then prove nothing.
    ASSERT_NE(ConsoleSaveSettings(), 0);
    FsConsoleContext* superuser = ConsoleByLevel(4, 0);
    superuser->level = 4;
    const char old[] = "AAAAAAAAAAAAAAAAAAAAAAAAAA";
    ConsoleSetPassword(2, old);
    PasswordChangeRequest change;
    change.level = 2;
    std::strcpy(change.newPassword, "BBBBBBBBBBBBBBBBBBBBBBBBBB");
    // No old password is filled in: a bound level-4 console may change level 2 without one. The
    // request therefore gets as far as the save, and the slot has to be put back.
    ConsoleChangePassword(superuser, change, true);  // its answer cannot be sent here
    EXPECT_EQ(ConsoleLoginPasswordStatus(2, old), 0) << "the old slot stays";

    // The set-prompt command says why the new prompt was not stored.
    ConsoleBeginOutput(&superuser->session);
    ASSERT_TRUE(CMCmdBuild(27, {"> "}, {}, &superuser->command));
    EXPECT_EQ(ConsoleSetPromptCommand(superuser), 1);
    const std::string said(superuser->session.buffer, superuser->session.writePos);
    // Finding the text from position 0 backwards makes this a test of the beginning only; the
    // status words behind it are left open.
    EXPECT_EQ(said.rfind("The prompt could not be stored: ", 0), 0u) << said;
}

}  // namespace
