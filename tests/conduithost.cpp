// conduithost LOGDIR: plays Core's part for one Conduit in this program's
// environment (its runtime folder, host address, port base and realm hosts),
// so that a test can run the Conduits of several hosts. The node's job is
// made first, so conduit ends with this program whatever ends it.
//
// Prints "ready pid=N" once conduit's queue exists ("failed" otherwise) and
// then reads commands from standard input:
//   kill    SIGKILL to conduit, wait for its end: "killed"
//   start   conduit again: "ready pid=N"
//   quit    (also the end of the input) stops conduit and ends
#include <iostream>
#include <string>

#include "platform/host/job.h"
#include "tests/conduitnode.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (JobCreateOrOpen(kZorloJobName, nullptr) != 0) return 1;
    ConduitHarness node(argv[1]);
    auto started = [&] {
        if (node.Start()) {
            std::cout << "ready pid=" << node.pid() << std::endl;
        } else {
            std::cout << "failed" << std::endl;
        }
    };
    if (!node.ready()) {
        std::cout << "failed" << std::endl;
        return 1;
    }
    started();
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "kill") {
            node.Signal(SIGKILL);
            uint32_t code = 0;
            node.WaitExit(10000, &code);
            std::cout << "killed" << std::endl;
        } else if (line == "start") {
            started();
        }
    }
    node.Stop();
    return 0;
}
