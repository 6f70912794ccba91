// MLputchr: the standard-output callback of MLprintf.
#include <cstdio>

#include "strings/mlprintf.h"

void MLputchr(uint32_t ch, uintptr_t /*ctx*/) {
    std::putchar(static_cast<unsigned char>(ch & 0xFF));
}
