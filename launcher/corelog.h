// What Core said last in its local log (LOGS/KVQLOCAL.LOG), for the box of
// a start that failed: Core may run without standard handles, so its log is
// where its reason is.
#pragma once

#include <string>

// The text of the last message entry in the tail of Core's log `text`: the
// entries' stamps go, lines the log wrapped are joined again, and the
// entries of Core's own end (its traces "Entering ..." and "Leaving ...",
// "T611Term", and the box lines "*** ...", which repeat a message) are
// passed over. Empty when there is none.
std::string CoreLastWords(const std::string& text);

// CoreLastWords of the last 8 KiB of the file `path` (empty when it cannot
// be read).
std::string CoreLastWordsOfFile(const std::string& path);
