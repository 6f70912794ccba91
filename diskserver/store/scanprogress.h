// The progress display of the full disk check: the outside library
// ScanProgress ("libScanProgress.so" on the loader's path), loaded by name
// for each check and released after it. Each of its three calls is looked up
// by name; a missing library or call is simply not used.
#pragma once

#include <cstdint>

class ScanProgress {
  public:
    // Loads the library and calls InitializeScanProgress(volumeName).
    explicit ScanProgress(const char16_t* volumeName);
    // Calls TerminateScanProgress and releases the library.
    ~ScanProgress();
    ScanProgress(const ScanProgress&) = delete;
    ScanProgress& operator=(const ScanProgress&) = delete;

    // UpdateScanProgress(percent), 0-100.
    void Update(int percent);

  private:
    void* library_ = nullptr;
    void (*update_)(int) = nullptr;
    void (*terminate_)() = nullptr;
};
