// Child program for the layer's environment tests. It brings up an instance
// and a device through the loader, allocates memory three times and prints
// each result; with "wait" it creates a fence, prints "ready" and sleeps
// until it is killed.
#include "tests/layer/tests/session.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include <unistd.h>

int main(int argc, char** argv) {
    using gorlet::test::layer::Session;
    const bool wait = argc > 1 && std::string_view(argv[1]) == "wait";
    auto session = Session::create({.count_validation_errors = true});
    if (!session) {
        fmt::print(stderr, "{}\n", session.error());
        return 2;
    }
    const Session& s = **session;
    if (wait) {
        const VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
        VkFence fence = VK_NULL_HANDLE;
        (void)s.device_function<PFN_vkCreateFence>("vkCreateFence")(s.device(), &info, nullptr, &fence);
        fmt::print("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    const auto allocate = s.device_function<PFN_vkAllocateMemory>("vkAllocateMemory");
    const auto free = s.device_function<PFN_vkFreeMemory>("vkFreeMemory");
    const VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 4096, 0};
    for (int i = 0; i < 3; ++i) {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        const VkResult result = allocate(s.device(), &info, nullptr, &memory);
        fmt::print("vkAllocateMemory {}\n", static_cast<int>(result));
        if (memory != VK_NULL_HANDLE) free(s.device(), memory, nullptr);
    }
    fmt::print("validation errors {}\n", s.validation_errors());
    return 0;
}
