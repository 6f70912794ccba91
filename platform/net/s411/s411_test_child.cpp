// A second program for the directory tests. Arguments: the directory port
// type to serve, then any of "echo=<code>" (the echo handler for that code),
// "root" (the find-root handler for request 80) and "name=<text>" (register
// the name at this program's directory address). Prints "ready" or "failed
// <step> <status>" and then waits to be ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net/s411/s411_test_echo.h"
#include "platform/net/sysarea/netinit.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    TvNetInit();
    TvNetAddr self;
    const auto portType = static_cast<uint16_t>(std::atoi(argv[1]));
    if (int32_t rc = S411Init(5, 0, portType, &self); rc != 0) {
        std::printf("failed init %d\n", rc);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        int32_t rc = 0;
        if (arg.rfind("echo=", 0) == 0) {
            const auto code = static_cast<uint16_t>(std::atoi(arg.c_str() + 5));
            rc = S411RegisterHandler(code, 1, EchoHandler, kEchoItems);
        } else if (arg == "root") {
            rc = S411RegisterHandler(kS411FindRootFsReq, 1, FindRootHandler, S411FindRootFsItems());
        } else if (arg.rfind("name=", 0) == 0) {
            const std::u16string name(arg.begin() + 5, arg.end());
            rc = S411RegisterService(nullptr, name.c_str(), 0, &self, 32, 0, 0);
        }
        if (rc != 0) {
            std::printf("failed %s %d\n", arg.c_str(), rc);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
