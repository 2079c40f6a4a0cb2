// Preloaded shim for leak checks: opens each library named in
// GORLET_KEEP_LOADED (a ':'-separated list) once more, never to be unloaded.
// The loader unloads a layer with its instance, and a leak report at exit
// cannot name the module of code that is gone, nor match a suppression by it.
// Opened local, so nothing of the library's interposes on the program.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void keep_loaded() {
    const char* list = std::getenv("GORLET_KEEP_LOADED");
    if (list == nullptr) return;
    const std::string names(list);
    std::size_t begin = 0;
    while (begin <= names.size()) {
        const std::size_t end = std::min(names.find(':', begin), names.size());
        if (end > begin) {
            (void)::dlopen(names.substr(begin, end - begin).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        }
        begin = end + 1;
    }
}

}  // namespace
