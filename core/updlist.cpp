/*
 * Keeps the records of an update in memory and moves them to and from a file. CoreUpdListInit
 * picks the path and loads what an earlier run left, CoreUpdListAdd changes memory only, and
 * CoreUpdListWrite puts out the whole list at once. The committed bit decides what a later read
 * yields: a file that carries it gives no records. All functions share one global list behind one
 * lock.
 */
#include "core/updlist.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/kernel/hostfile.h"
#include "platform/kernel/paths.h"
#include "platform/net/sysarea/corestatus.h"

namespace {

struct UpdList {
    // True between CoreUpdListInit and CoreUpdListFree; outside that span CoreUpdListWrite leaves
    // the disk alone.
    bool ready = false;
    std::string path;
    UpdListHeader header;
    std::vector<UpdListEntry> entries;
};

// Recursive because public functions call each other with the lock held, such as CoreUpdListCommit
// calling CoreUpdListWrite.
std::recursive_mutex gLock;
UpdList gList;

// Splits at the last '/' into folder and name.
void Split(const std::string& path, std::string* dir, std::string* name) {
    // "/upd/bin/core" gives "/upd/bin" and "core"; a path without a slash gives an empty folder
    // and the whole text as name.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir->clear();
        *name = path;
        return;
    }
    *dir = path.substr(0, slash);
    *name = path.substr(slash + 1);
}

// Shows the message and hands back the code in one step, so each failing read can return or assign
// it directly.
int32_t ReadFailed() {
    CoreMsgStr(kMsgReadFailed, gList.path.c_str());
    return kCoreReadFailed;
}

// Message of a failed write.
void WriteFailed(int32_t rc) {
    const char* path = gList.path.c_str();
    switch (rc) {
        case kCoreNotFlatFile:
            CoreMsgStr(kMsgMustBeFlat, path);
            break;
        case kCoreCreateFailed:
            CoreMsgStr(kMsgCreateFailed, path);
            break;
        case kCoreWriteFailed:
            CoreMsgStr(kMsgWriteFailed, path);
            break;
        case kCoreReadOnly:
            CoreMsgStr(kMsgReadOnly, path);
            break;
        // Other codes get no message here; the caller still receives the code.
        default:
            break;
    }
}

}  // namespace

void CoreUpdListInit(const char* path) {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    try {
        // Takes the room for a full list now, so that running out of memory for it shows at start.
        // Reading and adding both stop at this maximum, so the vector need not grow later.
        gList.entries.reserve(kUpdListMaxEntries);
    } catch (const std::bad_alloc&) {
        CoreTrace(1, "\nFailed to allocate memory for update list.");
        CoreMsg(kMsgNoMemory);
        CoreExit(kCoreNoMemory);
    }
    gList.path = path != nullptr && path[0] != '\0' ? std::string(path)
                                                     : GetUpdatePath() + "/" + kUpdListFileName;
    gList.ready = true;
    CoreUpdListReset();
    // No usable file at the path means there is nothing to carry over, and the list stays empty.
    if (CoreCheckFile(gList.path.c_str(), false) != kCoreOk) return;
    if (const int32_t rc = CoreUpdListRead(); rc != kCoreOk) CoreExit(rc);
}

int32_t CoreUpdListRead() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    // Every outcome starts from the empty list, so a failed read leaves no records of an earlier
    // one.
    CoreUpdListReset();
    std::FILE* file = std::fopen(gList.path.c_str(), "rb");
    if (file == nullptr) return ReadFailed();
    uint8_t head[kUpdListHeadBytes];
    int32_t rc = kCoreOk;
    if (std::fread(head, 1, sizeof head, file) != sizeof head) {
        rc = ReadFailed();
    }
    UpdListHeader h;
    if (rc == kCoreOk) {
        // Decoded into a local header: only the records are taken over from the file, while the
        // header in memory stays as the reset left it.
        h = UpdListDecodeHead(head);
        if (h.magic != kUpdListMagic) {
            CoreMsgStr(kMsgFileCorrupted, gList.path.c_str());
            rc = kCoreReadFailed;
        }
    }
    bool committed = false;
    // Only some versions have this block after the head. It must be read even when its flags do
    // not matter, because the records start behind it. Without a block the list counts as
    // uncommitted.
    if (rc == kCoreOk && UpdListHasBlock(h.version)) {
        uint8_t block[kUpdListBlockBytes];
        if (std::fread(block, 1, sizeof block, file) != sizeof block) {
            rc = ReadFailed();
        } else {
            committed = (UpdListDecodeBlockFlags(block) & kUpdListCommitted) != 0;
        }
    }
    // A committed list is an update that the launcher has not applied yet:
    // this run starts empty and writes only what it adds.
    if (rc == kCoreOk && !committed && h.count > 0) {
        // The count comes from the file and is signed. The test above drops zero and negative
        // values before the cast, which would turn -1 into a huge number; a count of 100 is cut to
        // the 40 records the list may hold.
        const size_t count = static_cast<size_t>(h.count) < kUpdListMaxEntries
                                 ? static_cast<size_t>(h.count)
                                 : kUpdListMaxEntries;
        for (size_t i = 0; i < count; ++i) {
            uint8_t record[kUpdListEntryBytes];
            if (std::fread(record, 1, sizeof record, file) != sizeof record) {
                // Half a list is not kept: one short record discards those read before it.
                gList.entries.clear();
                rc = ReadFailed();
                break;
            }
            gList.entries.push_back(UpdListDecodeEntry(record));
        }
    }
    std::fclose(file);
    return rc;
}

void CoreUpdListReset() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    gList.header = UpdListHeader{};
    gList.entries.clear();
}

int32_t CoreUpdListWrite() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    // Needed after CoreUpdListFree too: the list is empty then but its path is still set, so
    // without this test a late write would take the branch below and delete the file.
    if (!gList.ready) return kCoreOk;
    int32_t rc = kCoreOk;
    if (gList.entries.empty()) {
        // A list without records leaves no file.
        rc = CoreDeleteFile(gList.path.c_str());
        // The file being absent is the wanted result.
        if (rc == kCoreFileNotFound) rc = kCoreOk;
    } else {
        // The list goes to a file beside it, renamed over the old one when it
        // is whole: a crash or a full disk never loses the records of files
        // already imported.
        const std::string temp = gList.path + ".new";
        std::FILE* file = nullptr;
        rc = CoreFileCreate(temp.c_str(), &file);
        if (rc == kCoreOk) {
            // Version and count are set on a copy at the moment of writing, so the header in
            // memory need not follow each added record.
            UpdListHeader h = gList.header;
            h.version = kUpdListVersion;
            h.count = static_cast<int32_t>(gList.entries.size());
            uint8_t header[kUpdListHeaderBytes];
            UpdListEncodeHeader(h, header);
            bool ok = CoreFileWrite(header, 1, sizeof header, file) == sizeof header;
            for (const UpdListEntry& e : gList.entries) {
                uint8_t record[kUpdListEntryBytes];
                UpdListEncodeEntry(e, record);
                // After the first failure the remaining records are skipped, as ok is tested
                // before the write.
                ok = ok && CoreFileWrite(record, 1, sizeof record, file) == sizeof record;
            }
            // Here the call stands before ok, so flushing and closing happen even after a failed
            // write. Both can report errors that buffering held back until now.
            ok = std::fflush(file) == 0 && ok;
            ok = std::fclose(file) == 0 && ok;
            // Runs only once everything is written and closed, so an incomplete file never takes
            // the list's name.
            ok = ok && HostFileRename(temp.c_str(), gList.path.c_str()) == 0;
            if (!ok) {
                HostFileRemove(temp.c_str());
                CoreDeleteFile(gList.path.c_str());
                rc = kCoreWriteFailed;
            }
        }
    }
    if (rc != kCoreOk) WriteFailed(rc);
    return rc;
}

bool CoreUpdListExists() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return gList.ready && CoreCheckFile(gList.path.c_str(), false) == kCoreOk;
}

void CoreUpdListCommit() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    // The bit is set before the write so that it reaches the file. With an empty list no file is
    // written, and the bit stands in memory alone.
    gList.header.flags |= kUpdListCommitted;
    if (const int32_t rc = CoreUpdListWrite(); rc != kCoreOk) CoreExit(rc);
}

// Changes memory only; the file keeps its bit until the next CoreUpdListWrite.
void CoreUpdListUncommit() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    gList.header.flags &= ~kUpdListCommitted;
}

bool CoreUpdListIsCommitted() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return (gList.header.flags & kUpdListCommitted) != 0;
}

int32_t CoreUpdListAdd(const std::string& source, const std::string& destination) {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    UpdListEntry e;
    Split(source, &e.srcDir, &e.srcName);
    Split(destination, &e.dstDir, &e.dstName);
    // Checked before the list is touched, so a refused record changes nothing.
    if (!UpdListEntryFits(e)) {
        CoreTrace(1, "\nCoreUpdListAdd: a path of \"%s\" is too long for the update list.",
                  source.c_str());
        return kCoreFailed;
    }
    // Source folder and name together are the key. Adding "/u/a" to "/x/a" and then "/u/a" to
    // "/y/a" leaves one record, with "/y/a". The search comes before the size test below, so a
    // full list still accepts a new destination for a source it holds.
    for (UpdListEntry& old : gList.entries) {
        if (old.srcDir == e.srcDir && old.srcName == e.srcName) {
            old = e;
            return kCoreOk;
        }
    }
    if (gList.entries.size() >= kUpdListMaxEntries) return kCoreOk;
    gList.entries.push_back(e);
    return kCoreOk;
}

void CoreUpdListFree() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    gList.entries.clear();
    // clear() alone keeps the vector's storage; this asks for it to be given back.
    gList.entries.shrink_to_fit();
    gList.ready = false;
}

bool CoreUpdListReady() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return gList.ready;
}

std::string CoreUpdListPath() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return gList.path;
}

size_t CoreUpdListCount() {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return gList.entries.size();
}

// Returns a copy made under the lock, so it stays valid when the list changes. An index past the
// end gives an empty entry.
UpdListEntry CoreUpdListEntryAt(size_t index) {
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return index < gList.entries.size() ? gList.entries[index] : UpdListEntry{};
}
