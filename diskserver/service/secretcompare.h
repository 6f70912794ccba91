// Comparison of secrets (stored password forms, digests) whose time does not
// depend on where they differ.
#pragma once

#include <cstddef>
#include <cstdint>

// Compares as strncmp(a, b, n) does and gives the same result (the
// difference of the first differing bytes as unsigned characters, 0 when
// the first n bytes agree or both strings end together before n), but reads
// all n bytes of both and takes the same time wherever they differ. Both
// buffers must hold n bytes.
int32_t SecretStrNCmp(const char* a, const char* b, size_t n);
