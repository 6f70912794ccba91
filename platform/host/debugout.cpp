#include "platform/host/debugout.h"

#include <cstdio>

void HostOutputDebugString(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}
