#include "platform/host/environ.h"

#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

extern char** environ;

namespace {

struct EnvTable {
    std::mutex mutex;
    // Every array and string this module ever published. Kept for the life
    // of the program: readers without the lock may still walk them.
    std::deque<std::unique_ptr<char*[]>> arrays;
    std::deque<std::unique_ptr<char[]>> strings;
};

EnvTable& Table() {
    static auto* table = new EnvTable;  // never destroyed: readers may outlive main
    return *table;
}

bool NameOk(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '=') == nullptr;
}

// True when `entry` ("NAME=value") belongs to `name`.
bool Names(const char* entry, const char* name, size_t nameLen) {
    return std::strncmp(entry, name, nameLen) == 0 && entry[nameLen] == '=';
}

// Publishes the current environment without `name` and, when `value` is
// given, with "name=value" at the end. The caller holds the lock.
void Publish(EnvTable& t, const char* name, const char* value) {
    const size_t nameLen = std::strlen(name);
    size_t count = 0;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        ++count;
    auto array = std::make_unique<char*[]>(count + 2);
    size_t n = 0;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!Names(*e, name, nameLen)) array[n++] = *e;
    }
    if (value != nullptr) {
        const size_t valueLen = std::strlen(value);
        auto entry = std::make_unique<char[]>(nameLen + valueLen + 2);
        std::memcpy(entry.get(), name, nameLen);
        entry[nameLen] = '=';
        std::memcpy(entry.get() + nameLen + 1, value, valueLen + 1);
        array[n++] = entry.get();
        t.strings.push_back(std::move(entry));
    }
    array[n] = nullptr;
    environ = array.get();
    t.arrays.push_back(std::move(array));
}

}  // namespace

std::optional<std::string> HostGetEnv(const char* name) {
    if (!NameOk(name)) return std::nullopt;
    EnvTable& t = Table();
    std::lock_guard<std::mutex> hold(t.mutex);
    const size_t nameLen = std::strlen(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (Names(*e, name, nameLen)) return std::string(*e + nameLen + 1);
    }
    return std::nullopt;
}

int32_t HostSetEnv(const char* name, const char* value) {
    if (!NameOk(name) || value == nullptr) return -1;
    EnvTable& t = Table();
    std::lock_guard<std::mutex> hold(t.mutex);
    Publish(t, name, value);
    return 0;
}

int32_t HostUnsetEnv(const char* name) {
    if (!NameOk(name)) return -1;
    EnvTable& t = Table();
    std::lock_guard<std::mutex> hold(t.mutex);
    Publish(t, name, nullptr);
    return 0;
}

int32_t HostUseHostTimeZone() {
    EnvTable& t = Table();
    std::lock_guard<std::mutex> hold(t.mutex);
    Publish(t, "TZ", nullptr);
    tzset();
    return 0;
}

std::vector<std::string> HostEnvCopy() {
    EnvTable& t = Table();
    std::lock_guard<std::mutex> hold(t.mutex);
    std::vector<std::string> copy;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        copy.emplace_back(*e);
    return copy;
}
