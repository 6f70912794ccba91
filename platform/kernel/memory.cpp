// Memory blocks and byte runs.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/kernel/kernel.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own count; it replaces the C library's allocator.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The system was built for a 32-bit address space: no block it asks for can
// be larger, and a size above this is a miscomputed length, not a request.
constexpr size_t kMaxBlockBytes = size_t{1} << 32;

}  // namespace

void* Alloc(size_t bytes) {
    if (bytes > kMaxBlockBytes) return nullptr;
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void TvFree(void* block) {
    std::free(block);
}

size_t HeapInUseBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
#endif
}

void BlockMove(const void* src, void* dst, size_t bytes) {
    if (bytes != 0) std::memmove(dst, src, bytes);
}

void BlockClear(void* dst, size_t bytes) {
    if (bytes != 0) std::memset(dst, 0, bytes);
}

void Swap2(void* p, size_t bytes) {
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i + 2 <= bytes; i += 2)
        std::swap(b[i], b[i + 1]);
}

void Swap4(void* p, size_t bytes) {
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
}
