// The console-output seam of the administration code.
#include "diskserver/admin/adminconsole.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/kernel/kernel.h"

namespace {

int32_t HostPrint(FsConsoleContext*, const char* text) {
    // The text is already formatted, so it goes through "%s"; a percent sign in it would otherwise
    // be read as a format.
    zoprintf("%s", text);
    return 0;
}

int32_t NoBroadcast(FsConsoleContext*, const char*) {
    return 0;
}

constexpr AdminConsoleOps kDefaultOps = {HostPrint, NoBroadcast};

// Never null, since removing a table stores the defaults; callers use it unchecked. Only the
// pointer is kept, not a copy.
std::atomic<const AdminConsoleOps*> installed{&kDefaultOps};

}  // namespace

void AdminSetConsoleOps(const AdminConsoleOps* ops) {
    installed.store(ops != nullptr ? ops : &kDefaultOps);
}

int32_t AdminPrintf(FsConsoleContext* console, const char* format, ...) {
    char text[kAdminPrintChars + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Loaded once, so the null test and the call use the same table even if another is installed
    // meanwhile.
    const AdminConsoleOps* ops = installed.load();
    return (ops->print != nullptr ? ops->print : HostPrint)(console, text);
}

int32_t AdminBroadcast(FsConsoleContext* console, const char* text) {
    const AdminConsoleOps* ops = installed.load();
    return (ops->broadcast != nullptr ? ops->broadcast : NoBroadcast)(console, text);
}
