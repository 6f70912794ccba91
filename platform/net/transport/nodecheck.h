// What would keep a node from serving, looked at before its Core starts (by
// the launcher and by vdnode, the launcher's stand-in): a port of the node
// that another program holds, a runtime folder that another node runs on, a
// pod that is missing, cannot be opened or is held by another node. Core and
// Vd give up a port or a pod they cannot open (Vd ends, and Core waits for a
// file service that never comes), so these are said before anything starts.
//
// The calls change nothing: a port is bound and let go at once, a pod's
// first data file opened with sharing denied and closed again. Thread safe.
#pragma once

#include <cstdint>
#include <string>

// A port of the node: its port type, TCP (else UDP), and what it serves.
struct NodePort {
    uint16_t type;
    bool connection;
    const char* role;
};

// The first port of the node (Core's directory end point, Conduit's, and the
// five that Vd opens) that another program holds on ZORLO_HOST_ADDR, or null.
const NodePort* NodePortTaken();

// What to tell about a held port: "port 29408 (UDP, the file service) on
// 127.0.0.1 is in use by another program or node; ZORLO_PORT_BASE (now
// 29400) moves the node's ports, ZORLO_HOST_ADDR its address".
std::string NodePortTakenText(const NodePort& port);

// True when a node runs on this runtime folder (its Core holds the shared
// area); the text names the folder and what to change.
bool NodeRuntimeTaken();
std::string NodeRuntimeTakenText();

// The state of the pod in folder `podPath` (a configuration path).
enum class PodState : int32_t {
    kOpenable,  // its first data file opens for reading and writing
    kMissing,   // no first data file (or no folder)
    kInUse,     // another program holds it (a node serves it)
    kRefused,   // it cannot be opened: `hostStatus` says why
};
struct PodCheck {
    PodState state = PodState::kOpenable;
    int32_t hostStatus = 0;  // hostfile.h's status of the refused open
    std::string dataFile;    // the first data file looked at
};
PodCheck NodeCheckPod(const std::string& podPath);

// "<what> <folder> ..." (what: "the pod", "the System pod") and what is
// wrong with it, for a state other than kOpenable.
std::string NodePodText(const char* what, const std::string& podPath, const PodCheck& check);
