// Core, the core service: the program's entry.
#include "core/coreglobals.h"
#include "core/road.h"
#include "platform/kernel/kernel.h"

int main(int argc, char** argv, char** envp) {
    CoreKeepMainArgs(argc, argv, envp);
    KernelMain(argc, argv, FirstProcess);
}
