// Core, the core service: program entry and first light-weight process.
#include "platform/kernel/kernel.h"

namespace {

constexpr const char* kCoreTitle = "Zorlo Core Service";
constexpr const char* kCoreVersion = "4.3.5";
constexpr const char* kNotice1 = "Copyright (c) Zorlo. All rights reserved.";
constexpr const char* kNotice2 = "Use is subject to the terms of the licence agreement.";

void CorePrintBanner() {
    zoprintf("%s\r\nVersion %s\r\n%s\r\n%s\r\n", kCoreTitle, kCoreVersion, kNotice1, kNotice2);
}

void CoreFirstProcess(int, char**) {
    CorePrintBanner();
    ReturnWithCode(0);
}

}  // namespace

int main(int argc, char** argv) { KernelMain(argc, argv, CoreFirstProcess); }
