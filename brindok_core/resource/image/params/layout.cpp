#include "brindok_core/resource/image/params/layout.hpp"

#include "brindok_core/generated/vk_names.hpp"

namespace brindok_core::resource::image::params {

// One name per value, from the registry; for aliased values the one the
// library's restricted layouts use.
std::optional<std::string_view> image_layout_name(VkImageLayout layout) noexcept {
    return util::image_layout_name(layout);
}

}  // namespace brindok_core::resource::image::params
