// MStrACpy and MStrAFree: a copy of an MStr in a block of kernel memory.
#include <cstring>

#include "platform/kernel/kernel.h"
#include "strings/mstr.h"

MChar* MStrACpy(const MChar* s) {
    // A null source cannot be copied; report it like exhausted memory rather
    // than reading through it.
    if (s == nullptr) return nullptr;
    const size_t bytes = static_cast<size_t>(MStrBLen(s)) + sizeof(MChar);
    auto* copy = static_cast<MChar*>(Alloc(bytes));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, s, bytes);
    return copy;
}

void MStrAFree(MChar* s) {
    if (s != nullptr) TvFree(s);
}
