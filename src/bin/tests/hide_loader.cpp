// LD_PRELOAD shim for the tests: a machine without a Vulkan loader, made by
// failing every dlopen of the loader's name. Every other dlopen goes on to
// the real one. The system loader stays installed, so this is the only way
// to reach the program's "no loader" path without changing the machine.
// Vulkan-Hpp's loader tries the development name "libvulkan.so" first, so
// that name fails too.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* filename, int flags) {
    using Open = void* (*)(const char*, int);
    static Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    if (filename != nullptr &&
        (std::strcmp(filename, "libvulkan.so.1") == 0 || std::strcmp(filename, "libvulkan.so") == 0)) {
        return nullptr;
    }
    return next(filename, flags);
}
