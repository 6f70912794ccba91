#include "platform/net/transport/nodecheck.h"

#include <fcntl.h>

#include "platform/host/hostpath.h"
#include "platform/kernel/hostfile.h"
#include "platform/kernel/runtimedir.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/xti.h"

namespace {

constexpr NodePort kNodePorts[] = {
    {kSharedDirPortType, false, "the node's directory end point"},
    {10, true, "the console agent"},
    {3, false, "the disk server's directory end point"},
    {6, false, "the disk server's pod status"},
    {7, false, "the disk server's SA replies"},
    {8, false, "the file service"},
    {9, true, "the pipe service"},
};

// True when another end point holds the port: a bind of our own is refused.
bool PortTaken(const NodePort& p) {
    TvNetAddr addr;
    if (GetMySvcEndPoint(p.type, &addr) != 0) return false;
    const int fd = t_open(p.connection ? TvXTIGetConnTransportName() : TvXTIGetCnlsTransportName(),
                          O_RDWR, nullptr);
    if (fd < 0) return false;
    TBind req;
    req.addr = addr;
    req.qlen = p.connection ? 1 : 0;
    const bool taken = t_bind(fd, &req, nullptr) != 0 && t_errno == TADDRBUSY;
    t_close(fd);
    return taken;
}

}  // namespace

const NodePort* NodePortTaken() {
    for (const NodePort& p : kNodePorts) {
        if (PortTaken(p)) return &p;
    }
    return nullptr;
}

std::string NodePortTakenText(const NodePort& p) {
    uint16_t port = 0;
    TvPortOfType(p.type, &port);
    TvNetAddr host;
    GetTvNetAddrLocal(&host);
    char hostText[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&host, hostText, sizeof hostText, 3);
    return "port " + std::to_string(port) + " (" + (p.connection ? "TCP" : "UDP") + ", " + p.role +
           ") on " + hostText + " is in use by another program or node; ZORLO_PORT_BASE (now " +
           std::to_string(port - p.type) + ") moves the node's ports, ZORLO_HOST_ADDR its address";
}

bool NodeRuntimeTaken() {
    return CoreSysAreaInUse();
}

std::string NodeRuntimeTakenText() {
    return "a node runs on the runtime folder " + RuntimeDir() +
           " already; stop it, or give this node a folder of its own with ZORLO_RUNTIME_DIR";
}

PodCheck NodeCheckPod(const std::string& podPath) {
    PodCheck check;
    check.dataFile = HostPodDataFile(podPath, 0);
    HostFile f;
    const int32_t rc = HostFileOpenExclusive(check.dataFile.c_str(), &f);
    if (rc == 0) {
        HostFileClose(&f);
        return check;
    }
    check.hostStatus = rc;
    if (rc == kHostFileNotFound || rc == kHostFileNotFolder) {
        check.state = PodState::kMissing;
    } else if (rc == kHostFileHeld) {
        check.state = PodState::kInUse;
    } else {
        check.state = PodState::kRefused;
    }
    return check;
}

std::string NodePodText(const char* what, const std::string& podPath, const PodCheck& check) {
    const std::string pod = std::string(what) + " " + HostPathFromConfig(podPath);
    switch (check.state) {
        case PodState::kOpenable:
            return pod + " can be opened";
        case PodState::kMissing:
            return pod + " does not exist (no " + check.dataFile + ")";
        case PodState::kInUse:
            return pod + " is in use by another node (its lock is held)";
        case PodState::kRefused:
            break;
    }
    return pod + " cannot be opened: " + check.dataFile + ": " +
           HostFileErrorText(check.hostStatus);
}
