#include "platform/host/hostpath.h"

std::string HostPathFromConfig(std::string_view text) {
    std::string path(text);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}
