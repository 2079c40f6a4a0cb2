// skarv: the baseline benchmark, the scene drawn through raw Vulkan calls on
// plain handles, in the harness's frame.
#include "gorlet_benches/src/lib.hpp"
#include "src/bin/skarv/skarv.hpp"

int main() {
    return gorlet_benches::run_benchmark<skarv::Skarv>("Gorlet - skarv");
}
