// skarv: the benchmark frame with no device work yet. Every phase is empty, so
// a run measures the harness itself: the marks, the pacing and the window.
#include <vulkan/vulkan.h>

#include "gorlet_benches/src/lib.hpp"

namespace {

struct NoVulkan {
    static NoVulkan bring_up(const platform::window::Window&) { return {}; }
    void upload() {}
    [[nodiscard]] VkExtent2D extent() const { return {gorlet_benches::WINDOW_WIDTH, gorlet_benches::WINDOW_HEIGHT}; }
    void acquire() {}
    void write_uniform(const gorlet_benches::data::UniformData&) {}
    void record(float) {}
    void submit() {}
    void present() {}
    void wait() {}
    void clean_up() {}
};

}  // namespace

int main() {
    gorlet_benches::run_benchmark<NoVulkan>("Gorlet - skarv");
    return 0;
}
