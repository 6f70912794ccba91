/*
 * Rewrites configuration text into host paths: separators are turned, variable references expanded
 * in one pass, and pod data file names built on the turned path.
 */
#include "platform/host/hostpath.h"

std::string HostPathFromConfig(std::string_view text) {
    std::string path(text);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

bool HostExpandVariables(std::string_view text, const HostVariableLookup& lookup, size_t limit,
                         std::string* out) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        const size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
        // A name needs at least one character between the signs: in "%%A%" the first '%' is copied
        // alone, then the second opens the reference to A.
        if (close != std::string_view::npos && close > i + 1) {
            const std::optional<std::string> value =
                lookup(std::string(text.substr(i + 1, close - i - 1)));
            if (value) {
                out->append(*value);
            } else {
                out->append(text.substr(i, close - i + 1));
            }
            // The scan goes on after the closing sign in the input, so a value that itself holds
            // %NAME% is not expanded again.
            i = close + 1;
        } else {
            out->push_back(text[i++]);
        }
        if (out->size() > limit) {
            out->resize(limit);
            return false;
        }
    }
    return true;
}

std::string HostPodDataFile(std::string_view podPath, int32_t n) {
    std::string name = HostPathFromConfig(podPath);
    if (name.empty() || name.back() != '/') name += '/';
    name += "ZORLO_FS";
    if (n > 0) {
        name += '.';
        name += std::to_string(n);
    }
    return name;
}
