/*
 * Builds one line from the program, id and text, sends it to syslog, then appends it to the file
 * named by ZORLO_EVENT_LOG if there is one.
 */
#include "platform/host/eventlog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/environ.h"

void ZoReportErrorEvent(const char* program, int32_t id, const char* text) {
    std::string line =
        std::string(program != nullptr ? program : "") + ": " + std::to_string(id) + ": ";
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        line.push_back(*p == '\n' || *p == '\r' || *p == '\t' ? ' ' : *p);
    // The fixed "%s" format keeps a percent sign in the text from being read as a conversion.
    syslog(LOG_ERR, "%s", line.c_str());
    const std::optional<std::string> file = HostGetEnv("ZORLO_EVENT_LOG");
    if (!file || file->empty()) return;
    line.push_back('\n');
    const int fd = open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t n;
    do {
        n = write(fd, line.data(), line.size());  // one write: lines of several writers stay whole
    } while (n < 0 && errno == EINTR);
    close(fd);
}
