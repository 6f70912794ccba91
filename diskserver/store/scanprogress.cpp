// Dynamic loading of the check's progress display. This module is the
// store's only user of the host's loader.
#include "diskserver/store/scanprogress.h"

#include <dlfcn.h>

namespace {

constexpr const char* kLibraryName = "libScanProgress.so";

template <typename Fn>
Fn Lookup(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

ScanProgress::ScanProgress(const char16_t* volumeName) {
    library_ = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    auto init = Lookup<void (*)(const char16_t*)>(library_, "InitializeScanProgress");
    update_ = Lookup<void (*)(int)>(library_, "UpdateScanProgress");
    terminate_ = Lookup<void (*)()>(library_, "TerminateScanProgress");
    if (init != nullptr) init(volumeName);
}

ScanProgress::~ScanProgress() {
    if (library_ == nullptr) return;
    if (terminate_ != nullptr) terminate_();
    dlclose(library_);
}

void ScanProgress::Update(int percent) {
    if (update_ != nullptr) update_(percent);
}
