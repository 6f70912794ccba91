// Names of numeric codes of the file system, for the operator screens and
// listings: option keys and icon types. Both tables are rows {key, name}
// ended by a row whose key is 0; the look-ups are read-only and thread safe.
#pragma once

#include <cstdint>

struct CodeName {
    uint32_t key;
    const char* name;
};

// 23 option keys (1-23) and the end row.
extern const CodeName OptionNames[];
// 127 icon types (1-127, in order) and the end row.
extern const CodeName IconTypeNames[];

// The name of an option key, or null for a key that no row has.
const char* GetOptionName(uint32_t key);
// The name of an icon type (a FileStatus's iconType), or null for a type
// that no row has.
const char* GetIconTypeName(uint32_t type);
