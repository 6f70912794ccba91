/*
 * Turns numeric statuses into text through one constant table. VdStatusText searches the table,
 * and VdStatusWords and VdStatusLine build on it, differing in whether words or number come first
 * and in what they give for a status without a row. VdNoServerText stands apart from the table: it
 * composes its message from an address, a port and the environment.
 */
#include "platform/vove/vovestatus.h"

#include <cstdlib>

#include "platform/kernel/kernel.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/wire/fsstatus.h"

namespace {

// `text` points to a string literal, so the pointer VdStatusText hands out stays valid for the
// whole run and must not be freed.
struct StatusWords {
    int32_t status;
    const char* text;
};

// The families other than the file service's are named in headers this
// library does not see (the store's disks and volumes, the transfer engine,
// the streamer); a server passes their codes through in its replies.
constexpr StatusWords kWords[] = {
    // Kernel.
    {kKernNoMemory, "Insufficient memory, try again later"},
    // File service.
    {kFsNoAnswer, "the disk server does not answer"},
    {kFsBadHandle, "not an open file"},
    {kFsNotFound, "no such file or folder"},
    {kFsNoAccess, "no access"},
    {kFsStaleFileId, "the file no longer exists"},
    {kFsVolumeOffline, "volume offline"},
    {kFsPastEnd, "past the end of the file"},
    {kFsNameTooLong, "name longer than 80 characters"},
    {kFsDiskFull, "volume full"},
    {kFsIoError, "disk read or write failed"},
    {kFsBadArgument, "bad request"},
    {kFsBadOffset, "bad offset"},
    {kFsBadLength, "bad length"},
    {kFsNotContainer, "not a folder"},
    {kFsInOwnSubtree, "a folder cannot go into itself"},
    {kFsInProgress, "the request is still being served"},
    // Disks.
    {-701, "volume not ready"},
    {-702, "pod cannot be opened or is damaged"},
    {-706, "refused in the disk's state"},
    // Pods and volumes.
    {-1000, "the disk has no pod"},
    {-1101, "block already allocated"},
    {-1102, "block not allocated"},
    {-1103, "block outside the volume"},
    {-1104, "bad volume number"},
    {-1105, "bad file system root"},
    {-1107, "map file broken"},
    // Transfers and pipes.
    {-1, "Transfer device read or write failed"},
    {-1300, "Bad pipe request"},
    {-1301, "Unknown pipe request"},
    {-1503, "Already in use"},
    {-1504, "Command canceled"},
    {-1600, "Not a transfer stream header"},
    {-1601, "Stream entry outside its container"},
    {-1602, "Stream entries out of order"},
    {-1048572, "Invalid pipe connection"},
    {-1048573, "Pipe connection lost"},
    {-1048574, "The peer sent a status"},
    {-1048575, "Pipe message too long"},
    // Streamer.
    {-600, "Not a streamer module"},
    {-601, "Tape already in use"},
    {-606, "End of the recorded data"},
    {-607, "No tape present"},
    {-608, "Tape is write protected"},
    {-609, "Destination tape not erased"},
    {-611, "Hard tape error"},
    {-612, "Not started"},
    {-624, "Streamer controller error. Operation has aborted."},
};

}  // namespace

const char* VdStatusText(int32_t status) {
    // A linear search in which the first match wins; a second row for the same status would never
    // be reached.
    for (const StatusWords& w : kWords) {
        if (w.status == status) return w.text;
    }
    return nullptr;
}

std::string VdStatusWords(int32_t status) {
    const char* text = VdStatusText(status);
    // For example -701 gives "volume not ready (-701)", while -999, which has no row, gives
    // "status -999".
    if (text == nullptr) return "status " + std::to_string(status);
    return std::string(text) + " (" + std::to_string(status) + ")";
}

std::string VdNoServerText(const TvNetAddr* server) {
    constexpr uint16_t kFileServicePortType = 8;
    TvNetAddr addr;
    if (server != nullptr) {
        addr = *server;
    } else {
        // Without a given server the address comes from the endpoint lookup for the file service's
        // port type.
        FindSvcEndPoint(kFileServicePortType, &addr);
    }
    char host[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&addr, host, sizeof host, 3);
    uint16_t port = TvNetAddrPort(addr);
    // Replaces the port taken from the address when no server was given; a given server keeps its
    // own port.
    if (server == nullptr) TvPortOfType(kFileServicePortType, &port);
    // This is the calling process's own setting, even when `server` names another machine. Unset
    // and empty both count as the default, and a set value is shown as written, without being
    // parsed.
    const char* base = std::getenv("ZORLO_PORT_BASE");
    const std::string baseText = base != nullptr && *base != '\0'
                                     ? base
                                     : std::to_string(kDefaultPortBase) + ", the default";
    return "no disk server answers on " + std::string(host) + " port " + std::to_string(port) +
           " (ZORLO_PORT_BASE=" + baseText +
           "); is a node running with the same ZORLO_PORT_BASE and ZORLO_RUNTIME_DIR?";
}

std::string VdStatusLine(int32_t status) {
    std::string line = std::to_string(status);
    // The number stands first and alone if there is no row: -701 gives "-701 (volume not ready)",
    // -999 just "-999".
    if (const char* text = VdStatusText(status)) line += std::string(" (") + text + ")";
    return line;
}
