// A whole file service inside one test or benchmark program, on loopback:
// its own runtime folder and port base, a shared system area with a realm
// name, a System volume made by the volprep tool, mounted and online, the
// service ports, the dispatcher, the FileService processes and the file
// service open. The disk-service client library of the same program talks
// to it over the network (no disk finder is registered, so nothing takes
// the in-process path).
//
// One server per program: the store, the cache and the dispatcher are
// program-wide. Free of GoogleTest, so that benchmarks can use it too.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/netaddr.h"
#include "platform/vove/wire/fileid.h"

namespace fsinteg {

class TestFileServer {
  public:
    // Starts the server on ZORLO_PORT_BASE `portBase` (file service on
    // portBase + 8; 0: FreePortBase) with a System pod of `podMiB` MiB made by
    // `binDir`/volprep. On failure ok() is false and error() says why; the
    // parts already started are stopped again by the destructor.
    TestFileServer(const std::string& binDir, uint16_t portBase, uint32_t podMiB);
    ~TestFileServer();
    TestFileServer(const TestFileServer&) = delete;
    TestFileServer& operator=(const TestFileServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // The System disk's root container (descriptor 1), and a container "Desktops|Integ" below it
    // that the administrator (the program's system user, 42) made for the
    // tests.
    FileId systemRoot() const { return systemRoot_; }
    FileId work() const { return work_; }
    // The file-service address (UDP, type 8).
    const TvNetAddr& address() const { return address_; }

    // Takes the System volume offline or brings it back: 0 or the disk
    // state change's status.
    int32_t SetOnline(bool online);

  private:
    bool Start(const std::string& binDir, uint16_t portBase, uint32_t podMiB);
    void Stop();

    std::string error_;
    std::string runtimeDir_;
    std::string dataDir_;
    FileId systemRoot_ = 0;
    FileId work_ = 0;
    TvNetAddr address_;
    bool shm_ = false;
    bool cache_ = false;
    bool mounted_ = false;
    bool service_ = false;
};

// A port base whose file-service port nothing on loopback holds now (it
// sets ZORLO_PORT_BASE while it looks); 0 when none is found.
uint16_t FreePortBase();

// The folder of the running program (where build/bin programs find volprep).
std::string ProgramDir();

}  // namespace fsinteg
