/*
 * Runs the console's file-service commands: it asks for a command's input, works on the databases
 * of the assets folder and prints the outcome. One type table drives this, with requests (92, 94)
 * and replies (91, 93, 95) as rows. AmVdStep finds the row, gets a request block, runs the row's
 * transaction and has the reply shown by the row of the reply's type. A file-service failure
 * travels inside the reply, as status and name under type 91; the transactions return a nonzero
 * code just when no reply block could be allocated. AmVdStep frees both blocks.
 */
#include "core/amconsole/amvdtool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/amconsole/amconsole.h"
#include "core/amconsole/amio.h"
#include "core/amconsole/amtext.h"
#include "platform/host/hostpath.h"
#include "platform/kernel/hostfs.h"
#include "platform/net/am/amconn.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"

namespace {

constexpr int32_t kErrorReply = 91;
constexpr int32_t kDeleteDone = 93;
constexpr int32_t kYankDone = 95;
constexpr uint32_t kSourcePathBytes = 481;
constexpr uint32_t kAssetManagerUser = 3853;
constexpr char kDrawers[] = "System|File Drawers";
constexpr char kAssets[] = "Assets";
constexpr const char* kDynamicDbs[] = {"AM_USER", "AM_NODE", "AM_CONFIG"};
constexpr char kDefaultDbFile[] = "user.dft";
constexpr char kDefaultDb[] = "AM_USER_DFLT";
constexpr char kDefaultDbNew[] = "AM_USER_DFLT.new";
constexpr char kDefaultDrive[] = "a:";

// The user record of the asset manager's file-service calls.
const uint32_t* AmUser() {
    // The first word is 3853 and the other twelve are 0. The array is static, so the pointer stays
    // valid after the return.
    static const uint32_t user[13] = {kAssetManagerUser};
    return user;
}

void SetName(AmVdReply* reply, const std::string& name) {
    // Cuts the name to 255 bytes and a terminator, so a source path of 481 bytes keeps its first
    // 255 here.
    std::snprintf(reply->name, sizeof reply->name, "%s", name.c_str());
}

// The status of a failure, unless an earlier one is kept already.
void Fail(AmVdReply* reply, int32_t status, const std::string& name) {
    if (reply->status != 0) return;
    reply->status = status;
    SetName(reply, name);
}

// The block comes from the console's own allocator because AmVdStep releases it with
// AmMemoryBlockFree. The placement new starts it with status 0 and an empty name; on failure
// *reply is null.
int32_t NewReply(AmVdReply** reply) {
    void* block = nullptr;
    const int32_t rc = AmMemoryBlockAllocate(sizeof(AmVdReply), &block);
    if (rc != kAmOk) {
        AmLogEntry(1, "AmMemoryBlockAllocate failed, rc=%ld.\n", static_cast<long>(rc));
        *reply = nullptr;
        return rc;
    }
    *reply = new (block) AmVdReply();
    return 0;
}

// The folder "System|File Drawers|Assets": its file id, or 0 with the
// reply's status set.
FileId AssetsFolder(AmVdReply* reply) {
    uint32_t root = 0;
    CoreGetSysRootFileId(&root);
    // The name is set before each mapping, so after a failure the reply names the step that
    // failed: the drawers or "Assets".
    SetName(reply, kDrawers);
    int32_t f = VdMUMapName(AmUser(), root, kDrawers);
    if (f > 0) {
        SetName(reply, kAssets);
        f = VdMUMapName(AmUser(), static_cast<FileId>(f), kAssets);
    }
    if (f <= 0) {
        // A mapping result of 0 must become an error status here, since a reply with status 0
        // counts as success.
        reply->status = f < 0 ? f : kFsNotFound;
        AmLogEntry(1, "VdMUMapName failed, rc=%ld.\n", static_cast<long>(f));
        return 0;
    }
    return static_cast<FileId>(f);
}

bool StopsTheDeletion(int32_t status) {
    return status == kFsNoAccess || status == kFsNoAnswer || status == kFsVolumeOffline ||
           status == kFsBadArgument;
}

// ---------------------------------------------------------------------------
// Input.

void DeletionWarning(uint8_t*) {
    AmOut("WARNING: every user and every node of the Asset Manager, and everything assigned to "
          "them, will be deleted.\n");
}

void SourcePathInput(uint8_t* data) {
    std::string path = AmPromptText("Source path [a:]: ");
    if (AmTextIsBlank(path)) path = kDefaultDrive;
    // AmTextCut counts characters, so the copy needs its own limit in bytes: 481 two-byte
    // characters are 962 bytes, of which 481 are copied.
    path = AmTextCut(path, kSourcePathBytes);
    std::memcpy(data, path.data(), std::min<size_t>(path.size(), kSourcePathBytes));
}

int32_t ErrorRow(const AmVdReply* reply) {
    const char* text = AmWordName(kAmErrorTexts, reply->status);
    if (reply->name[0] != '\0') {
        return AmPrint("ERROR: %ld with \"%s\": %s\n", static_cast<long>(reply->status),
                       reply->name, text);
    }
    return AmPrint("ERROR: %ld: %s\n", static_cast<long>(reply->status), text);
}

// ---------------------------------------------------------------------------
// The default user database.

// The host path of "<source>\user.dft"; "a:" names the current folder.
std::string DefaultDbPath(const std::string& source) {
    const std::string folder = source == kDefaultDrive ? "." : source;
    return HostPathFromConfig(folder + "\\" + kDefaultDbFile);
}

// The whole file into *data: 0, or the reply's status.
int32_t ReadWhole(const std::string& path, std::vector<uint8_t>* data) {
    const char* p = path.c_str();
    if (TvGetFileAttributes(p) == kTvFileAttrInvalid) {
        AmLogEntry(1, "TvGetFileAttributes(%s) failed, rc=%ld.\n", p, static_cast<long>(kFsNotFound));
        return kFsNotFound;
    }
    std::FILE* f = std::fopen(p, "rb");
    if (f == nullptr) {
        AmLogEntry(1, "fopen(%s) failed, rc=%ld.\n", p, static_cast<long>(errno));
        return errno == EACCES ? kFsNoAccess : kFsBadArgument;
    }
    // -1 stands until the size is known, so a failed seek to the end and a failed ftell take the
    // same error branch.
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        AmLogEntry(1, "_filelength(%s) failed, rc=%ld.\n", p, static_cast<long>(length));
        std::fclose(f);
        return kFsBadArgument;
    }
    int32_t status = 0;
    // An empty file is a success and leaves *data as it was, so the caller must pass an empty
    // vector.
    if (length > 0) {
        // The exception becomes a status so that control still reaches the fclose below.
        try {
            data->resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            AmLogEntry(1, "malloc(%s) failed, rc=%ld.\n", p, static_cast<long>(kKernNoMemory));
            status = kKernNoMemory;
        }
        if (status == 0 && std::fread(data->data(), 1, data->size(), f) != data->size()) {
            AmLogEntry(1, "fread(%s) failed, rc=%ld.\n", p, static_cast<long>(errno));
            status = kFsBadArgument;
        }
    }
    std::fclose(f);
    return status;
}

// Removes every file named `name` in `folder`: 0, or the first failed
// delete's status.
int32_t DeleteAll(FileId folder, const char* name) {
    // Several files can bear the name, so it is mapped anew after each delete: with two of them
    // the third mapping ends the loop. A failed delete must leave the loop, or the same file could
    // be mapped again without end.
    for (int32_t f; (f = VdMUMapName(AmUser(), folder, name)) > 0;) {
        if (const int32_t rc = VdUDelete(AmUser(), static_cast<FileId>(f)); rc != 0) {
            AmLogEntry(1, "VdUDelete of %s failed, rc=%ld.\n", name, static_cast<long>(rc));
            return rc;
        }
    }
    return 0;
}

// Writes `data` as a new file `name` of `folder`: its file id, or 0 with the
// reply's status set (and nothing left behind).
FileId WriteNew(FileId folder, const char* name, const std::vector<uint8_t>& data,
                AmVdReply* reply) {
    const int32_t f = VdMUCreate(AmUser(), folder, name, nullptr, 0);
    if (f <= 0) {
        AmLogEntry(1, "VdMUCreate failed, rc=%ld.\n", static_cast<long>(f));
        reply->status = f < 0 ? f : kFsBadArgument;
        return 0;
    }
    const FileId file = static_cast<FileId>(f);
    const int32_t handle = VdUOpen(AmUser(), file, nullptr);
    int32_t status = 0;
    if (handle <= 0) {
        AmLogEntry(1, "VdUOpen failed, rc=%ld.\n", static_cast<long>(handle));
        status = handle < 0 ? handle : kFsBadArgument;
    } else {
        const int32_t wrote =
            data.empty() ? 0 : VdWrite(handle, data.data(), static_cast<uint32_t>(data.size()));
        if (wrote < 0) {
            AmLogEntry(1, "VdWrite failed, rc=%ld.\n", static_cast<long>(wrote));
            status = wrote;
        }
        // The handle is closed after a failed write too, before the file is deleted below. A close
        // error counts just when the write went well, so the first error is kept.
        if (const int32_t closed = VdClose(handle); closed != 0 && status == 0) status = closed;
    }
    if (status != 0) {
        reply->status = status;
        VdUDelete(AmUser(), file);
        return 0;
    }
    return file;
}

}  // namespace

// Rows with a transaction are requests, the others replies. A null display makes AmVdRplyDispatch
// print its DONE line, and 260 is the size of AmVdReply. The -1 row must stay last, because
// AmVdTypeFind stops there.
const AmVdTypeEntry kAmVdTypes[] = {
    {91, 260, nullptr, nullptr, ErrorRow},
    {92, 0, DeletionWarning, AmVdDeleteDynDbsExecute, nullptr},
    {93, 0, nullptr, nullptr, nullptr},
    {94, kSourcePathBytes, SourcePathInput, AmVdYankDfltDbsExecute, nullptr},
    {95, 0, nullptr, nullptr, nullptr},
    {-1, 0, nullptr, nullptr, nullptr},
};

const AmVdTypeEntry* AmVdTypeFind(int32_t type) {
    for (const AmVdTypeEntry* row = kAmVdTypes; row->type != -1; ++row) {
        if (row->type == type) return row;
    }
    return nullptr;
}

void AmVdStep(int32_t type) {
    const AmVdTypeEntry* row = AmVdTypeFind(type);
    if (row == nullptr) {
        AmOut("The VD data type %ld is not supported.\n", static_cast<long>(type));
        return;
    }
    void* request = nullptr;
    int32_t requestType = 0;
    AmVdInput(type, &request, &requestType);
    // Request type 0 means there is nothing to run. When the console input has ended, the
    // transaction is skipped as well, but the request is still freed.
    if (requestType != 0 && !AmConsole().inputEnded) {
        int32_t replyType = 0;
        AmVdReply* reply = nullptr;
        if (AmVdTransaction(type, request, row->dataSize, &replyType, &reply) == 0) {
            AmVdRplyDispatch(replyType, reply);
        }
        AmMemoryBlockFree(reply);
    }
    AmMemoryBlockFree(request);
}

int32_t AmVdInput(int32_t type, void** request, int32_t* requestType) {
    *request = nullptr;
    *requestType = 0;
    const AmVdTypeEntry* row = AmVdTypeFind(type);
    if (row == nullptr) return 0;
    // One byte more than the data: a source path of the full size stays a
    // terminated text.
    return AmToolRequest(type, row->input, row->dataSize + 1, request, requestType);
}

int32_t AmVdTransaction(int32_t type, const void* data, uint32_t, int32_t* replyType,
                        AmVdReply** reply) {
    AmLogEntry(3, "AmVdTransaction: in.\n");
    *replyType = 0;
    *reply = nullptr;
    const AmVdTypeEntry* row = AmVdTypeFind(type);
    // A type without a transaction gives 0 with reply type 0 and no reply, which AmVdRplyDispatch
    // shows as "Data type: 0 -> DONE.".
    const int32_t rc =
        row != nullptr && row->transaction != nullptr ? row->transaction(data, replyType, reply) : 0;
    AmLogEntry(3, "AmVdTransaction: out rc= %ld.\n", static_cast<long>(rc));
    return rc;
}

int32_t AmVdRplyDispatch(int32_t replyType, const AmVdReply* reply) {
    AmLogEntry(3, "AmVdRplyDispatch: in.\n");
    const AmVdTypeEntry* row = AmVdTypeFind(replyType);
    int32_t rc = 0;
    // Reply 91 goes to ErrorRow, whose print result becomes rc; 93 and 95 have no display and end
    // in the DONE line with rc 0.
    if (row != nullptr && row->display != nullptr && reply != nullptr) {
        rc = row->display(reply);
    } else {
        AmPrint("Data type: %ld -> DONE.\n", static_cast<long>(replyType));
    }
    AmLogEntry(3, "AmVdRplyDispatch: out rc= %ld.\n", static_cast<long>(rc));
    return rc;
}

// Example: AM_USER is missing and the delete of AM_NODE fails with kFsNoAccess. The missing one is
// passed over, the reply is 91 with that status and "AM_NODE", and AM_CONFIG is not tried.
int32_t AmVdDeleteDynDbsExecute(const void*, int32_t* replyType, AmVdReply** reply) {
    if (const int32_t rc = NewReply(reply); rc != 0) return rc;
    AmVdReply* r = *reply;
    const FileId folder = AssetsFolder(r);
    for (const char* db : kDynamicDbs) {
        if (folder == 0) break;
        const int32_t f = VdMUMapName(AmUser(), folder, db);
        if (f <= 0) {
            AmLogEntry(1, "VdMUMapName(%s) failed, rc=%ld.\n", db, static_cast<long>(f));
            if (f < 0 && f != kFsNotFound) Fail(r, f, db);  // a missing database is no failure
            continue;
        }
        const int32_t rc = VdUDelete(AmUser(), static_cast<FileId>(f));
        if (rc == 0) {
            AmLogEntry(3, "VdUDelete of %s succeeded.\n", db);
            continue;
        }
        AmLogEntry(1, "VdUDelete of %s failed, rc=%ld.\n", db, static_cast<long>(rc));
        Fail(r, rc, db);
        if (StopsTheDeletion(rc)) break;
    }
    *replyType = r->status != 0 ? kErrorReply : kDeleteDone;
    return 0;
}

// The source is read whole and written under the temporary name before the old database is
// touched, so a source that is missing or cannot be read leaves the old one in place.
int32_t AmVdYankDfltDbsExecute(const void* request, int32_t* replyType, AmVdReply** reply) {
    if (const int32_t rc = NewReply(reply); rc != 0) return rc;
    AmVdReply* r = *reply;
    // The length is bounded, so a path that fills all 481 bytes needs no terminator.
    const std::string source(static_cast<const char*>(request),
                             strnlen(static_cast<const char*>(request), kSourcePathBytes));
    SetName(r, source);
    const FileId folder = AssetsFolder(r);
    std::vector<uint8_t> data;
    if (folder != 0) {
        // AssetsFolder left "Assets" as the name; a read failure must show the source path
        // instead.
        SetName(r, source);
        r->status = ReadWhole(DefaultDbPath(source), &data);
    }
    if (folder != 0 && r->status == 0) {
        // A new file left by an earlier run that did not finish goes first.
        if (const int32_t rc = DeleteAll(folder, kDefaultDbNew); rc != 0) {
            Fail(r, rc, kDefaultDbNew);
        } else if (const FileId fresh = WriteNew(folder, kDefaultDbNew, data, r); fresh != 0) {
            // When WriteNew gives 0 it has set the status itself, so that case needs no branch.
            // Files with the final name go before the rename, so that the new one does not end up
            // beside them.
            if (const int32_t rc = DeleteAll(folder, kDefaultDb); rc != 0) {
                Fail(r, rc, kDefaultDb);
                VdUDelete(AmUser(), fresh);
            } else if (const int32_t renamed = VdMURename(AmUser(), fresh, kDefaultDb); renamed < 0) {
                AmLogEntry(1, "VdMURename failed, rc=%ld.\n", static_cast<long>(renamed));
                Fail(r, renamed, kDefaultDb);
                VdUDelete(AmUser(), fresh);
            }
        }
    }
    *replyType = r->status != 0 ? kErrorReply : kYankDone;
    return 0;
}
