// The host's network adapters: its IPv4 interface addresses (the POSIX form of
// the host-name look-up and the IP address table of Windows). Thread safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostIPv4Interface {
    std::string name;     // the interface's name, e.g. "lo", "eth0"
    std::string address;  // dotted text, e.g. "127.0.0.1"
    std::string mask;     // dotted text, e.g. "255.0.0.0"
};

// Every IPv4 address of the host's interfaces, in the order the system lists
// them, loopback included: 0, or the host's error number when the list
// cannot be read.
int32_t HostListIPv4Interfaces(std::vector<HostIPv4Interface>* out);
