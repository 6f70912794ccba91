// Core's last words taken from the tail of its local log.
#include "launcher/corelog.h"

#include <gtest/gtest.h>

namespace {

// Table of whole log texts and the message each must give. The first case is wrapped inside the
// word "appears", so it passes only if pieces are joined without a separator, while the message's
// own line feed survives. The cases that want an empty text cover a log of passed-over entries and
// an empty log.
TEST(CoreLastWords, TheLastMessageEntryWithItsWrappedPiecesJoined) {
    // Must equal kIndent in corelog.cpp: with 19 blanks the piece would be joined by a line feed
    // instead.
    const std::string indent(20, ' ');
    const struct {
        const char* name;
        std::string log;
        std::string want;
    } cases[] = {
        {"a wrapped message and its line feeds, then Core's own end",
         "12/24 18:29:08.00 02 |  Entering CoreStartSvc\n"
         "12/24 18:29:08.00 02 |  File \"/i/UPDATE/UPDLIST\" appea\n" +
             indent +
             "rs to be corrupted.\nPlease delete or replace file.\n"
             "12/24 18:29:08.00 02 |  *** Zorlo Core: Services Error: (flags 0x00201010)\n"
             "12/24 18:29:08.00 02 |  *** answer: OK\n"
             "12/24 18:29:08.00 02 |  Entering CoreTerminate\n"
             "12/24 18:29:08.00 02 | T611Term: Entries=48\n",
         "File \"/i/UPDATE/UPDLIST\" appears to be corrupted.\nPlease delete or replace file."},
        {"stamps without the date, with the process, other markers",
         "18:29:08.00 1A2-03 $ (8004) Primary File Service initialization in progress...\n"
         "18:29:09.00 1A2-03 % Leaving CoreWaitPFS, rc=-1.\n",
         "(8004) Primary File Service initialization in progress..."},
        {"a tail cut inside an entry: the lines before the first stamp go",
         indent + "the end of an older entry\n18:00:00.00 02 | Last words\n", "Last words"},
        {"nothing but Core's end", "18:00:00.00 02 | T611Term: Entries=2\n\n", ""},
        {"no log at all", "", ""},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(CoreLastWords(c.log), c.want) << c.name;
}

}  // namespace
