// Not a program: compiled once per NON_ZERO_CASE by the tests. Case 0 holds
// the accepted forms and must compile; every other case must be rejected by
// the compiler, because a zero (or out-of-range) literal cannot become a
// count, and a run-time value needs the checked conversion.
#include <cstdint>
#include <optional>

#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/resource/buffer/buffer_view.hpp"
#include "brindok_core/resource/image/params/params.hpp"
#include "brindok_core/util/non_zero.hpp"

namespace brindok_core::resource {

using namespace image::params;

[[maybe_unused]] void literal_cases(util::Shared<device::Device> device, util::Shared<buffer::Buffer> viewed,
                                    std::uint32_t run_time) {
#if NON_ZERO_CASE == 0
    (void)buffer::Buffer::create(device, 1, 0, queue::sharing_mode::SharingMode::one(0), buffer::BufferAllocatorParams{});
    (void)buffer::BufferView::create(viewed, VK_FORMAT_R8_UNORM, 0, util::non_zero::NonZeroU64(1));
    (void)ImageSize::new_2d(1, 1, 1, MipmapLevels::Custom(1));
    (void)ImageSizeInfo::Multisampled(1, 1, 1, VK_SAMPLE_COUNT_4_BIT);
    (void)ImageSize::new_1d(util::non_zero::NonZeroU32::from(run_time).value(), 1, MipmapLevels::One());
    (void)util::non_zero::NonZeroU32(0xffffffffu);
#elif NON_ZERO_CASE == 1
    (void)buffer::Buffer::create(device, 0, 0, queue::sharing_mode::SharingMode::one(0), buffer::BufferAllocatorParams{});
#elif NON_ZERO_CASE == 2
    (void)buffer::BufferView::create(viewed, VK_FORMAT_R8_UNORM, 0, util::non_zero::NonZeroU64(0));
#elif NON_ZERO_CASE == 3
    (void)ImageSize::new_2d(0, 1, 1, MipmapLevels::One());
#elif NON_ZERO_CASE == 4
    (void)ImageSize::new_2d(1, 1, 0, MipmapLevels::One());
#elif NON_ZERO_CASE == 5
    (void)MipmapLevels::Custom(0);
#elif NON_ZERO_CASE == 6
    (void)ImageSizeInfo::Multisampled(1, 1, 0, VK_SAMPLE_COUNT_4_BIT);
#elif NON_ZERO_CASE == 7
    (void)util::non_zero::NonZeroU32(-1);
#elif NON_ZERO_CASE == 8
    (void)util::non_zero::NonZeroU32(std::uint64_t{1} << 32);
#elif NON_ZERO_CASE == 9
    (void)ImageSize::new_1d(run_time, 1, MipmapLevels::One());
#endif
}

}  // namespace brindok_core::resource
