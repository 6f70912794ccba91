// Tests of the console's password form (crypt(3) of the two halves), the
// check, the comparison of secrets and hexadecimal parsing. The expected
// crypt values were computed once with the host's crypt(3)
// (perl -e 'print crypt("secret","Zo")').
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/service/pwhash.h"
#include "diskserver/service/secretcompare.h"

namespace {

std::string Form(const std::u16string& password, const char* salt) {
    char out[kPasswordFormBytes];
    return CryptPassword(password.c_str(), out, salt);
}

TEST(CryptPassword, EqualsTheHostsCryptOfBothHalves) {
    struct Case {
        std::u16string password;
        const char* salt;
        std::string want;
    };
    const Case cases[] = {
        {u"secret", "Zo", "Zovy.Z7R4g8x.Zo2FPuQippwJg"},
        {u"hello", "Zo", "Zo9b/8e6oDBpQZo2FPuQippwJg"},  // 5 characters: the second half is ""
        {u"", "Zo", "Zo2FPuQippwJgZo2FPuQippwJg"},
        {u"abcdefghijklmnop", "Zo", "ZoROCiomuh/GMZo5j.fWcKFSqw"},
        {u"abcdefghijklmnopq", "Zo", "ZoROCiomuh/GMZo5j.fWcKFSqw"},  // the 17th does not count
        {u"\u0161bc", "Zo", "ZonaS6/EwCw42Zo2FPuQippwJg"},  // U+0161 by its low byte 'a'
        {u"\u00E9", "Zo", "Zo.uTPdWH1Dy2Zo2FPuQippwJg"},     // 7 bits: 0xE9 is 'i'
        {u"password1", "./", "./xZjzHv5vzVE./ymoLQ89vASs"},
        {u"zzzzzzzzAb3$%^&*", "9z", "9zDByfAmlMn369zZppMDRyq8Wc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Form(c.password, c.salt), c.want) << c.salt;
    EXPECT_STREQ(CryptText("secret", "Zo"), "Zovy.Z7R4g8x.");
    EXPECT_STREQ(CryptKeyLen("secretXYZ", "Zo", 6), "Zovy.Z7R4g8x.");
    EXPECT_STREQ(CryptKeyLen("hello\0\0\0", "Zo", 8), "Zo9b/8e6oDBpQ");
    // A 0 byte inside the key gives zero bits and the bytes after it count:
    // a password with U+0100 as its third character is not the one cut there.
    EXPECT_NE(Form(u"ab\u0100de", "Zo"), Form(u"ab", "Zo"));
    EXPECT_NE(Form(u"ab\u0100de", "Zo"), Form(u"ab\u0100", "Zo"));
}

TEST(CryptPassword, SaltsOfOneCharacterAndOddBytesGiveDefinedResults) {
    // A salt whose second character is 0: the first stands in for it in
    // the result, while its bits are those of 0.
    const std::string one = Form(u"secret", "Z");
    EXPECT_EQ(one.substr(0, 2), "ZZ");
    EXPECT_EQ(one.substr(13, 2), "ZZ");
    EXPECT_NE(one, Form(u"secret", "ZZ"));
    EXPECT_TRUE(Form(u"secret", nullptr).empty());  // no salt: the form starts with a 0
    // Any byte is a salt character; the result stays 13 characters.
    EXPECT_EQ(std::strlen(CryptText("x", "\xFF\x80")), kCryptResultChars);
}

TEST(CheckPassword, RightWrongAndDamagedForms) {
    const std::string stored = Form(u"Operator7", "Zo");
    EXPECT_EQ(CheckPassword(u"Operator7", stored.c_str()), kPasswordRight);
    EXPECT_EQ(CheckPassword(u"operator7", stored.c_str()), kPasswordWrong);
    EXPECT_EQ(CheckPassword(u"Operator", stored.c_str()), kPasswordWrong);
    EXPECT_EQ(CheckPassword(nullptr, Form(u"", "Zo").c_str()), kPasswordRight);
    // A form made with a one-character salt checks as well.
    EXPECT_EQ(CheckPassword(u"secret", Form(u"secret", "Z").c_str()), kPasswordRight);
    EXPECT_EQ(CheckPassword(u"secret", Form(u"secret", "ZZ").c_str()), kPasswordRight);
    EXPECT_EQ(CheckPassword(u"secreT", Form(u"secret", "Z").c_str()), kPasswordWrong);
    // Forms whose second salt character is 0, short forms and none.
    const char zeroSalt[] = {'A', 0, 'x', 'y', 0};
    EXPECT_EQ(CheckPassword(u"secret", zeroSalt), kPasswordWrong);
    EXPECT_EQ(CheckPassword(u"secret", ""), kPasswordWrong);
    EXPECT_EQ(CheckPassword(u"secret", stored.substr(0, 20).c_str()), kPasswordWrong);
    EXPECT_EQ(CheckPassword(u"secret", nullptr), kPasswordWrong);
}

// Two light-weight processes hashing at once never mix their results.
TEST(CryptPassword, ConcurrentHashesStayApart) {
    const std::string a = Form(u"secret", "Zo"), b = Form(u"password1", "./");
    std::vector<int> wrong(2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string got = t == 0 ? Form(u"secret", "Zo") : Form(u"password1", "./");
                if (got != (t == 0 ? a : b)) ++wrong[t];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(2, 0));
}

TEST(SecretStrNCmp, GivesStrncmpsResult) {
    const char* pairs[][2] = {{"abc", "abc"}, {"abc", "abd"}, {"abd", "abc"}, {"ab", "abc"},
                              {"abc", "ab"},  {"", ""},       {"\xFF", "a"},  {"same1", "same2"}};
    for (const auto& p : pairs) {
        char a[8] = {}, b[8] = {};
        std::strcpy(a, p[0]);
        std::strcpy(b, p[1]);
        for (size_t n : {size_t{0}, size_t{2}, size_t{4}, size_t{8}}) {
            const int want = std::strncmp(a, b, n);
            const int got = SecretStrNCmp(a, b, n);
            EXPECT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0)) << p[0] << " " << p[1];
            if (want != 0) {
                EXPECT_NE(got, 0);
            }
        }
    }
    // Bytes after both terminators do not count.
    const char x[4] = {'a', 0, 'x', 'x'}, y[4] = {'a', 0, 'y', 'y'};
    EXPECT_EQ(SecretStrNCmp(x, y, 4), 0);
    EXPECT_EQ(SecretStrNCmp("ab", "ax", 2), 'b' - 'x');
}

TEST(ParseHex, Cases) {
    struct Case {
        const char* text;
        uint32_t want;
    };
    const Case cases[] = {
        {"  1f", 31},       {"12G4", 18},          {"", 0},         {"FFFFFFFFF", 0xFFFFFFFF},
        {"\t\t7fff", 0x7FFF}, {"aBcD", 0xABCD},    {"12\xC3\xA4", 0x12}, {"  ", 0},
        {"0x10", 0},        {"-1", 0},             {"123456789", 0x23456789},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHex(c.text), c.want) << c.text;
    EXPECT_EQ(ParseHex(nullptr), 0u);
}

}  // namespace
