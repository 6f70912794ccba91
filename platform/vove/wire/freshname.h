// Names of entries made to take another entry's place, which they carry
// until they are complete: "<prefix><tag> <name>". The prefix says which
// operation made the entry ("~put " a put of vdclient, "~rst " a restore) and
// the tag tells the fresh entries of one name apart. No client asks for such
// a name, so a look-up by the name never finds the unfinished entry, and a
// crash leaves at most an entry under such a name, which the next run of the
// same operation knows by its prefix and tag.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/vove/wire/fsrecords.h"

inline constexpr char16_t kPutFreshPrefix[] = u"~put ";
inline constexpr char16_t kRestoreFreshPrefix[] = u"~rst ";

// The fresh name of `name`: `prefix`, `tag`, a blank and `name`, cut so that
// the whole stays within `maxUnits` units (a name keeps at least nothing).
std::u16string FreshEntryName(std::u16string_view prefix, std::u16string_view tag,
                              std::u16string_view name, size_t maxUnits = kDirNameChars);

// The tag of a fresh name that `prefix` begins (the units up to the next
// blank), or an empty view when `name` is no such name.
std::u16string_view FreshEntryTag(std::u16string_view prefix, std::u16string_view name);
