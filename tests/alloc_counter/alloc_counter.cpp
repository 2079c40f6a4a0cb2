// Preloaded library that counts the heap allocations a program's own code
// makes: calls of malloc, calloc, realloc, the aligned allocators and every
// operator new whose caller lies in the main executable's code (allocations
// made inside shared libraries are not the program's own).
//
// A plain build interposes the allocation functions. Under AddressSanitizer,
// whose runtime must own them, the counter installs the sanitizer's
// allocation hook instead and takes the caller from the allocation stack the
// sanitizer records (the runtime has to come first in LD_PRELOAD there).
//
// glfwPollEvents is interposed too: the window shell calls it once per frame
// loop iteration, so the counts taken at its first and last call bracket the
// loop after its first iteration.
//
// At exit the counts are written as one line
//   "allocations=<total> in_loop=<between first and last poll> polls=<n>"
// to the file named by GORLET_ALLOC_COUNT_FILE, or to standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define GORLET_ALLOC_COUNTER_HOOKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GORLET_ALLOC_COUNTER_HOOKED 1
#endif
#endif

#ifdef GORLET_ALLOC_COUNTER_HOOKED
#include <sanitizer/asan_interface.h>
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#else
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}
#endif

namespace {

// Executable segments of the main program, found once before main runs.
constexpr int MAX_RANGES = 8;
struct CodeRange {
    std::uintptr_t begin;
    std::uintptr_t end;
};
CodeRange code_ranges[MAX_RANGES];
int code_range_count = 0;

// Plain counters: the programs measured are single-threaded.
unsigned long long allocations = 0;
unsigned long long allocations_at_first_poll = 0;
unsigned long long allocations_at_last_poll = 0;
unsigned long long polls = 0;

int collect_main_program(dl_phdr_info* info, std::size_t, void*) {
    // The first object reported is the main program.
    for (int i = 0; i < info->dlpi_phnum && code_range_count < MAX_RANGES; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0) {
            const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
            code_ranges[code_range_count++] = {begin, begin + header.p_memsz};
        }
    }
    return 1;
}

inline void count_if_own(void* caller) {
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    for (int i = 0; i < code_range_count; ++i) {
        if (address >= code_ranges[i].begin && address < code_ranges[i].end) {
            ++allocations;
            return;
        }
    }
}

#ifdef GORLET_ALLOC_COUNTER_HOOKED
// Runs after the sanitizer has recorded the allocation: frame 0 of its stack
// is the allocation function itself, frame 1 the code that called it.
void count_allocation(const volatile void* pointer, std::size_t) {
    void* frames[2];
    int thread = 0;
    if (__asan_get_alloc_stack(const_cast<void*>(pointer), frames, 2, &thread) == 2) {
        count_if_own(frames[1]);
    }
}
void ignore_free(const volatile void*) {}
#endif

__attribute__((constructor)) void find_main_program() {
    dl_iterate_phdr(collect_main_program, nullptr);
#ifdef GORLET_ALLOC_COUNTER_HOOKED
    __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_free);
#endif
}

__attribute__((destructor)) void report() {
    const unsigned long long in_loop = polls == 0 ? 0 : allocations_at_last_poll - allocations_at_first_poll;
    char line[160];
    const int length = std::snprintf(line, sizeof line, "allocations=%llu in_loop=%llu polls=%llu\n",
                                     allocations, in_loop, polls);
    int fd = STDERR_FILENO;
    const char* path = std::getenv("GORLET_ALLOC_COUNT_FILE");
    if (path != nullptr) {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd >= 0 && length > 0) {
        [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
    }
    if (path != nullptr && fd >= 0) {
        close(fd);
    }
}

#ifndef GORLET_ALLOC_COUNTER_HOOKED
void* checked_new(std::size_t size, std::size_t alignment) {
    if (size == 0) {
        size = 1;
    }
    void* pointer = alignment <= alignof(std::max_align_t) ? __libc_malloc(size)
                                                           : __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}
#endif

}  // namespace

#define CALLER __builtin_return_address(0)

extern "C" {

#ifndef GORLET_ALLOC_COUNTER_HOOKED

void* malloc(std::size_t size) {
    count_if_own(CALLER);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    count_if_own(CALLER);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    count_if_own(CALLER);
    return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count_if_own(CALLER);
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    count_if_own(CALLER);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    count_if_own(CALLER);
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *result = pointer;
    return 0;
}
#endif

// One frame loop iteration of the window shell ends here.
void glfwPollEvents() {
    using Poll = void (*)();
    static Poll next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "glfwPollEvents"));
    if (polls == 0) {
        allocations_at_first_poll = allocations;
    }
    allocations_at_last_poll = allocations;
    ++polls;
    next();
}

}  // extern "C"

#ifndef GORLET_ALLOC_COUNTER_HOOKED
void* operator new(std::size_t size) {
    count_if_own(CALLER);
    return checked_new(size, 0);
}
void* operator new[](std::size_t size) {
    count_if_own(CALLER);
    return checked_new(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    count_if_own(CALLER);
    return checked_new(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    count_if_own(CALLER);
    return checked_new(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    count_if_own(CALLER);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    count_if_own(CALLER);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    count_if_own(CALLER);
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    count_if_own(CALLER);
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

// Deletes pair with the news above; all memory comes from glibc's heap.
void operator delete(void* pointer) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { __libc_free(pointer); }
#endif
