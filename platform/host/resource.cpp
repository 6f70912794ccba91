/*
 * Finds a string or icon of a module by reading the text file beside it from the top on each call,
 * so nothing is cached or shared between calls. Both loaders go through FindResource, and the icon
 * loader then turns the relative file name into an absolute path.
 */
#include "platform/host/resource.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The text after "<kind> <id> " of the line for that resource.
bool FindResource(const std::string& modulePath, const std::string& kind, int32_t id,
                  std::string* value) {
    // A file that can't be opened yields no lines, so it counts as one without the resource.
    std::ifstream in(HostResourceFile(modulePath));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string k;
        int64_t n = 0;
        // A line whose second word is no number is passed over like one for another resource. The
        // first match wins over later duplicates.
        if (!(words >> k >> n) || k != kind || n != id) continue;
        std::string rest;
        std::getline(words, rest);
        // Only leading blanks go: "string 7   Hi " gives "Hi " with its last blank.
        const size_t start = rest.find_first_not_of(' ');
        *value = start == std::string::npos ? "" : rest.substr(start);
        return true;
    }
    return false;
}

}  // namespace

std::string HostResourceFile(const std::string& modulePath) {
    fs::path p(modulePath);
    p.replace_extension(".res");
    return p.string();
}

bool HostLoadString(const std::string& modulePath, int32_t id, std::string* text) {
    return text != nullptr && FindResource(modulePath, "string", id, text);
}

// Relative names start from the resource file's folder, not the working directory: "../img/a.png"
// for /opt/z/m.so becomes /opt/img/a.png.
bool HostLoadIcon(const std::string& modulePath, int32_t id, std::string* imagePath) {
    std::string file;
    if (imagePath == nullptr || !FindResource(modulePath, "icon", id, &file) || file.empty()) {
        return false;
    }
    *imagePath = (fs::absolute(HostResourceFile(modulePath)).parent_path() / file)
                     .lexically_normal()
                     .string();
    return true;
}
