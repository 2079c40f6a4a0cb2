// The entry of the Vulkan-Hpp benchmark, kept apart from vkhpp.hpp so that
// main.cpp does not compile vulkan_raii.hpp a second time.
#pragma once

namespace vkhpp {

// The whole run in the harness's frame; the status the program exits with.
// A failure is reported on standard error as "<step>: <result>".
int run();

}  // namespace vkhpp
