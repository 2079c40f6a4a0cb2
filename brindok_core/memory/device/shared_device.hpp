// `SharedDevice`: the owner of the logical device that allocations, mappings
// and allocators keep, named once for the memory::device tree, whose own
// namespace hides the name `device`.
#pragma once

#include "brindok_core/util/shared.hpp"

namespace brindok_core::device {
class Device;
}  // namespace brindok_core::device

namespace brindok_core::memory::device {

using SharedDevice = util::Shared<brindok_core::device::Device>;

}  // namespace brindok_core::memory::device
