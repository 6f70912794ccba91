// MLstrout: writes one converted item with its padding.
#include "strings/mlprintf.h"

void MLstrout(const MChar* text, int32_t length, int32_t pad, MChar padChar, MLOutProc out,
              uintptr_t ctx) {
    // Zero padding goes between the sign and the digits.
    if (pad < 0 && padChar == u'0' && length > 0 && text[0] == u'-') {
        out(u'-', ctx);
        ++text;
        --length;
    }
    for (; pad < 0; ++pad)
        out(padChar, ctx);
    for (int32_t i = 0; i < length; ++i)
        out(text[i], ctx);
    for (; pad > 0; --pad)
        out(padChar, ctx);
}
