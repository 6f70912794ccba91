// MStrCpy: copy an MStr with its terminator.
#include "strings/mstr.h"

MChar* MStrCpy(MChar* dst, const MChar* src) {
    MChar* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}
