// Host paths from configuration text: settings, configuration files and
// system files written for Windows name folders with '\' and refer to
// variables as %NAME%; on this host every such path value is turned into a
// '/' path, and every such reference expanded, at this one place. Thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// `text` with every '\' turned into '/'; nothing else changes.
std::string HostPathFromConfig(std::string_view text);

// The value of a variable for HostExpandVariables, nothing when it is unset.
using HostVariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Expands the %NAME% references of `text` as the Windows expansion does: a
// name that `lookup` does not know, "%%", or a lone '%' stays as written.
// True with the result in *out; false when the result would be longer than
// `limit` characters (*out then holds the part that fitted).
bool HostExpandVariables(std::string_view text, const HostVariableLookup& lookup, size_t limit,
                         std::string* out);

// The host file of data file `n` of the pod in folder `podPath` (a
// configuration path): "<folder>/ZORLO_FS" for 0, "<folder>/ZORLO_FS.<n>"
// after it.
std::string HostPodDataFile(std::string_view podPath, int32_t n);
