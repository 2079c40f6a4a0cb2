// The names of VkResult codes, for the programs that use no wrapper object:
// their stops end in the failed call's result ("Could not present:
// ERROR_OUT_OF_DATE_KHR"), as the wrapper's do. The table is generated from
// the Vulkan registry (gorlet_benches/codegen/generate_vk_result.py).
#pragma once

#include <string>

#include <vulkan/vulkan.h>

namespace gorlet_benches::vk_result {

// The code's name without "VK_" ("ERROR_OUT_OF_DATE_KHR"), or its signed
// number for a value the headers do not name.
[[nodiscard]] std::string name(VkResult result);

}  // namespace gorlet_benches::vk_result
