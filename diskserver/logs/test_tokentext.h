// Test support: the text of a token message in the default language, or
// "<null>" when it has none.
#pragma once

#include <string>

#include "diskserver/logs/tokenmsg.h"

inline std::u16string TestMsgText(const TokenMsg* msg) {
    MChar* text = TokenMsgTextDefault(msg);
    std::u16string out = text != nullptr ? text : u"<null>";
    TokenMsgFreeText(msg, text);
    return out;
}
