/*
 * Builds the temporary name of an entry and reads the tag back out of it; only the name part is
 * ever cut.
 */
#include "platform/vove/wire/freshname.h"

std::u16string FreshEntryName(std::u16string_view prefix, std::u16string_view tag,
                              std::u16string_view name, size_t maxUnits) {
    std::u16string fresh;
    fresh.append(prefix).append(tag).push_back(u' ');
    if (fresh.size() < maxUnits) fresh.append(name.substr(0, maxUnits - fresh.size()));
    return fresh;
}

std::u16string_view FreshEntryTag(std::u16string_view prefix, std::u16string_view name) {
    if (!name.starts_with(prefix)) return {};
    const std::u16string_view rest = name.substr(prefix.size());
    const size_t blank = rest.find(u' ');
    // The blank ends the tag, so "~rst 1f" without one gives no tag.
    if (blank == std::u16string_view::npos || blank == 0) return {};
    return rest.substr(0, blank);
}
