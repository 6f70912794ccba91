// The container index against the scans it stands in for: random runs of
// creates, deletes, renames and moves with repeated names, and the changes
// that must take an image away.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/dirmove.h"
#include "diskserver/store/dirrename.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsopsfixture.h"
#include "diskserver/store/fswrite.h"
#include "platform/kernel/byteorder.h"

namespace {

constexpr UserAccess kUser{42, {0, 0}};  // the owner MakeFile gives

// What a look-up gave: its status and, when found, the entry's file id,
// slot and the fork offset after its block.
struct Found {
    int32_t rc = 0;
    FileId fid = 0;
    uint32_t slot = 0;
    uint32_t offset = 0;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{rc " << f.rc << ", fid " << f.fid << ", slot " << f.slot << ", offset "
              << f.offset << "}";
}

Found Take(int32_t rc, DirHit& hit) {
    Found f{rc};
    f.offset = hit.offset;
    if (rc == 0) {
        f.fid = DirEntryFileId(hit.entry);
        f.slot = hit.slot;
        PutBuffer(hit.buf);
    }
    return f;
}

Found ByName(FileId container, const std::u16string& name, bool noCase) {
    DirHit hit;
    const int32_t rc = noCase ? DirFindNameI(container, name.c_str(), &hit)
                              : DirFindName(container, name.c_str(), &hit);
    Found f = Take(rc, hit);
    f.offset = 0;  // a name search that fails has no offset to give
    return f;
}

Found ById(FileId container, FileId fid) {
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(container, &fdBuf); rc < 0) return Found{rc};
    DirHit hit;
    const Found f = Take(DirFindFileId(fdBuf, fid, &hit), hit);
    PutBuffer(fdBuf);
    return f;
}

// The same look-up answered from the image and by a scan.
template <typename Look>
void ExpectSame(Look look, const std::string& what) {
    DirIndexSetEnabled(true);
    const Found indexed = look();
    DirIndexSetEnabled(false);
    const Found scanned = look();
    DirIndexSetEnabled(true);
    EXPECT_EQ(indexed, scanned) << what;
}

// A run of random changes to two containers of one volume, each step
// followed by look-ups of names (exact and case-blind), of the first free
// slot and of file ids, compared between image and scan.
struct RandomRun {
    const char* what;
    uint32_t seed;
    int steps;
    std::vector<std::string> names;  // drawn for creates and renames
    size_t budget;                   // slots of all images together
};

class DirIndexTest : public FsCoreTest {
  protected:
    // Four descriptors to a group of 1024 blocks: room for 1024 files (the
    // pod's data files are sparse).
    uint32_t PodBlocks() const override { return 262144; }
    void TearDown() override {
        DirIndexSetBudget(kDirIndexDefaultSlots);
        DirIndexSetEnabled(true);
        FsCoreTest::TearDown();
    }
};

std::u16string Flip(const std::string& s) {
    std::u16string u = MStrFromUtf8(s);
    for (char16_t& c : u)
        c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32)
                                   : (c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
    return u;
}

void Compare(FileId container, const std::vector<std::string>& names, std::mt19937& rng,
             const std::string& at) {
    for (int k = 0; k < 6; ++k) {
        const std::string& n = names[rng() % names.size()];
        const std::u16string exact = MStrFromUtf8(n);
        const std::u16string flipped = Flip(n);
        for (const std::u16string* s : {&exact, &flipped})
            for (bool noCase : {false, true})
                ExpectSame([&] { return ByName(container, *s, noCase); },
                           at + " name " + n + (noCase ? " (any case)" : ""));
    }
    ExpectSame([&] { return ById(container, 0); }, at + " free slot");
    const std::vector<Listed> listed = List(container);
    for (int k = 0; k < 4 && !listed.empty(); ++k) {
        const FileId fid = listed[rng() % listed.size()].fid;
        ExpectSame([&] { return ById(container, fid); }, at + " id " + std::to_string(fid));
    }
    ExpectSame([&] { return ById(container, 0x7FFF1234u); }, at + " absent id");
}

TEST_F(DirIndexTest, AnswersWhatTheScanAnswers) {
    const std::string eighty(80, 'q');
    const RandomRun runs[] = {
        {"repeated names in a few blocks", 1, 300, {"a", "A", "b", "B", "ab"}, kDirIndexDefaultSlots},
        {"many names over many blocks",
         2,
         700,
         {"Report", "REPORT", "report", "Notes", "notes", "x", "Mail", "mail box", eighty,
          eighty + "z", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", "Data 1", "Data 2", "data 1"},
         kDirIndexDefaultSlots},
        {"a budget smaller than the containers: images dropped and built again",
         3,
         400,
         {"f1", "F1", "f2", "g", "G", "h"},
         12},
    };
    for (const RandomRun& run : runs) {
        SCOPED_TRACE(run.what);
        DirIndexSetBudget(run.budget);
        const DirIndexCounts before = DirIndexGetCounts();
        std::mt19937 rng(run.seed);
        const FileId a = MakeFile(root, (std::string("A") + std::to_string(run.seed)).c_str(), 1);
        const FileId b = MakeFile(root, (std::string("B") + std::to_string(run.seed)).c_str(), 1);
        const FileId containers[] = {a, b};
        int64_t madeContainers = 0;
        for (int step = 0; step < run.steps; ++step) {
            const FileId c = containers[rng() % 2];
            const std::vector<Listed> listed = List(c);
            const std::string name = run.names[rng() % run.names.size()];
            const std::u16string n = MStrFromUtf8(name);
            const int op = static_cast<int>(rng() % 10);
            if (op < 4 || listed.empty()) {
                // Mostly files; now and then a container holding a file, so
                // that deletes walk trees.
                const uint16_t kind = rng() % 8 == 0 ? 1 : 0;
                const int32_t fid = DirCreate(c, kind, IconInfo{}, n.c_str(), kUser);
                ASSERT_GT(fid, 0) << step;
                if (kind == 1) {
                    MakeFile(static_cast<FileId>(fid), "inner");
                    ++madeContainers;
                }
            } else {
                const FileId victim = listed[rng() % listed.size()].fid;
                if (op < 7) {
                    ASSERT_EQ(DirDelete(victim, kUser, 0), 0) << step;
                } else if (op < 9) {
                    ASSERT_EQ(DirRename(victim, n.c_str(), kUser), static_cast<int32_t>(victim))
                        << step;
                } else {
                    const FileId to = c == a ? b : a;
                    ASSERT_EQ(DirMove(victim, to, kUser, 0), static_cast<int32_t>(victim)) << step;
                }
            }
            Compare(c, run.names, rng, "step " + std::to_string(step));
        }
        Compare(a, run.names, rng, "end");
        Compare(b, run.names, rng, "end");
        const DirIndexCounts after = DirIndexGetCounts();
        EXPECT_EQ(after.disagreements, before.disagreements);
        EXPECT_GT(after.lookups, before.lookups);
        if (run.budget == kDirIndexDefaultSlots) {
            // Kept exact by the changes: each container's image is built
            // once (the two, the root, and the small ones made on the way).
            EXPECT_LE(after.builds - before.builds, 3 + madeContainers);
        } else {
            EXPECT_LE(after.slots, run.budget);
        }
    }
}

// A container of `n` files named "f<i>".
FileId Fill(FileId parent, const char* name, int n) {
    const FileId c = MakeFile(parent, name, 1);
    for (int i = 0; i < n; ++i)
        MakeFile(c, ("f" + std::to_string(i)).c_str());
    return c;
}

TEST_F(DirIndexTest, ChangesOutsideTheEntryCallsTakeTheImageAway) {
    const FileId top = MakeFile(root, "Top", 1);
    const FileId c = Fill(top, "Big", 40);
    ASSERT_EQ(ById(c, 0).rc, kFsNotFound);  // full: builds the image
    const int64_t builds = DirIndexGetCounts().builds;

    // Emptying the fork: the container holds nothing.
    ASSERT_EQ(FsTruncate(c, kTruncData), 0);
    EXPECT_EQ(ByName(c, u"f3", false).rc, kFsNotFound);
    EXPECT_EQ(ById(c, 0), (Found{kFsNotFound, 0, 0, 0}));

    // A descriptor freed and made again (a new generation in the same
    // block) starts from its own entries.
    const FileId d = Fill(top, "Reused", 12);
    ASSERT_EQ(ByName(d, u"f5", false).rc, 0);
    ASSERT_EQ(DirDelete(d, kUser, 0), 0);
    // The next descriptor comes from d's group, where d's is the first free.
    Vol().allocCursor = FileIdDecode(Vol().dcb.fidFormat, d).index / Vol().header.sectorSize;
    const FileId e = Fill(top, "Again", 3);
    ASSERT_EQ(FsFdBlock(e), FsFdBlock(d));
    EXPECT_EQ(ByName(e, u"f5", false).rc, kFsNotFound);
    EXPECT_EQ(ByName(e, u"f2", false).rc, 0);

    // A tree delete that cannot free one file keeps the container and
    // clears its other entries in place, through the walk's cursor.
    const FileId kept = Fill(top, "Kept", 11);
    const FileId stuck = MakeFile(kept, "stuck");
    BreakFile(stuck);
    ASSERT_EQ(ById(kept, 0).rc, kFsNotFound);  // the image of the full container
    ASSERT_EQ(DirDelete(kept, kUser, 0), kDirTreeKept);
    ExpectSame([&] { return ById(kept, 0); }, "free slot after a kept tree");
    EXPECT_EQ(ById(kept, 0).slot, 0u);
    ExpectSame([&] { return ByName(kept, u"f4", false); }, "a cleared name");
    ExpectSame([&] { return ById(kept, stuck); }, "the file left");
    EXPECT_EQ(ById(kept, stuck).slot, 11u);

    // An entry written into a slot the image calls free is caught when the
    // slot is read: the image goes and the scan answers.
    const FileId g = Fill(top, "Written", 6);
    ASSERT_EQ(ById(g, 0).slot, 6u);
    {
        FsBuffer* fdBuf = nullptr;
        ASSERT_EQ(FsGetFdBuffer(g, &fdBuf), 0);
        const uint32_t block = GetLe32(FsBufData(fdBuf), FdDirectOffset(kForkData, 1));
        PutBuffer(fdBuf);
        FsBuffer* b = nullptr;
        ASSERT_EQ(GetBuffer(Vol().header.volumeNumber, static_cast<int32_t>(block), &b), 0);
        PutLe32(FsBufData(b), 2 * kDirEntryBytes, 0x12345);  // slot 6
        b->flags |= kBufDirty;
        ASSERT_EQ(PutBuffer(b), 0);
    }
    const int64_t disagreed = DirIndexGetCounts().disagreements;
    ExpectSame([&] { return ById(g, 0); }, "free slot after a raw write");
    EXPECT_EQ(ById(g, 0).slot, 7u);
    EXPECT_EQ(DirIndexGetCounts().disagreements, disagreed + 1);
    EXPECT_GT(DirIndexGetCounts().builds, builds);
}

}  // namespace
