// A program that traces with R611 for the facility's tests:
//   print <name|-> <code> <text>   one entry, then ends
//   serve                          one entry, "ready", then answers each line of
//                                  its input "wants" with "wants=<0|1>" (component
//                                  main at level sys)
//   update <name> <text>           R611Update, its result printed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "core/r611.h"

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "print") == 0) {
        const char* name = std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
        R611Print(name, std::atoi(argv[3]), "%s", argv[4]);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
        R611Print("serve", 0, "ready");
        std::printf("ready\n");
        std::fflush(stdout);
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "wants") std::printf("wants=%d\n", R611Wants(0x2, 0x1, false) ? 1 : 0);
            std::fflush(stdout);
        }
        R611Close();
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "update") == 0) {
        std::printf("%d\n", R611Update(argv[2], argv[3]));
        return 0;
    }
    return 2;
}
