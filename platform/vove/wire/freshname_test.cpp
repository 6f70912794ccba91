/*
 * Checks that a fresh name cut to the limit still yields its tag, and which near misses yield
 * none.
 */
#include "platform/vove/wire/freshname.h"

#include <gtest/gtest.h>

TEST(FreshName, KeepsTheWholeWithinTheFieldAndGivesItsTagBack) {
    EXPECT_EQ(FreshEntryName(kPutFreshPrefix, u"00c0de", u"notes"), u"~put 00c0de notes");
    const std::u16string longName(200, u'x');
    // Prefix, tag and blank take 5 + 8 + 1 units, leaving 66 for the name.
    const std::u16string cut = FreshEntryName(kRestoreFreshPrefix, u"0401000e", longName);
    EXPECT_EQ(cut.size(), static_cast<size_t>(kDirNameChars));
    EXPECT_EQ(FreshEntryTag(kRestoreFreshPrefix, cut), u"0401000e");

    struct Case {
        std::u16string_view name;
        std::u16string_view tag;
    };
    // An empty name after the blank still gives the tag.
    for (const Case& c :
         {Case{u"~rst 1f x", u"1f"}, Case{u"~rst 1f ", u"1f"}, Case{u"~put 1f x", u""},
          Case{u"~rst  x", u""}, Case{u"~rst 1f", u""}, Case{u"rst 1f x", u""}, Case{u"", u""}}) {
        EXPECT_EQ(FreshEntryTag(kRestoreFreshPrefix, c.name), c.tag)
            << std::string(c.name.begin(), c.name.end());
    }
}
