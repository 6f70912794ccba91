// Host paths from configuration text: settings, configuration files and
// system files written for Windows name folders with '\'; on this host every
// such path value is turned into a '/' path at this one place. Thread safe.
#pragma once

#include <string>
#include <string_view>

// `text` with every '\' turned into '/'; nothing else changes.
std::string HostPathFromConfig(std::string_view text);
