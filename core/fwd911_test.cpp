#include "core/fwd911.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The file service's side: the blocks it took, and how many more it takes
// before it stops answering (-1: for ever).
struct FileService {
    std::vector<Bytes> taken;
    int accepts = -1;
};
FileService* gService = nullptr;

int32_t Send(const void* data, uint32_t length) {
    if (gService->accepts == 0) return -100;
    if (gService->accepts > 0) --gService->accepts;
    const auto* p = static_cast<const uint8_t*>(data);
    gService->taken.emplace_back(p, p + length);
    return 0;
}

Bytes Record(uint8_t fill, size_t bytes = 2048) {
    return Bytes(bytes, fill);
}
Bytes Cat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
void Write(const std::string& path, const Bytes& bytes, bool append = false) {
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc))
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Forward911 : public ::testing::Test {
  protected:
    Forward911() : paths_(Core911Paths(dir_.path())) { gService = &service_; }
    ~Forward911() override { gService = nullptr; }
    int32_t Step() { return Core911RptForwardOnce(paths_, Send); }

    TestTempDir dir_;
    Fwd911Paths paths_;
    FileService service_;
};

TEST_F(Forward911, NoReportSendsNothingAndKeepsTheLastSent) {
    Write(paths_.old, Record('o'));
    EXPECT_EQ(Step(), 0);
    EXPECT_TRUE(service_.taken.empty());
    EXPECT_EQ(Read(paths_.old), Record('o'));
}

// Every record of the file goes, in order; a short report (or a short last
// piece) is one whole block, zero-padded; the file sent becomes 911.old.
TEST_F(Forward911, EveryRecordIsSentAsOneWholeBlock) {
    struct Case {
        std::vector<Bytes> file;
        std::vector<Bytes> blocks;
    };
    Bytes shortPadded = Record('s', 100);
    shortPadded.resize(2048, 0);
    const std::vector<Case> cases = {
        {{Record('s', 100)}, {shortPadded}},
        {{Record('a'), Record('b')}, {Record('a'), Record('b')}},
        {{Record('a'), Record('s', 100)}, {Record('a'), shortPadded}},
    };
    for (const Case& c : cases) {
        service_.taken.clear();
        Write(paths_.old, Record('o'));
        Write(paths_.rpt, Cat(c.file));
        EXPECT_EQ(Step(), 0);
        EXPECT_EQ(service_.taken, c.blocks);
        EXPECT_EQ(Read(paths_.old), Cat(c.file));
        EXPECT_FALSE(fs::exists(paths_.rpt));
        EXPECT_FALSE(fs::exists(paths_.inp));
    }
}

// The file service stops answering after one record: only the records not
// yet accepted stay in 911.inp; a newer 911.rpt waits behind them, and both
// arrive in order once the service answers again.
TEST_F(Forward911, UnsentRecordsWaitBeforeNewerReports) {
    Write(paths_.old, Record('o'));
    Write(paths_.rpt, Cat({Record('a'), Record('b'), Record('c')}));
    service_.accepts = 1;
    EXPECT_EQ(Step(), -100);
    EXPECT_EQ(service_.taken, std::vector<Bytes>{Record('a')});
    EXPECT_EQ(Read(paths_.inp), Cat({Record('b'), Record('c')}));
    EXPECT_FALSE(fs::exists(paths_.inp + ".new"));
    EXPECT_EQ(Read(paths_.old), Record('o'));

    Write(paths_.rpt, Record('d'));  // the kernel library goes on writing
    EXPECT_EQ(Step(), -100);         // still down: nothing changes
    EXPECT_EQ(Read(paths_.inp), Cat({Record('b'), Record('c')}));
    EXPECT_EQ(Read(paths_.rpt), Record('d'));

    service_.accepts = -1;
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Read(paths_.old), Cat({Record('b'), Record('c')}));
    EXPECT_EQ(Read(paths_.rpt), Record('d'));  // waited for the next step
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(service_.taken, (std::vector<Bytes>{Record('a'), Record('b'), Record('c'),
                                                  Record('d')}));
    EXPECT_EQ(Read(paths_.old), Record('d'));
}

}  // namespace
