// Writes of one file, one after the other on one FileService process.
#include "diskserver/service/writeorder.h"

#include <mutex>
#include <unordered_map>

#include "diskserver/store/fsbuffer.h"

namespace {

// The writes waiting behind the one a process runs, oldest first.
struct Waiting {
    TranObj* first = nullptr;
    TranObj* last = nullptr;
};

std::mutex lock;
// The files a FileService process writes now.
std::unordered_map<FileId, Waiting>& Held() {
    static auto* held = new std::unordered_map<FileId, Waiting>;
    return *held;
}

}  // namespace

bool VdWriteOrderQueue(TranObj* tran) {
    tran->firstArg = FsBufFileId(tran->firstBuffer);
    tran->writeNext = nullptr;
    std::lock_guard<std::mutex> hold(lock);
    auto [it, made] = Held().try_emplace(tran->firstArg);
    if (made) return false;
    Waiting& w = it->second;
    if (w.last != nullptr)
        w.last->writeNext = tran;
    else
        w.first = tran;
    w.last = tran;
    return true;
}

TranObj* VdWriteOrderNext(FileId file) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = Held().find(file);
    if (it == Held().end()) return nullptr;
    Waiting& w = it->second;
    TranObj* next = w.first;
    if (next == nullptr) {
        Held().erase(it);
        return nullptr;
    }
    w.first = next->writeNext;
    if (w.first == nullptr) w.last = nullptr;
    next->writeNext = nullptr;
    return next;
}
