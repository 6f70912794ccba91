#include "core/purge.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/hostfs.h"

namespace {

// False when `dir` cannot be listed.
bool PurgeBelow(const std::string& dir, int64_t cutOff) {
    std::vector<TvDirEntry> entries;
    if (TvListDir(dir.c_str(), &entries) != 0) return false;
    for (const TvDirEntry& e : entries) {
        if (e.name == "." || e.name == "..") continue;
        const std::string path = dir + "/" + e.name;
        if (e.isDir && !e.isLink) {
            PurgeBelow(path, cutOff);
            // The time the listing gave: the purge inside has just changed it.
            if (e.lastWrite < cutOff) std::remove(path.c_str());  // fails while not empty
        } else if (e.lastWrite < cutOff) {
            std::remove(path.c_str());  // a link goes itself; its target stays
        }
    }
    return true;
}

}  // namespace

int32_t CorePurgeDir(const char* dir, const char* sub, int32_t days) {
    if (dir == nullptr) return 0;
    const int64_t cutOff = TvFileTimeNow() - static_cast<int64_t>(days) * kTvFileTimePerDay;
    std::string path = dir;
    if (sub != nullptr) path += std::string("/") + sub;
    return PurgeBelow(path, cutOff) ? 1 : 0;
}
