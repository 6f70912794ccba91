// A table of kernel objects of one kind (mailboxes, semaphores, events) by id,
// with optional names for the Locate calls. Ids start at 1 and are never
// reused, so an id stays valid until its object is deleted and a stale id is
// refused rather than reaching a newer object. Objects are shared: a caller
// that found one keeps it alive while it waits on it, even if it is deleted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"

template <typename T>
class ObjectTable {
  public:
    // Adds `object` under `name` (null or "" for none): its id (> 0), or
    // kKernExists when the name is taken, kKernNoMemory when ids ran out.
    int32_t Add(const char* name, std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> hold(mutex_);
        const bool named = name != nullptr && name[0] != '\0';
        if (named && byName_.count(name) != 0) return kKernExists;
        if (nextId_ == INT32_MAX) return kKernNoMemory;
        const int32_t id = nextId_++;
        byId_[id] = Entry{std::move(object), named ? name : ""};
        if (named) byName_[name] = id;
        return id;
    }

    // The object of `id`, or null.
    std::shared_ptr<T> Find(int32_t id) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto it = byId_.find(id);
        return it == byId_.end() ? nullptr : it->second.object;
    }

    // The id of the object named `name`, or kKernNotFound.
    int32_t Locate(const char* name) {
        if (name == nullptr || name[0] == '\0') return kKernNotFound;
        std::lock_guard<std::mutex> hold(mutex_);
        const auto it = byName_.find(name);
        return it == byName_.end() ? kKernNotFound : it->second;
    }

    // Takes the object of `id` out of the table (its name becomes free): the
    // object, or null when there is none.
    std::shared_ptr<T> Remove(int32_t id) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto it = byId_.find(id);
        if (it == byId_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second.object);
        if (!it->second.name.empty()) byName_.erase(it->second.name);
        byId_.erase(it);
        return object;
    }

  private:
    struct Entry {
        std::shared_ptr<T> object;
        std::string name;
    };
    std::mutex mutex_;
    std::map<int32_t, Entry> byId_;
    std::map<std::string, int32_t> byName_;
    int32_t nextId_ = 1;
};
