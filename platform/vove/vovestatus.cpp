#include "platform/vove/vovestatus.h"

namespace {

struct StatusWords {
    int32_t status;
    const char* text;
};

constexpr StatusWords kWords[] = {
    // Kernel.
    {-3, "Insufficient memory, try again later"},
    // File service.
    {-100, "Timeout"},
    {-101, "File system policy missing"},
    {-102, "Could not find that file"},
    {-103, "Access denied"},
    {-104, "The file no longer exists"},
    {-105, "Required file server disk is offline"},
    {-106, "Beyond the end of the file"},
    {-107, "Link file too long"},
    {-108, "Required file server disk is full"},
    {-109, "Hard disk error"},
    {-110, "Internal error"},
    {-111, "Negative offset"},
    {-112, "Bad length"},
    {-113, "Not a container"},
    {-114, "Cannot move a container into itself"},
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
    for (const StatusWords& w : kWords) {
        if (w.status == status) return w.text;
    }
    return nullptr;
}

std::string VdStatusLine(int32_t status) {
    std::string line = std::to_string(status);
    if (const char* text = VdStatusText(status)) line += std::string(" (") + text + ")";
    return line;
}
