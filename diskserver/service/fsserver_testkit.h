// A whole file service inside one test, benchmark or harness program, on
// loopback, and the pieces it is joined from.
//
// FileServerParts starts, one step at a time, what a disk server runs: the
// node's shared system area with a realm name, a disk prepared by the volprep
// tool, the store (buffer cache, service-port table, network, local pods,
// start-up mount, which brings online the disks that were online) and the
// file service on its port (type 8). It stops what it started. The slave
// stand-in (vdslave) is built from these pieces.
//
// TestFileServer joins them for the tests: its own runtime folder and port
// base, a System volume made by volprep, mounted and online, the service
// ports, the dispatcher, the FileService processes and the file service
// open. The disk-service client library of the same program talks to it
// over the network (no disk finder is registered, so nothing takes the
// in-process path).
//
// One server per program: the store, the cache and the dispatcher are
// program-wide. Free of GoogleTest, so that benchmarks and harnesses can use
// it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fileid.h"

namespace fsinteg {

class FileServerParts {
  public:
    FileServerParts() = default;
    ~FileServerParts();
    FileServerParts(const FileServerParts&) = delete;
    FileServerParts& operator=(const FileServerParts&) = delete;

    // Each step: true, or false with error() saying why.
    // The node's system area, its realm name `realm` and the administrator
    // (user 42) as the program's system user.
    bool OpenSystemArea(const char16_t* realm);
    // The store on the pods of `podPaths` (ZORLO_FS_PATHS form): cache, port
    // table, network, the local pods and the start-up mount.
    bool StartStore(const std::string& podPaths);
    // The file service on port type 8, open to requests; its address.
    bool StartFileService();
    const TvNetAddr& address() const { return address_; }
    // The file service, the store and the system area, as far as started.
    void Stop();

    const std::string& error() const { return error_; }

  private:
    bool Fail(const std::string& why);

    std::string error_;
    TvNetAddr address_;
    bool shm_ = false;
    bool cache_ = false;
    bool mounted_ = false;
    bool service_ = false;
};

// Runs `binDir`/volprep with `args` (its command line after the program):
// true when it ends with 0 within 30 s, else false with `error` set.
bool RunVolprep(const std::string& binDir, const std::vector<std::string>& args,
                std::string* error);

// A fresh folder under the temporary folder; empty on failure.
std::string MakeTempFolder(const char* prefix);

class TestFileServer {
  public:
    // Starts the server on ZORLO_PORT_BASE `portBase` (file service on
    // portBase + 8; 0: FreePortBase) with a System pod of `podMiB` MiB made by
    // `binDir`/volprep, and after it in slots 2, 3 and 4 the plain disks of
    // `plainDisks` ("NAME:NUMBER", the same size, online). On failure ok() is
    // false and error() says why; the parts already started are stopped
    // again by the destructor.
    TestFileServer(const std::string& binDir, uint16_t portBase, uint32_t podMiB,
                   const std::vector<std::string>& plainDisks = {});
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
    const TvNetAddr& address() const { return parts_.address(); }
    // The folder that holds the System pod (its pod is "System" in it).
    const std::string& dataDir() const { return dataDir_; }

    // Takes the System volume offline or brings it back: 0 or the disk
    // state change's status.
    int32_t SetOnline(bool online);

  private:
    bool Start(const std::string& binDir, uint16_t portBase, uint32_t podMiB,
               const std::vector<std::string>& plainDisks);
    void Stop();

    std::string error_;
    std::string runtimeDir_;
    std::string dataDir_;
    FileId systemRoot_ = 0;
    FileId work_ = 0;
    FileServerParts parts_;
};

// A port base whose file-service port nothing on loopback holds now (it
// sets ZORLO_PORT_BASE while it looks); 0 when none is found.
uint16_t FreePortBase();

// The folder of the running program (where build/bin programs find volprep).
std::string ProgramDir();

}  // namespace fsinteg
