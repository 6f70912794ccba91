// A module's resources (LoadString, LoadIcon): strings and icons by id.
//
// POSIX form: the resources of a library or program MODULE are a text file
// beside it, named after the module with ".res" for its extension
// ("libZorloConfigureCpl.so" -> "libZorloConfigureCpl.res"), one resource a
// line:
//   string <id> <text to the end of the line>
//   icon <id> <image file, relative to the resource file's folder>
// Blank lines and lines starting with '#' are ignored. Thread safe.
#pragma once

#include <cstdint>
#include <string>

// The resource file of the module at `modulePath`.
std::string HostResourceFile(const std::string& modulePath);
// String `id` of the module: true with the text.
bool HostLoadString(const std::string& modulePath, int32_t id, std::string* text);
// Icon `id` of the module: true with the absolute path of its image.
bool HostLoadIcon(const std::string& modulePath, int32_t id, std::string* imagePath);
