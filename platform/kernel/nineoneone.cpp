// NineOneOneFunc: files a 911 report by appending one record to "911.rpt" in
// the 911 folder, where Core picks the reports up and forwards them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/report911.h"

namespace {

constexpr char kReportFile[] = "911.rpt";

// The identity stamped on this program's reports, shared by its threads; the mutex guards the
// other fields. The set flag, not an empty address, tells whether one was supplied, because a null
// address is stored as an empty one.
struct NodeIdentity {
    std::mutex mutex;
    bool set = false;
    std::string address;
    uint16_t transport = kTransportTcpIp;
    std::string module;  // the program's registered source module
};

NodeIdentity& Node() {
    static NodeIdentity node;
    return node;
}

// Copies the identity under the lock, so address and transport come from the same call even while
// another thread changes them. A supplied address wins over the environment, even when it is
// empty.
void FillNode(Report911& report) {
    NodeIdentity& node = Node();
    std::lock_guard<std::mutex> hold(node.mutex);
    if (node.set) {
        report.nodeAddress = node.address;
        report.transportType = node.transport;
        return;
    }
    const char* host = std::getenv("ZORLO_HOST_ADDR");
    report.nodeAddress = host != nullptr && host[0] != '\0' ? host : "127.0.0.1";
    report.transportType = kTransportTcpIp;
}

// Appends the record with one write to a file opened for appending, so that
// the records of several processes and programs never interleave. 0 or errno.
int AppendRecord(const uint8_t* record) {
    const std::string dir = Get911Path();
    if (dir.empty()) return ENOENT;
    std::error_code ec;
    // A folder that already exists leaves ec clear, so only a real failure stops the report.
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.value();
    const std::string path = dir + "/" + kReportFile;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ssize_t n;
    do {
        // EINTR means the signal came before any byte was written, so repeating the call cannot
        // store the record twice.
        n = write(fd, record, kReport911Bytes);
    } while (n < 0 && errno == EINTR);
    // Taken before close, which may overwrite errno. A short write sets no errno, so it is given
    // EIO.
    const int err = n < 0 ? errno : (static_cast<size_t>(n) != kReport911Bytes ? EIO : 0);
    const int closed = close(fd) != 0 ? errno : 0;
    return err != 0 ? err : closed;
}

}  // namespace

// Null still counts as set, which turns off the fallback in FillNode for later reports.
void Report911SetNodeAddress(const char* addressText, uint16_t transportType) {
    NodeIdentity& node = Node();
    std::lock_guard<std::mutex> hold(node.mutex);
    node.set = true;
    node.address = addressText != nullptr ? addressText : "";
    node.transport = transportType;
}

void S911SetAddress(const char* addressText, uint16_t transportType) {
    Report911SetNodeAddress(addressText, transportType);
}

void S911RegisterModule(const char* module) {
    NodeIdentity& node = Node();
    std::lock_guard<std::mutex> hold(node.mutex);
    node.module = module != nullptr ? module : "";
}

void NineOneOneFunc(int32_t severity, const char* text, int32_t status, const char* module,
                    int32_t line, const char* buildDate) {
    Report911 report;
    report.time = static_cast<uint32_t>(std::time(nullptr));
    FillNode(report);
    report.severity = severity;
    report.status = status;
    report.line = line;
    if (module != nullptr && module[0] != '\0') {
        report.module = module;
    } else {
        // FillNode has already released this non-recursive mutex, so taking it again here cannot
        // deadlock.
        NodeIdentity& node = Node();
        std::lock_guard<std::mutex> hold(node.mutex);
        report.module = node.module;
    }
    report.buildDate = buildDate != nullptr ? buildDate : "";
    report.text = text != nullptr ? text : "";
    uint8_t record[kReport911Bytes];
    Report911Encode(report, record);
    // Nothing is returned to the caller, so a failed append shows only on standard error, along
    // with the report's main fields.
    if (const int err = AppendRecord(record); err != 0) {
        std::fprintf(stderr, "911 report not stored (%s): %s line %d status %d severity %d: %s\n",
                     std::strerror(err), report.module.c_str(), line, status, severity,
                     report.text.c_str());
    }
}
