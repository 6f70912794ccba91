// vdclient 911: the node's 911 log, or a 911 report file of a host, as text,
// one report a block, the oldest first.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/report911.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vovestatus.h"
#include "tools/vdclient/vdclient.h"

namespace {

// Prints 911 reports from one of two sources, a log on the file service or a file of this host.
// Either way the whole file is read into memory, Reports cuts it into fixed-size records and sorts
// the decoded ones by time, and PrintAll writes them out. A log starts at record 1 because its
// first record is a header, while a host file is decoded from record 0. For a log the connection
// must come first, since the default path is built from the realm name that Connect stores in the
// client.
constexpr char kLogDrawer[] = "System|File Drawers|Error Logs";
constexpr char kLogSuffix[] = " 911 Log";
// A 911 log holds its header and at most 100 reports; anything much larger
// is not one.
constexpr uint32_t kLargestLog = 1u << 20;

struct Entry {
    size_t record = 0;  // its place in the file (the log's header is record 0)
    Report911 report;
};

// The reports of `bytes` as 2048-byte records from record `first` on; the
// count of records that hold no report goes to *others.
std::vector<Entry> Reports(const std::vector<uint8_t>& bytes, size_t first, size_t* others) {
    std::vector<Entry> out;
    *others = 0;
    // The last record may be short: 5000 bytes give records at 0, 2048 and 4096, and the decoder
    // is handed the remaining 904 bytes of the third. With first at 1, a file of one record or
    // less yields nothing.
    for (size_t n = first; n * kReport911Bytes < bytes.size(); ++n) {
        const size_t at = n * kReport911Bytes;
        Entry e;
        e.record = n;
        if (Report911Decode(bytes.data() + at, std::min(kReport911Bytes, bytes.size() - at),
                            &e.report) != 0) {
            ++*others;
            continue;
        }
        out.push_back(e);
    }
    // The log reuses records once full: the times give the order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.report.time < b.report.time; });
    return out;
}

void PrintReport(const Report911& r) {
    // A null result means the status has no words, and the parentheses are then left out with
    // them.
    const char* words = VdStatusText(r.status);
    std::printf("%s  severity %d  %s line %d  status %d%s%s%s\n", LocalTime(r.time).c_str(),
                r.severity, r.module.empty() ? "?" : r.module.c_str(), r.line, r.status,
                words != nullptr ? " (" : "", words != nullptr ? words : "",
                words != nullptr ? ")" : "");
    size_t from = 0;
    // Prints at least one line, even for an empty text. When no newline is left, substr cuts the
    // oversized count down to the rest of the text, and the loop ends after printing it.
    for (;;) {
        const size_t nl = r.text.find('\n', from);
        std::printf("    %s\n", r.text.substr(from, nl - from).c_str());
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    if (!r.nodeAddress.empty() || !r.buildDate.empty())
        std::printf("    (from %s, built %s)\n", r.nodeAddress.c_str(), r.buildDate.c_str());
    std::printf("\n");
}

void PrintAll(const std::vector<Entry>& entries, size_t others) {
    for (const Entry& e : entries)
        PrintReport(e.report);
    if (others > 0) std::printf("%zu record(s) hold no report\n", others);
}

// The field has a fixed width and need not end in a null, so the search stops after the given
// number of bytes and then takes the whole field.
std::string Text(const uint8_t* at, size_t bytes) {
    const auto* c = reinterpret_cast<const char*>(at);
    return std::string(c, std::find(c, c + bytes, '\0'));
}

int ReportFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Refuse("911", file, "cannot read it: " + HostError(errno));
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    size_t others = 0;
    const std::vector<Entry> entries = Reports(bytes, 0, &others);
    std::printf("911 report file '%s': %zu report(s)\n\n", file.c_str(), entries.size());
    PrintAll(entries, others);
    return kExitOk;
}

// The log's default path: the realm's name from the root's record, else from
// the node's system area.
std::string DefaultLogPath(const Client& client) {
    std::u16string realm = client.realm;
    // Reached with an empty realm, as when --root made Connect skip the root record. The buffer
    // starts zeroed, so a call that writes nothing leaves the realm empty.
    if (realm.empty() && CoreInit() == 0) {
        char16_t name[kSysNameChars + 1] = {};
        CoreGetSysLocalRealmName(name);
        realm = name;
    }
    // An empty path tells LogFile that no default exists, and it then asks the user for a path.
    if (realm.empty()) return std::string();
    return std::string(kLogDrawer) + "|" + MStrToUtf8(realm.c_str()) + kLogSuffix;
}

int LogFile(Client& client, const std::string& given) {
    // A given path is checked before connecting, so a malformed one is refused without a request
    // to the server.
    if (!given.empty() && !CheckPath("911", given)) return kExitFailed;
    if (!Connect(client)) return kExitFailed;
    const std::string path = given.empty() ? DefaultLogPath(client) : given;
    if (path.empty())
        return Refuse("911", kLogDrawer, "the realm is not known: give the log's path");
    FileStatus st;
    const int32_t fid = StatPath(client, path, &st);
    if (fid < 0) return Fail("911", path, fid);
    if (IsContainer(st)) return Refuse("911", path, "is a folder");
    // Tested before the buffer is allocated, so the size of a wrong file cannot ask for a huge
    // one. The limit of 1048576 bytes is room for 512 records, and a file of just that size still
    // passes.
    if (st.size > kLargestLog) return Refuse("911", path, "is too large for a 911 log");
    std::vector<uint8_t> bytes(st.size);
    const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    if (h < 0) return Fail("911", path, h);
    const int32_t got = st.size > 0 ? VdRead(h, bytes.data(), st.size) : 0;
    // The handle is closed before the result is looked at, so that a failed read does not leave it
    // open.
    VdClose(h);
    if (got < 0) return Fail("911", path, got);
    // After a short read the zeroed tail is cut off, or it would be handed to the decoder as
    // further records.
    bytes.resize(static_cast<size_t>(got));
    size_t others = 0;
    const std::vector<Entry> entries = Reports(bytes, 1, &others);
    std::string made;
    // The header's time and address are read only when the first record is complete; a shorter log
    // gets a heading without them.
    if (bytes.size() >= kReport911Bytes)
        made = ", made " + LocalTime(GetBe32(bytes.data(), kR911TimeAt)) + " on " +
               Text(bytes.data() + kR911AddressAt, kR911AddressBytes);
    std::printf("911 log '%s'%s: %zu report(s)\n\n", path.c_str(), made.c_str(), entries.size());
    PrintAll(entries, others);
    return kExitOk;
}

}  // namespace

int Log911Command(Client& client, const Args& args) {
    // A lone --file has no value and falls through to the next test, which answers with the usage,
    // as for any single argument that begins with two dashes.
    if (args.size() == 2 && args[0] == "--file") return ReportFile(args[1]);
    if (args.size() > 1 || (args.size() == 1 && args[0].rfind("--", 0) == 0))
        return CommandUsage("911");
    return LogFile(client, args.empty() ? std::string() : args[0]);
}
