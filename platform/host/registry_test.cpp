// The settings files behind the registry keys: the hand-editable form, types,
// names ignoring case, lines that are no value, and changes that never lose
// another writer's values.
#include "platform/host/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"

namespace {

// Opened in binary mode so that line ends are compared byte for byte. A file that can't be opened
// reads as an empty string, so a missing file and an empty one look the same here.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points the user key at a file inside a temporary folder. The order of the members matters: file_
// is built from dir_ and env_ from file_, and members are initialised in the order they are
// declared. The file itself is not made here, so a test has to write it or create the key before
// it calls Open.
class Settings : public testing::Test {
  protected:
    TestTempDir dir_;
    std::string file_ = dir_.path() + "/solo.ini";
    ScopedEnv env_{"ZORLO_SETTINGS_FILE", file_};

    // Checks with EXPECT because a fatal ASSERT may only stand in a function that returns void,
    // and this one returns the key.
    RegKey Open(uint32_t access = kKeyQueryValue | kKeySetValue) {
        RegKey key;
        EXPECT_EQ(HostRegOpenKey(RegRoot::kCurrentUser, kSoloEditionKey, access, &key), kRegOk);
        return key;
    }
};

TEST_F(Settings, TheKeyExistsWhenItsFileDoesAndEachKeyHasItsOwnFile) {
    RegKey key;
    EXPECT_EQ(HostRegOpenKey(RegRoot::kCurrentUser, kSoloEditionKey, kKeyQueryValue, &key),
              kRegNotFound);
    // A key outside the known ones gives its own code, distinct from a known key whose file is not
    // there yet.
    EXPECT_EQ(HostRegOpenKey(RegRoot::kCurrentUser, "SOFTWARE\\Other", kKeyQueryValue, &key),
              kRegBadKey);
    // The lower-case spelling must reach the same key, while the header written to the new file
    // keeps the spelling of kSoloEditionKey.
    ASSERT_EQ(HostRegCreateKey(RegRoot::kCurrentUser, "software\\zorlo\\solo edition",
                               kKeySetValue, &key),
              kRegOk);
    EXPECT_EQ(ReadAll(file_), "[HKEY_CURRENT_USER\\SOFTWARE\\Zorlo\\Solo Edition]\n");

    // The server key: ZORLO_SERVER_SETTINGS_FILE, else server.ini beside the user's.
    ScopedEnv server("ZORLO_SERVER_SETTINGS_FILE", nullptr);
    ScopedEnv user("ZORLO_SETTINGS_FILE", nullptr);
    // With neither file variable naming a path, both keys fall back to the folder named here.
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path() + "/cfg");
    EXPECT_EQ(HostRegKeyFile(RegRoot::kLocalMachine, kServerKey), dir_.path() + "/cfg/zorlo/server.ini");
    EXPECT_EQ(HostRegKeyFile(RegRoot::kCurrentUser, kSoloEditionKey),
              dir_.path() + "/cfg/zorlo/solo-edition.ini");
    // Neither "cfg" nor "cfg/zorlo" exists at this point, so the create has to make the folders as
    // well as the file.
    ASSERT_EQ(HostRegCreateKey(RegRoot::kLocalMachine, kServerKey, kKeySetValue, &key), kRegOk);
    EXPECT_EQ(ReadAll(dir_.path() + "/cfg/zorlo/server.ini"),
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorlo\\Server]\n");
}

TEST_F(Settings, ValuesKeepTheirTypesAndEscapesAndMatchIgnoringCase) {
    std::ofstream(file_) << "[HKEY_CURRENT_USER\\SOFTWARE\\Zorlo\\Solo Edition]\n"
                            "; a comment\n"
                            "\"Directory\"=\"C:\\\\Zorlo\\\\ \\\"x\\\"\"\n"
                            "\"Pod Size\"=dword:00000400\n"
                            "  \"Realm\"=\"3\"  \r\n";
    const RegKey key = Open();
    RegValue v;
    ASSERT_EQ(HostRegQueryValue(key, "directory", &v), kRegOk);
    EXPECT_EQ(v.type, kRegSz);
    EXPECT_EQ(v.text, "C:\\Zorlo\\ \"x\"");
    ASSERT_EQ(HostRegQueryValue(key, "POD SIZE", &v), kRegOk);
    EXPECT_EQ(v.type, kRegDword);
    // dword:00000400 is hexadecimal: 4 * 256 = 1024.
    EXPECT_EQ(v.dword, 1024u);
    ASSERT_EQ(HostRegQueryValue(key, "Realm", &v), kRegOk);
    EXPECT_EQ(v.text, "3");
    EXPECT_EQ(HostRegQueryValue(key, "Missing", &v), kRegNotFound);

    // A change replaces the value where it stands, under the name as written.
    ASSERT_EQ(HostRegSetText(key, "DIRECTORY", "/z\\y \"q\""), kRegOk);
    // No Options value exists yet, so it is added after the last line, and 0x10 is written padded
    // to eight digits.
    ASSERT_EQ(HostRegSetDword(key, "Options", 0x10), kRegOk);
    // Deleting takes the whole Realm line away, leaving no blank line behind, so a second delete
    // finds nothing.
    ASSERT_EQ(HostRegDeleteValue(key, "realm"), kRegOk);
    EXPECT_EQ(HostRegDeleteValue(key, "realm"), kRegNotFound);
    EXPECT_EQ(ReadAll(file_), "[HKEY_CURRENT_USER\\SOFTWARE\\Zorlo\\Solo Edition]\n"
                              "; a comment\n"
                              "\"Directory\"=\"/z\\\\y \\\"q\\\"\"\n"
                              "\"Pod Size\"=dword:00000400\n"
                              "\"Options\"=dword:00000010\n");
    ASSERT_EQ(HostRegQueryValue(key, "Directory", &v), kRegOk);
    EXPECT_EQ(v.text, "/z\\y \"q\"");
}

TEST_F(Settings, ALineThatIsNoValueIsSkippedWithOneWarningAndKeptOnRewrite) {
    // Each entry breaks the form in one way: a bare number without "dword:", nine hexadecimal
    // digits, a text with no closing quote, a name without quotes, and a backslash before a letter
    // that needs none.
    const std::vector<std::string> bad = {"\"Realm\"=3", "\"Rows\"=dword:123456789",
                                          "\"Open\"=\"no end", "Columns=\"80\"",
                                          "\"Esc\"=\"a\\qb\""};
    std::string text = "[HKEY_CURRENT_USER\\SOFTWARE\\Zorlo\\Solo Edition]\n";
    for (const std::string& b : bad)
        text += b + "\n";
    std::ofstream(file_) << text;
    const RegKey key = Open();
    testing::internal::CaptureStderr();
    RegValue v;
    // Each query reads the file again and so meets all five bad lines again. The warnings must
    // still come out once per line, not once per query.
    for (const char* name : {"Realm", "Rows", "Open", "Columns", "Esc"})
        EXPECT_EQ(HostRegQueryValue(key, name, &v), kRegNotFound) << name;
    const std::string warnings = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < bad.size(); ++i) {
        const std::string line = file_ + " line " + std::to_string(i + 2) +
                                 " is not a value and is skipped: " + bad[i];
        const size_t first = warnings.find(line);
        EXPECT_NE(first, std::string::npos) << warnings;
        // Searching on from just past the first match finds a second copy of the same warning, if
        // there is one.
        EXPECT_EQ(warnings.find(line, first + 1), std::string::npos) << "warned twice: " << line;
    }
    // The malformed Realm line does not count as the value, so setting Realm appends a new line
    // and leaves the bad one untouched.
    ASSERT_EQ(HostRegSetText(key, "Realm", "1"), kRegOk);
    EXPECT_EQ(ReadAll(file_), text + "\"Realm\"=\"1\"\n");
}

TEST_F(Settings, AccessRightsAndTextsThatWouldBreakTheFormAreRefused) {
    RegKey created;
    // This key is opened for setting only and the one below for query only, so each is refused
    // exactly the call it has no right to.
    ASSERT_EQ(HostRegCreateKey(RegRoot::kCurrentUser, kSoloEditionKey, kKeySetValue, &created),
              kRegOk);
    RegValue v;
    EXPECT_EQ(HostRegQueryValue(created, "Realm", &v), kRegAccessDenied);
    const RegKey query = Open(kKeyQueryValue);
    EXPECT_EQ(HostRegSetText(query, "Realm", "1"), kRegAccessDenied);
    const std::string before = ReadAll(file_);
    // Written as it stands, this text would end its own line and add a Directory value on the
    // next. The whole call must fail, and the comparison with the earlier contents shows that
    // nothing was written.
    EXPECT_EQ(HostRegSetText(created, "Realm", "1\n\"Directory\"=\"/evil\""), kRegWriteFault);
    EXPECT_EQ(HostRegSetText(created, "Re\nalm", "1"), kRegWriteFault);
    EXPECT_EQ(ReadAll(file_), before);
}

// Writers that change the file at the same time never lose each other's values.
TEST_F(Settings, ConcurrentWritersLoseNothing) {
    RegKey key;
    ASSERT_EQ(HostRegCreateKey(RegRoot::kCurrentUser, kSoloEditionKey,
                               kKeyQueryValue | kKeySetValue, &key),
              kRegOk);
    constexpr int kWriters = 4;
    constexpr int kValues = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // All threads share one open key, captured by reference. It outlives them because they are
        // joined before the test ends.
        writers.emplace_back([&key, w] {
            for (int i = 0; i < kValues; ++i) {
                // No two writes share a name, for example "W2-17", so the file must end with 4 *
                // 40 = 160 values. A writer that saved an outdated copy of the file would drop
                // another's value, which the check below reports by name.
                const std::string name = "W" + std::to_string(w) + "-" + std::to_string(i);
                EXPECT_EQ(HostRegSetDword(key, name.c_str(), static_cast<uint32_t>(i)), kRegOk);
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "W" + std::to_string(w) + "-" + std::to_string(i);
            RegValue v;
            ASSERT_EQ(HostRegQueryValue(key, name.c_str(), &v), kRegOk) << name;
            EXPECT_EQ(v.dword, static_cast<uint32_t>(i));
        }
    }
}

}  // namespace
