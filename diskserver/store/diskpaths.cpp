// DiskGetPaths: the local pod configuration from the environment.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "diskserver/store/diskio.h"
#include "platform/host/hostpath.h"

namespace {

constexpr size_t kDriveListChars = 259;  // room of the list built from ZORLO_FS_DRIVES

// "C,D" becomes "C:\,D:\"; empty items are skipped; an item that would not
// fit whole in the list's room is left out with those after it.
std::string DriveList(std::string_view drives) {
    std::string list;
    size_t pos = 0;
    // After the last item pos is size + 1, which ends the loop; a comma at the very end still
    // gives one more, empty item.
    while (pos <= drives.size()) {
        const size_t comma = std::min(drives.find(',', pos), drives.size());
        const std::string_view item = drives.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty()) continue;
        // Two characters for ":\" and one for the comma in front of all but the first: "D" after
        // "C:\" needs 4 and makes 7 in total.
        const size_t need = item.size() + 2 + (list.empty() ? 0 : 1);
        if (list.size() + need > kDriveListChars) break;
        if (!list.empty()) list += ',';
        list.append(item);
        list += ":\\";
    }
    return list;
}

bool HasDriveLetter(std::string_view item) {
    return item.size() >= 2 && std::isalpha(static_cast<unsigned char>(item[0])) && item[1] == ':';
}

}  // namespace

// ZORLO_FS_PATHS wins as soon as it is set, even when empty; then no slot gets a path and the
// result is still 0.
int32_t DiskGetPaths(uint8_t* letters, char (*paths)[kPodPathChars + 1], int32_t count) {
    std::string list;
    if (const char* p = std::getenv("ZORLO_FS_PATHS"); p != nullptr) {
        list = p;
    } else if (const char* d = std::getenv("ZORLO_FS_DRIVES"); d != nullptr) {
        list = DriveList(d);
    } else {
        return -1;
    }

    int32_t taken = 0;
    size_t pos = 0;
    const std::string_view all(list);
    while (taken < count && pos <= all.size()) {
        const size_t comma = std::min(all.find(',', pos), all.size());
        std::string_view item = all.substr(pos, comma - pos);
        pos = comma + 1;
        // Tested before the spaces are stripped: "/a,,/b" fills slots 0 and 1, while the blank
        // item in "/a, ,/b" uses up slot 1 with letter 0 and "/b" gets slot 2 and letter 'E'.
        if (item.empty()) continue;
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);

        uint8_t letter = 0;
        // Looks at the item before expansion, so one that starts with %NAME% gets 'C' + taken even
        // if its value begins with a drive letter.
        if (HasDriveLetter(item)) {
            letter = static_cast<uint8_t>(item[0]);
        } else if (!item.empty()) {
            letter = static_cast<uint8_t>('C' + taken);  // host paths carry no drive letter
        }
        std::string path;
        const auto fromEnvironment = [](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        };
        // When expansion fails, the item is taken unexpanded and cut to kPodPathChars, which
        // leaves room for the closing null.
        if (!HostExpandVariables(item, fromEnvironment, kPodPathChars, &path))
            path = item.substr(0, kPodPathChars);
        letters[taken] = letter;
        std::memcpy(paths[taken], path.data(), path.size());
        paths[taken][path.size()] = '\0';
        ++taken;
    }
    for (int32_t i = taken; i < count; ++i) {
        letters[i] = 0;
        paths[i][0] = '\0';
    }
    return 0;
}
