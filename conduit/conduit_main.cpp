// conduit: the console agent transport of a node, started by Core as the
// service of type 0xD002 ("Console Agent").
#include "conduit/catmain.h"
#include "platform/kernel/kernel.h"

int main(int argc, char** argv) {
    KernelMain(argc, argv, CatFirstProcess);
}
