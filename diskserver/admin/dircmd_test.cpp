// The DIR switches, filter and order.
#include "diskserver/admin/dircmd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives three functions of the DIR command through tables of cases: switch texts become flag
// bits, flag bits decide which kinds stay, and flag bits order two matches. These functions take
// plain values and print nothing, so no console session, scan or list is set up. Each case holds
// its input beside the outcome it must give, and the failure message names the case.
TEST(DirSwitches, LettersAndSignsSetTheirBits) {
    const struct {
        std::vector<const char*> switches;
        uint32_t flags;
    } cases[] = {
        {{"f"}, kDirDetails},
        {{"F"}, kDirDetails},
        {{"s"}, kDirRecursive},
        {{"x"}, 0},  // ignored
        {{"a"}, kDirFiltered},
        {{"a:d"}, kDirFiltered | kDirDropFiles},
        {{"a:-d"}, kDirFiltered | kDirDropContainers},
        {{"a:f"}, kDirFiltered | kDirDropContainers},
        {{"a-f"}, kDirFiltered | kDirDropFiles},
        {{"A:-D"}, kDirFiltered | kDirDropContainers},
        // the sign holds for the next letter only, known or not
        {{"a-xd"}, kDirFiltered | kDirDropFiles},
        {{"o"}, kDirSorted},
        {{"o:n"}, kDirSorted | kDirNameUp},
        {{"o:-n"}, kDirSorted | kDirNameDown},
        {{"o:-s"}, kDirSorted | kDirSizeDown},
        {{"o:gn"}, kDirSorted | kDirContainersFirst | kDirNameUp},
        {{"o-g-d"}, kDirSorted | kDirFilesFirst | kDirDateDown},
        {{"o:s-s"}, kDirSorted | kDirSizeUp | kDirSizeDown},
        {{"o:q"}, kDirSorted},
        {{"f", "s", "o:d"}, kDirDetails | kDirRecursive | kDirSorted | kDirDateUp},
    };
    // The flags start at 0 for each case and gather over its switches, since ConsoleDirSwitch only
    // adds bits: "f", "s" and "o:d" together give four. For "a-xd", '-' turns the sign negative,
    // the unknown x uses it up, and d is positive again, so files are dropped.
    for (const auto& c : cases) {
        uint32_t flags = 0;
        std::string all;
        for (const char* s : c.switches) {
            ConsoleDirSwitch(s, &flags);
            all += std::string("/") + s;
        }
        EXPECT_EQ(flags, c.flags) << all;
    }
}

TEST(DirSwitches, TheFilterDropsTheKindsItNamesUnlessAKeepBitHoldsThem) {
    // No switch letter sets a keep bit, so the table passes those bits directly. A keep bit is
    // tested before the drop bits and wins for its own kind only. An unknown kind matches neither
    // drop bit and therefore stays in every row.
    const struct {
        uint32_t flags;
        bool file, container, unknown;
    } cases[] = {
        {0, true, true, true},
        {kDirDropFiles, true, true, true},  // not filtering
        {kDirFiltered, true, true, true},
        {kDirFiltered | kDirDropFiles, false, true, true},
        {kDirFiltered | kDirDropContainers, true, false, true},
        {kDirFiltered | kDirDropFiles | kDirKeepFiles, true, true, true},
        {kDirFiltered | kDirDropFiles | kDirDropContainers | kDirKeepContainers, false, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConsoleDirFilter(c.flags, kDirKindFile), c.file) << std::hex << c.flags;
        EXPECT_EQ(ConsoleDirFilter(c.flags, kDirKindContainer), c.container) << std::hex << c.flags;
        EXPECT_EQ(ConsoleDirFilter(c.flags, kDirKindUnknown), c.unknown) << std::hex << c.flags;
    }
}

// Fills just the fields that ConsoleDirCompare reads; the others keep their defaults. The view
// holds the name by pointer, so the text must outlive it, as the string literals below do.
DirMatchView Match(int32_t kind, const char* name, int32_t size, int32_t modified) {
    DirMatchView v;
    v.match.kind = kind;
    v.match.dataSize = size;
    v.match.modified = modified;
    v.name = name;
    return v;
}

TEST(DirSwitches, TheOrderTakesItsKeysInTurnAndTheAscendingBitWins) {
    const DirMatchView dirB = Match(kDirKindContainer, "b", 10, 100);
    const DirMatchView fileA = Match(kDirKindFile, "a", 10, 100);
    const DirMatchView fileB = Match(kDirKindFile, "b", 5, 200);
    const DirMatchView fileC = Match(kDirKindFile, "c", 20, 50);
    const DirMatchView unknown = Match(kDirKindUnknown, "d", -1, -1);
    const DirMatchView bigNegative = Match(kDirKindFile, "e", 10, -5);
    const DirMatchView newerA = Match(kDirKindFile, "a2", 10, 300);
    // The cases refer to the matches above rather than copying them. An unknown size of -1
    // compares as 4294967295, above the 20 of fileC, so it goes last ascending and first
    // descending. In the equal sizes case both have 10, and the descending date then puts 300
    // before 100, which gives 1. An unknown kind against a file under containers first finds no
    // container on either side and falls through to 0.
    const struct {
        const char* what;
        const DirMatchView& a;
        const DirMatchView& b;
        uint32_t flags;
        int32_t order;
    } cases[] = {
        {"no key", fileA, fileB, 0, 0},
        {"containers first", dirB, fileA, kDirContainersFirst, -1},
        {"containers first, reversed", fileA, dirB, kDirContainersFirst, 1},
        {"files first", dirB, fileA, kDirFilesFirst, 1},
        {"both: containers first", dirB, fileA, kDirContainersFirst | kDirFilesFirst, -1},
        {"kind then name", dirB, fileA, kDirContainersFirst | kDirNameUp, -1},
        {"name up", fileA, fileB, kDirNameUp, -1},
        {"name down", fileA, fileB, kDirNameDown, 1},
        {"name: both bits", fileA, fileB, kDirNameUp | kDirNameDown, -1},
        {"equal names go on to the size", fileB, dirB, kDirNameDown | kDirSizeUp, -1},
        {"size up", fileB, fileC, kDirSizeUp, -1},
        {"size down", fileB, fileC, kDirSizeDown, 1},
        {"unknown size last going up", unknown, fileC, kDirSizeUp, 1},
        {"unknown size first going down", unknown, fileC, kDirSizeDown, -1},
        {"date up", fileC, fileA, kDirDateUp, -1},
        {"date down", fileC, fileA, kDirDateDown, 1},
        {"dates are signed", bigNegative, fileA, kDirDateUp, -1},
        {"equal sizes go on to the date", fileA, newerA, kDirSizeUp | kDirDateDown, 1},
        {"unknown kind is neither", unknown, fileA, kDirContainersFirst, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConsoleDirCompare(c.a, c.b, c.flags), c.order) << c.what;
}

}  // namespace
