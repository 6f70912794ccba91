// Vd, the disk server: program entry and first light-weight process.
#include <csignal>

#include "platform/kernel/kernel.h"

namespace {

constexpr const char* kVdTitle = "Zorlo Disk Service";
constexpr const char* kVdVersionLine = "\r\nVersion 4.3.5\r\n";
constexpr const char* kNoticeLines[] = {
    "Copyright (c) Zorlo. All rights reserved.",
    "Use is subject to the terms of the licence agreement.",
};

void VdPrintBanner() {
    zoprintf("%s", kVdTitle);
    zoprintf("%s", kVdVersionLine);
    for (const char* line : kNoticeLines) zoprintf("%s\r\n", line);
}

void VdFirstProcess(int, char**) {
    VdPrintBanner();
    ReturnWithCode(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, SIG_IGN);
    KernelMain(argc, argv, VdFirstProcess);
}
