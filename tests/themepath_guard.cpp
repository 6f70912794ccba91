// Preloaded into the launcher by the desktop tests: every icon-theme search
// path list GTK hands out is moved so that its closing null is the last word
// before an inaccessible page. Code that reads past the end of the list then
// faults at once instead of only when the heap happens to end there.
// Built without sanitizers: it runs before their runtime in the preload list.

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

using GFree = void (*)(void*);
using GetSearchPath = void (*)(void*, char***, int*);
using StrFreev = void (*)(char**);

// GTK and GLib come into the launcher with its desktop module (dlopen'd
// without RTLD_GLOBAL), so they are looked up by name, not with RTLD_NEXT.
void* Symbol(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

// The last list handed out and its mapping (GTK runs on one thread).
char** gGuarded = nullptr;
void* gArea = nullptr;
size_t gAreaBytes = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) void gtk_icon_theme_get_search_path(
    void* theme, char*** path, int* count) {
    const auto real = reinterpret_cast<GetSearchPath>(
        Symbol("libgtk-3.so.0", "gtk_icon_theme_get_search_path"));
    const auto gFree = reinterpret_cast<GFree>(Symbol("libglib-2.0.so.0", "g_free"));
    char** list = nullptr;
    int n = 0;
    real(theme, &list, &n);
    if (path == nullptr) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t words = static_cast<size_t>(n) + 1;
    const size_t bytes = (words * sizeof(char*) + page - 1) / page * page + page;
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        *path = list;
        if (count != nullptr) *count = n;
        return;
    }
    char* fence = static_cast<char*>(area) + bytes - page;
    mprotect(fence, page, PROT_NONE);
    char** moved = reinterpret_cast<char**>(fence) - words;
    std::memcpy(moved, list, words * sizeof(char*));
    gFree(list);  // the strings now belong to the moved list
    gGuarded = moved;
    gArea = area;
    gAreaBytes = bytes;
    *path = moved;
    if (count != nullptr) *count = n;
}

extern "C" __attribute__((visibility("default"))) void g_strfreev(char** list) {
    if (list != nullptr && list == gGuarded) {
        const auto gFree = reinterpret_cast<GFree>(Symbol("libglib-2.0.so.0", "g_free"));
        for (char** p = list; *p != nullptr; ++p) gFree(*p);
        munmap(gArea, gAreaBytes);
        gGuarded = nullptr;
        return;
    }
    reinterpret_cast<StrFreev>(Symbol("libglib-2.0.so.0", "g_strfreev"))(list);
}
