// Descriptor set layout bindings, restricted descriptor types and update
// records on their own, then layouts, pools and sets on lavapipe behind the
// test layer: the scene's descriptors, allocation limits, ownership and
// injected failures.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/descriptor/layout/layout.hpp"
#include "brindok_core/descriptor/pool/pool.hpp"
#include "brindok_core/descriptor/set/set.hpp"
#include "brindok_core/descriptor/set/update.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/descriptor/sampler/sampler.hpp"
#include "brindok_core/tests/heap_counter.hpp"
#include "brindok_core/tests/scene_fixture.hpp"
#include "gorlet_benches/src/settings.hpp"

namespace brindok_core::test {
namespace {

using namespace descriptor;
using namespace descriptor::error;
using namespace descriptor::pool;
using namespace descriptor::set;
using namespace descriptor::set::update;
using descriptor::layout::params::DescriptorSetLayoutBinding;
using descriptor::layout::params::DescriptorSetLayoutBindingGenericType;
using gorlet::test::layer::count_calls;
using gorlet::test::layer::handle_value;
namespace settings = gorlet_benches::settings;

// ---------------------------------------------------------------- bindings

TEST(DescriptorBindings, VariantsProduceTheirVulkanBindings) {
    // Made-up handles are enough here, because the bindings are only converted and compared and no
    // Vulkan call sees them.
    const std::vector<VkSampler> samplers{reinterpret_cast<VkSampler>(0x11),
                                          reinterpret_cast<VkSampler>(0x22)};
    using B = DescriptorSetLayoutBinding;
    // The position in this list is the binding number passed to to_vk, and the expected rows below
    // follow the same order. A new variant needs a row at the same index in both.
    const std::vector<B> bindings{
        B::Reserved{},
        B::Generic{DescriptorSetLayoutBindingGenericType::UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT},
        B::InlineUniformBlock{4, VK_SHADER_STAGE_FRAGMENT_BIT},
        B::InputAttachment{2},
        B::ImmutableSamplers{true, VK_SHADER_STAGE_ALL_GRAPHICS, samplers},
        B::ImmutableSamplers{false, VK_SHADER_STAGE_COMPUTE_BIT, {samplers[0]}},
        B::Samplers{false, 3, VK_SHADER_STAGE_VERTEX_BIT},
        B::Samplers{true, 5, VK_SHADER_STAGE_FRAGMENT_BIT},
        B::Custom{VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 7, VK_SHADER_STAGE_ALL},
    };
    // The flag only says whether a sampler pointer is set; where it points is checked after the
    // loop.
    struct Expected {
        VkDescriptorType type;
        std::uint32_t count;
        VkShaderStageFlags stages;
        bool immutable_samplers;
    };
    // Some counts are derived. The inline block of 4 four-byte words becomes 16, because Vulkan
    // counts such a block in bytes. Immutable samplers take the length of their list, 2 and then
    // 1. The input attachment names no stage and gets 16, the fragment bit, the one stage Vulkan
    // allows it. A reserved slot has count 0, which leaves its binding number unused.
    const Expected expected[] = {
        {static_cast<VkDescriptorType>(0), 0, 0, false},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, false},
        {VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 16, VK_SHADER_STAGE_FRAGMENT_BIT, false},
        {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 2, 16, false},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_ALL_GRAPHICS, true},
        {VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, true},
        {VK_DESCRIPTOR_TYPE_SAMPLER, 3, VK_SHADER_STAGE_VERTEX_BIT, false},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 5, VK_SHADER_STAGE_FRAGMENT_BIT, false},
        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 7, VK_SHADER_STAGE_ALL, false},
    };
    // Fatal, since the loop indexes both lists with one counter and would read past the shorter
    // one.
    ASSERT_EQ(bindings.size(), std::size(expected));
    for (std::uint32_t i = 0; i < bindings.size(); ++i) {
        SCOPED_TRACE(fmt::format("{:?}", bindings[i]));
        const VkDescriptorSetLayoutBinding raw = bindings[i].to_vk(i);
        EXPECT_EQ(raw.binding, i);
        EXPECT_EQ(raw.descriptorType, expected[i].type);
        EXPECT_EQ(raw.descriptorCount, expected[i].count);
        EXPECT_EQ(raw.stageFlags, expected[i].stages);
        EXPECT_EQ(raw.pImmutableSamplers != nullptr, expected[i].immutable_samplers);
    }
    // The raw binding points into the variant's own sampler list, so the variant must outlive the
    // Vulkan struct made from it. The comparison uses the stored list because the variant copied
    // `samplers`, whose data lies elsewhere.
    const auto& immutable = std::get<B::ImmutableSamplers>(bindings[4].inner());
    EXPECT_EQ(bindings[4].to_vk(4).pImmutableSamplers, immutable.samplers.data());
    EXPECT_EQ(bindings[4].to_vk(4).pImmutableSamplers[1], samplers[1]);
}

// The texts are compared whole, so a renamed field or a changed order shows up here. Stage flags
// are printed as plain numbers: the vertex bit appears as 1.
TEST(DescriptorBindings, DebugRenderings) {
    using B = DescriptorSetLayoutBinding;
    // The variant is wrapped in B because the text under test is the binding's, with its outer
    // type name.
    EXPECT_EQ(fmt::format("{:?}", B(B::Reserved{})), "DescriptorSetLayoutBinding(Reserved)");
    EXPECT_EQ(fmt::format("{:?}", B(B::Generic{DescriptorSetLayoutBindingGenericType::UNIFORM_BUFFER, 1,
                                               VK_SHADER_STAGE_VERTEX_BIT})),
              "DescriptorSetLayoutBinding(Generic { descriptor_type: UNIFORM_BUFFER, count: 1, "
              "stage_flags: 1 })");
    EXPECT_EQ(fmt::format("{:?}", B(B::ImmutableSamplers{true, 16, {reinterpret_cast<VkSampler>(0x2a)}})),
              "DescriptorSetLayoutBinding(ImmutableSamplers { combined: true, stage_flags: 16, "
              "samplers: [<SAMPLER 0x2a>] })");
    // A pool size prints its type as the Vulkan number, 6 for a uniform buffer, whereas the
    // generic binding above prints the name.
    EXPECT_EQ(fmt::format("{:?}", DescriptorPoolSize{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}),
              "DescriptorPoolSize { descriptor_type: 6, count: 1 }");
}

// Every restricted type admits exactly its members; the rejection names
// the Vulkan type, or its number when the headers have no name for it.
TEST(DescriptorTypes, RestrictedTypesRejectTheOthers) {
    // The first eleven have the values 0 to 10, which the lists below use. The inline block's
    // value lies far outside that range and is in none of the lists, so each restricted type has
    // to reject it.
    constexpr std::array all_types{
        VK_DESCRIPTOR_TYPE_SAMPLER,           VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,     VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
        VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
        VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT,  VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT,
    };
    // Tries one conversion on the whole list. With {4, 5}, type 4 must convert and give 4 back
    // when cast to Vulkan again, while type 6 must give an error. A failed ASSERT leaves only this
    // lambda, so the later calls still run.
    const auto admitted = [&](auto from, std::initializer_list<int> values, std::string_view type_name) {
        for (const VkDescriptorType type : all_types) {
            SCOPED_TRACE(fmt::format("{} from {}", type_name, static_cast<int>(type)));
            const auto converted = from(type);
            const bool member = std::find(values.begin(), values.end(), static_cast<int>(type)) != values.end();
            // Fatal, because the next lines read either the value or the error, and reading the
            // one that is absent is undefined.
            ASSERT_EQ(converted.has_value(), member);
            if (member) {
                EXPECT_EQ(static_cast<VkDescriptorType>(*converted), type);
            } else {
                // Only the start and the end are checked here, as the name in the middle differs
                // per type; three full messages are compared further down.
                EXPECT_TRUE(converted.error().starts_with("Cannot convert from vk::DescriptorType::"));
                EXPECT_TRUE(converted.error().ends_with(fmt::format(" to {}", type_name)));
            }
        }
    };
    // The generic type leaves out samplers (0 and 1), input attachments (10) and inline blocks,
    // which have binding variants of their own.
    admitted(DescriptorSetLayoutBindingGenericType::from, {2, 3, 4, 5, 6, 7, 8, 9},
             "DescriptorSetLayoutBindingGenericType");
    // 10 is the input attachment, which is written through image info like the sampler and image
    // types.
    admitted(DescriptorTypeImage::from, {0, 1, 2, 3, 10}, "DescriptorTypeImage");
    admitted(DescriptorTypeBuffer::from, {6, 7, 8, 9}, "DescriptorTypeBuffer");
    admitted(DescriptorTypeTexelBuffer::from, {4, 5}, "DescriptorTypeTexelBuffer");

    EXPECT_EQ(DescriptorSetLayoutBindingGenericType::from(VK_DESCRIPTOR_TYPE_SAMPLER).error(),
              "Cannot convert from vk::DescriptorType::SAMPLER to DescriptorSetLayoutBindingGenericType");
    // The constant is spelled with _EXT but is an alias of the core enumerator, so the message
    // shows the name without the suffix.
    EXPECT_EQ(DescriptorTypeBuffer::from(VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT).error(),
              "Cannot convert from vk::DescriptorType::INLINE_UNIFORM_BLOCK to DescriptorTypeBuffer");
    // No enumerator has the value 77, so the message falls back to the number.
    EXPECT_EQ(DescriptorTypeImage::from(static_cast<VkDescriptorType>(77)).error(),
              "Cannot convert from vk::DescriptorType::77 to DescriptorTypeImage");
    // The plain and the debug format both give the bare enumerator name.
    EXPECT_EQ(fmt::format("{} {:?}", DescriptorTypeTexelBuffer(DescriptorTypeTexelBuffer::STORAGE_TEXEL_BUFFER),
                          DescriptorTypeImage(DescriptorTypeImage::INPUT_ATTACHMENT)),
              "STORAGE_TEXEL_BUFFER INPUT_ATTACHMENT");
}

// ---------------------------------------------------------------- update records

TEST(DescriptorUpdates, WritesTakeTypeCountAndPointersFromTheirData) {
    // The handles in this test are made up as well; the records are only inspected and are not
    // passed to Vulkan.
    const auto set = reinterpret_cast<VkDescriptorSet>(0x5e7);
    // Three entries, together with binding 2 and array element 1 below, give each number in the
    // write a different value, so that swapped fields cannot pass unnoticed.
    const std::array buffers{
        DescriptorBufferInfo::from_raw({reinterpret_cast<VkBuffer>(0xb1), 0, 128}),
        DescriptorBufferInfo::from_raw({reinterpret_cast<VkBuffer>(0xb2), 256, VK_WHOLE_SIZE}),
        DescriptorBufferInfo::from_raw({reinterpret_cast<VkBuffer>(0xb3), 0, 16}),
    };
    // raw() is called on a temporary write, and auto copies the Vulkan struct out of it. The copy
    // still points into `buffers`, which has to stay alive as long as the struct is used.
    const auto buffer_write = DescriptorSetWrite::create(
        set, 2, 1, DescriptorSetWriteData::Buffer{DescriptorTypeBuffer::STORAGE_BUFFER, buffers}).raw();
    EXPECT_EQ(buffer_write.sType, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    EXPECT_EQ(buffer_write.pNext, nullptr);
    EXPECT_EQ(buffer_write.dstSet, set);
    EXPECT_EQ(buffer_write.dstBinding, 2u);
    EXPECT_EQ(buffer_write.dstArrayElement, 1u);
    EXPECT_EQ(buffer_write.descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(buffer_write.descriptorCount, 3u);
    // The write points at the wrapper array itself, without a converted copy. That works only
    // while DescriptorBufferInfo has the same layout as VkDescriptorBufferInfo, so the wrapper
    // cannot gain further members.
    EXPECT_EQ(static_cast<const void*>(buffer_write.pBufferInfo), buffers.data());
    // Only the pointer that belongs to the descriptor type is set; the other two stay null.
    EXPECT_EQ(buffer_write.pImageInfo, nullptr);
    EXPECT_EQ(buffer_write.pTexelBufferView, nullptr);

    // A sampled image carries no sampler, so that handle may be null.
    const std::array images{DescriptorImageInfo::from_raw(
        {VK_NULL_HANDLE, reinterpret_cast<VkImageView>(0x1e), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL})};
    const auto image_write = DescriptorSetWrite::create(
        set, 0, 0, DescriptorSetWriteData::Image{DescriptorTypeImage::SAMPLED_IMAGE, images}).raw();
    EXPECT_EQ(image_write.descriptorType, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    EXPECT_EQ(image_write.descriptorCount, 1u);
    EXPECT_EQ(static_cast<const void*>(image_write.pImageInfo), images.data());
    EXPECT_EQ(image_write.pBufferInfo, nullptr);

    // Texel buffer views are passed as raw handles without a wrapper, which is why the pointer
    // check below needs no cast.
    const std::array views{reinterpret_cast<VkBufferView>(0x71), reinterpret_cast<VkBufferView>(0x72)};
    const auto texel_write = DescriptorSetWrite::create(
        set, 1, 0, DescriptorSetWriteData::TexelBuffer{DescriptorTypeTexelBuffer::UNIFORM_TEXEL_BUFFER, views})
                                 .raw();
    EXPECT_EQ(texel_write.descriptorType, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER);
    EXPECT_EQ(texel_write.descriptorCount, 2u);
    EXPECT_EQ(texel_write.pTexelBufferView, views.data());

    // The source comes first, then the destination, then the count. The values 1 to 5 are all
    // different, so an exchanged pair of arguments would fail one of the checks.
    const auto copy = DescriptorSetCopy::create(set, 1, 2, reinterpret_cast<VkDescriptorSet>(0xd5), 3, 4, 5).raw();
    EXPECT_EQ(copy.sType, VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET);
    EXPECT_EQ(copy.srcSet, set);
    EXPECT_EQ(copy.srcBinding, 1u);
    EXPECT_EQ(copy.srcArrayElement, 2u);
    EXPECT_EQ(copy.dstSet, reinterpret_cast<VkDescriptorSet>(0xd5));
    EXPECT_EQ(copy.dstBinding, 3u);
    EXPECT_EQ(copy.dstArrayElement, 4u);
    EXPECT_EQ(copy.descriptorCount, 5u);

    EXPECT_EQ(fmt::format("{:?}", buffers[0]),
              "DescriptorBufferInfo { raw: VkDescriptorBufferInfo { buffer: <BUFFER 0xb1>, offset: 0, "
              "range: 128 } }");
}

// An inline block write counts bytes and starts its chain with the info;
// what was chained to the info before stays behind it.
TEST(DescriptorUpdates, InlineUniformBlockWriteLinksItsInfo) {
    // Four 32-bit values make the 16 bytes expected as dataSize. as_bytes gives a view of the
    // array, so pData must be the array's own address.
    const std::array<std::uint32_t, 4> data{1, 2, 3, 4};
    auto info = DescriptorInlineUniformBlockInfo::create(std::as_bytes(std::span(data)));
    EXPECT_EQ(info.raw().sType, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK_EXT);
    EXPECT_EQ(info.raw().dataSize, 16u);
    EXPECT_EQ(info.raw().pData, data.data());

    // Stands for a structure that was chained earlier. Its type does not matter, since only its
    // address and its own link are looked at.
    VkBaseOutStructure tail{.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO, .pNext = nullptr};
    info.raw().pNext = &tail;
    const auto set = reinterpret_cast<VkDescriptorSet>(0x5e7);
    // The write keeps the address of `info`, so `info` must neither move nor go away before the
    // write has been used.
    const auto write = DescriptorSetWrite::create(set, 3, 4, DescriptorSetWriteData::InlineUniformBlock(info)).raw();
    EXPECT_EQ(write.descriptorType, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT);
    // For this type descriptorCount is a number of bytes, not of descriptors: 16 for the four
    // words.
    EXPECT_EQ(write.descriptorCount, 16u);
    // The chain now runs from the write to the info, then to the tail, then to null. Had the link
    // to the tail been overwritten, the check on the info's pNext would fail.
    EXPECT_EQ(write.pNext, &info.raw());
    EXPECT_EQ(info.raw().pNext, &tail);
    EXPECT_EQ(tail.pNext, nullptr);
    EXPECT_EQ(write.dstSet, set);
    EXPECT_EQ(write.dstBinding, 3u);
    EXPECT_EQ(write.dstArrayElement, 4u);
    EXPECT_EQ(write.pBufferInfo, nullptr);
}

// ---------------------------------------------------------------- on the device

class DescriptorTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so each one has its own device and a reference
    // count that other tests do not disturb.
    const util::Shared<device::Device>& device() const { return data_.device; }
    const queue::Queue& queue() const { return *data_.queues.front(); }

    // Makes a buffer with the scene's size, usage and memory properties from the fixture's
    // allocator. Failure is thrown, because the ASSERT macros work only in functions that return
    // void.
    util::Shared<resource::buffer::Buffer> make_uniform_buffer() {
        using resource::buffer::Buffer;
        using resource::buffer::BufferAllocatorParams;
        auto buffer = Buffer::create(
            device(), util::non_zero::NonZeroU64(settings::UNIFORM_BUFFER.size), settings::UNIFORM_BUFFER.usage,
            queue::sharing_mode::SharingMode(queue()),
            BufferAllocatorParams<memory::device::NaiveDeviceMemoryAllocator>::Some(
                allocator_, settings::UNIFORM_BUFFER.memory_properties));
        if (!buffer) throw std::runtime_error(fmt::format("no buffer: {:?}", buffer.error()));
        return std::move(*buffer);
    }

    // Allocates one set and moves it out of the result, so the caller holds the only reference to
    // it. Tests that expect a failure call DescriptorSet::create themselves.
    util::Shared<DescriptorSet> make_set(const util::Shared<DescriptorPool>& pool,
                                         const util::Shared<layout::DescriptorSetLayout>& layout) {
        auto set = DescriptorSet::create(pool, layout);
        if (!set) throw std::runtime_error(fmt::format("no set: {:?}", set.error()));
        return std::move(*set);
    }

    // The order of these two members matters: the allocator is made from data_.device, so data_
    // has to be initialised first. Destruction runs the other way round, and the allocator goes
    // before the device data.
    device::DeviceData data_ = make_scene_device();
    memory::device::NaiveDeviceMemoryAllocator allocator_ =
        memory::device::NaiveDeviceMemoryAllocator::create(data_.device);
};

// The scene's descriptors: one uniform binding, a one-set pool, one set
// written with the uniform buffer.
TEST_F(DescriptorTest, SceneDescriptorsAreBuiltAndWritten) {
    // Making the fixture's device has already filled the record, so it is emptied to leave only
    // the calls of the descriptor objects.
    clear_record();
    const auto layout = make_scene_set_layout(device());
    const auto pool = make_scene_pool(device());
    const auto set = make_set(pool, layout);
    const auto calls = recorded_calls();
    const auto allocated = recorded_calls_of("vkAllocateDescriptorSets");
    ASSERT_EQ(allocated.size(), 1u);
    // handle_value turns a handle into the number the record holds, so the object and the recorded
    // call can be compared.
    EXPECT_EQ(allocated[0].handle("pAllocateInfo.descriptorPool"), handle_value(pool->vutex().peek()));
    EXPECT_EQ(allocated[0].handles("pAllocateInfo.pSetLayouts"), std::vector{handle_value(layout->handle())});
    EXPECT_EQ(allocated[0].created(), handle_value(set->vutex().peek()));
    EXPECT_TRUE(util::Shared<DescriptorPool>::ptr_eq(set->pool(), pool));
    // One reference is the test's own and one is held by the set. This is what keeps the layout
    // and the pool alive while a set exists.
    EXPECT_EQ(layout.use_count(), 2u);
    EXPECT_EQ(pool.use_count(), 2u);

    const auto uniform = make_uniform_buffer();
    const std::array infos{DescriptorBufferInfo::create(*uniform, settings::UNIFORM_WRITE_OFFSET,
                                                        settings::UNIFORM_WRITE_RANGE)};
    clear_record();
    {
        // The writes carry the raw set handle, so the lock is held until update has returned. The
        // enclosing block then releases it, and the state check at the end expects 0, meaning
        // unlocked.
        const auto locked = set->lock_handle();
        const std::array writes{DescriptorSetWrite::create(
            *locked, settings::UNIFORM_BINDING.binding, settings::UNIFORM_WRITE_ARRAY_ELEMENT,
            DescriptorSetWriteData::Buffer{DescriptorTypeBuffer::UNIFORM_BUFFER, infos})};
        set->update(writes, {});
    }
    const auto updates = recorded_calls_of("vkUpdateDescriptorSets");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].handle("device"), handle_value(device()->handle()));
    EXPECT_EQ(updates[0].handle("pDescriptorWrites[0].dstSet"), handle_value(set->vutex().peek()));
    // Recorded arguments are text, hence the comparison with "1" and not with a number.
    EXPECT_EQ(updates[0].argument("descriptorWriteCount"), "1");
    EXPECT_EQ(updates[0].argument("descriptorCopyCount"), "0");
    EXPECT_EQ(set->vutex().state(), 0);
}

// The wrapper benchmark writes and binds the set every frame: locking it,
// building a write and updating take no heap allocation.
TEST_F(DescriptorTest, PerFrameUpdateDoesNotAllocate) {
    const auto layout = make_scene_set_layout(device());
    const auto pool = make_scene_pool(device());
    const auto set = make_set(pool, layout);
    const auto uniform = make_uniform_buffer();
    // Read after the setup, which may allocate, so that only the loop is measured.
    const std::size_t before = heap_allocations();
    for (int frame = 0; frame < 10; ++frame) {
        const auto locked = set->lock_handle();
        // Infos and writes are arrays on the stack, and the write only points at them. Holding
        // them in a vector would add a heap allocation per frame.
        const std::array infos{DescriptorBufferInfo::create(*uniform, 0, 128)};
        const std::array writes{DescriptorSetWrite::create(
            *locked, 0, 0, DescriptorSetWriteData::Buffer{DescriptorTypeBuffer::UNIFORM_BUFFER, infos})};
        set->update(writes, {});
    }
    // The counts must be equal, so even a buffer that grows once in the first frame and is reused
    // in the other nine fails the test.
    EXPECT_EQ(heap_allocations(), before);
}

// lavapipe (Mesa 22.3) does not enforce a pool's set limit: its second
// allocation succeeds. The answer a conformant driver gives is injected in
// its place, so that the pool's side is seen: the error comes back, the
// lock is free and the pool keeps serving.
TEST_F(DescriptorTest, SecondSetFromAOneSetPoolFailsAndLeavesThePoolUsable) {
    const auto layout = make_scene_set_layout(device());
    const auto pool = make_scene_pool(device());
    // Uses up the pool's one set and stays alive through the loop, so its references are part of
    // the counts checked there.
    const auto first = make_set(pool, layout);
    for (const DescriptorSetError answer : {DescriptorSetError::ERROR_OUT_OF_POOL_MEMORY,
                                            DescriptorSetError::ERROR_FRAGMENTATION_EXT}) {
        clear_record();
        // The number after @ counts calls from the moment the injection is set. The allocation of
        // `first` is therefore not counted, and @1 hits the create call on the next line. name()
        // has no VK_ prefix, so it is added here.
        inject(fmt::format("vkAllocateDescriptorSets@1=VK_{}", answer.name()));
        const auto second = DescriptorSet::create(pool, layout);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), answer);
        const auto calls = recorded_calls_of("vkAllocateDescriptorSets");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].handle("pAllocateInfo.descriptorPool"), handle_value(pool->vutex().peek()));
        // The pool is locked for the allocation; a lock left behind on the error path would make
        // the next allocation stop the process.
        EXPECT_EQ(pool->vutex().state(), 0);
        // The failed call's references are gone again.
        EXPECT_EQ(layout.use_count(), 2u);
        // Two again: the test's reference and the one held by `first`.
        EXPECT_EQ(pool.use_count(), 2u);
    }

    // After a reset the pool hands out its one set again.
    clear_record();
    // Resetting a Vulkan pool gives back the sets allocated from it. `first` still exists as an
    // object, but its handle must not be written or bound after this.
    pool->reset();
    const auto resets = recorded_calls_of("vkResetDescriptorPool");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].handle("descriptorPool"), handle_value(pool->vutex().peek()));
    // The injection was meant for one call and is used up, so this allocation gets the driver's
    // own answer.
    EXPECT_TRUE(DescriptorSet::create(pool, layout).has_value());
    EXPECT_EQ(pool->vutex().state(), 0);
}

// Goes through the ways to get sets from one pool: several owning sets at once, an array of raw
// handles, a single raw handle, and a raw handle wrapped afterwards. The reference counts show
// which of them keep the pool alive.
TEST_F(DescriptorTest, AllocationsOfManyAndFixedCounts) {
    const auto layout = make_scene_set_layout(device());
    const std::array sizes{DescriptorPoolSize{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8}};
    // Eight sets leave room for the 3 + 2 + 1 = 6 allocated below. The flags are 0, so Vulkan does
    // not allow sets of this pool to be freed one by one.
    auto made = DescriptorPool::create(device(), 0, 8, sizes, std::nullopt);
    ASSERT_TRUE(made.has_value()) << fmt::format("{:?}", made.error());
    // Moved and not copied: a copy would leave a second reference in `made` and raise each count
    // below by one.
    const auto pool = std::move(*made);

    clear_record();
    auto sets = DescriptorSet::new_multiple(pool, {layout, layout, layout});
    ASSERT_TRUE(sets.has_value()) << fmt::format("{:?}", sets.error());
    ASSERT_EQ(sets->size(), 3u);
    const auto allocations = recorded_calls_of("vkAllocateDescriptorSets");
    // Three sets, but a single Vulkan call that asks for all of them.
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].argument("pAllocateInfo.descriptorSetCount"), "3");
    const auto created = allocations[0].created_all();
    ASSERT_EQ(created.size(), 3u);
    // The handles must come back in the order of the layouts, so that each set is paired with the
    // layout it was made from.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handle_value((*sets)[i]->vutex().peek()), created[i]);
        EXPECT_TRUE(util::Shared<layout::DescriptorSetLayout>::ptr_eq((*sets)[i]->layout(), layout));
    }
    // The test's reference plus one for each of the three sets.
    EXPECT_EQ(pool.use_count(), 4u);
    EXPECT_TRUE(*(*sets)[0] == *(*sets)[0]);
    EXPECT_FALSE(*(*sets)[0] == *(*sets)[1]);

    // An array of layouts gives an array of raw handles of the same length. Raw handles hold no
    // reference, so the pool's count stays at 4.
    const auto fixed = pool->allocate_descriptor_sets(std::array{layout, layout});
    ASSERT_TRUE(fixed.has_value());
    EXPECT_NE((*fixed)[0], (*fixed)[1]);
    EXPECT_NE((*fixed)[0], VK_NULL_HANDLE);
    const auto raw = pool->allocate_descriptor_set(*layout);
    ASSERT_TRUE(raw.has_value());

    // A raw set wrapped by the caller holds the pool and the layout too;
    // neither kind of set frees anything when it goes.
    clear_record();
    {
        const auto wrapped = DescriptorSet::from_existing(pool, layout, *raw);
        EXPECT_EQ(wrapped.vutex().peek(), *raw);
        // The four from before plus the wrapped set. The three raw handles still add nothing.
        EXPECT_EQ(pool.use_count(), 5u);
        // Drops three references here, and the end of the block drops the wrapped set's, which
        // leaves the test's own: 5 - 3 - 1 = 1.
        sets->clear();
    }
    EXPECT_EQ(pool.use_count(), 1u);
    EXPECT_EQ(count_calls(recorded_calls(), {"vkFreeDescriptorSets"}), 0u);
    // Vulkan does not allow asking for no sets, so nothing is asked.
    clear_record();
    // An empty request is a success with an empty list, not an error.
    const auto none = pool->allocate_descriptor_sets(std::span<const util::Shared<layout::DescriptorSetLayout>>{});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(count_calls(recorded_calls(), {"vkAllocateDescriptorSets"}), 0u);
}

// A pool made for inline uniform blocks serves a layout with one, and the
// block's bytes go in with an inline write.
TEST_F(DescriptorTest, InlineUniformBlockPoolAndWrite) {
    using B = DescriptorSetLayoutBinding;
    // The binding is sized in four-byte words, so 4 stands for a block of 16 bytes.
    const std::array bindings{B(B::InlineUniformBlock{4, VK_SHADER_STAGE_FRAGMENT_BIT})};
    auto layout = layout::DescriptorSetLayout::create(device(), 0, bindings);
    ASSERT_TRUE(layout.has_value()) << fmt::format("{:?}", layout.error());
    // The pool is sized in bytes for this type, so its 16 matches the 4 words of the binding. The
    // last argument of create allows for one inline block binding; the other pools made directly
    // in these tests pass nullopt there.
    const std::array sizes{DescriptorPoolSize{VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 16}};
    auto pool = DescriptorPool::create(device(), 0, 1, sizes, 1);
    ASSERT_TRUE(pool.has_value()) << fmt::format("{:?}", pool.error());
    const auto set = make_set(*pool, *layout);

    // Four floats are 16 bytes and fill the whole block. For inline blocks Vulkan reads the array
    // element as a byte offset, so element 0 in the write means the start of the block.
    const std::array<float, 4> block{0.25f, 0.5f, 0.75f, 1.0f};
    // `info` points at `block`, and the write points at `info`, so both are declared outside the
    // locked scope and outlive the update.
    auto info = DescriptorInlineUniformBlockInfo::create(std::as_bytes(std::span(block)));
    clear_record();
    {
        const auto locked = set->lock_handle();
        const std::array writes{
            DescriptorSetWrite::create(*locked, 0, 0, DescriptorSetWriteData::InlineUniformBlock(info))};
        set->update(writes, {});
    }
    EXPECT_EQ(recorded_calls_of("vkUpdateDescriptorSets").size(), 1u);
}

// The objects sit in optionals so that each reference can be dropped at a chosen point and not
// only at the end of the scope.
TEST_F(DescriptorTest, DestructionOrder) {
    std::optional<util::Shared<layout::DescriptorSetLayout>> layout = make_scene_set_layout(device());
    std::optional<util::Shared<DescriptorPool>> pool = make_scene_pool(device());
    std::optional<util::Shared<DescriptorSet>> set = make_set(*pool, *layout);
    // Both handles are saved now, because the objects can no longer be asked once their references
    // are gone.
    const std::uint64_t layout_handle = handle_value((*layout)->handle());
    const std::uint64_t pool_handle = handle_value((*pool)->vutex().peek());
    clear_record();
    layout.reset();
    pool.reset();
    // The set still holds the layout and the pool, so giving up the test's own references must not
    // reach Vulkan at all.
    EXPECT_TRUE(recorded_calls().empty());
    // Dropping the set releases the last references, and both objects are destroyed with it.
    set.reset();
    // The layout has to go before the pool. This order comes from the set giving up its
    // references, so changing how it stores them can change it.
    EXPECT_TRUE(gorlet::test::layer::calls_in_order(
        recorded_calls(), {{"vkDestroyDescriptorSetLayout", {{"descriptorSetLayout", layout_handle}}},
                           {"vkDestroyDescriptorPool", {{"descriptorPool", pool_handle}}}}));
    EXPECT_EQ(count_calls(recorded_calls(), {"vkFreeDescriptorSets"}), 0u);
}

TEST_F(DescriptorTest, ListedFailuresComeBackAsErrors) {
    // Kept as a baseline, because the fixture's own objects hold an unknown number of references
    // to the device.
    const std::size_t owners = device().use_count();
    for (const DescriptorSetLayoutError expected : {DescriptorSetLayoutError::ERROR_OUT_OF_HOST_MEMORY,
                                                    DescriptorSetLayoutError::ERROR_OUT_OF_DEVICE_MEMORY}) {
        inject(fmt::format("vkCreateDescriptorSetLayout@1=VK_{}", expected.name()));
        // No bindings are needed, since an empty layout is valid in Vulkan and only the injected
        // result matters.
        const auto failed = layout::DescriptorSetLayout::create(device(), 0, {});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
    }
    for (const DescriptorPoolError expected :
         {DescriptorPoolError::ERROR_OUT_OF_HOST_MEMORY, DescriptorPoolError::ERROR_OUT_OF_DEVICE_MEMORY,
          DescriptorPoolError::ERROR_FRAGMENTATION_EXT}) {
        inject(fmt::format("vkCreateDescriptorPool@1=VK_{}", expected.name()));
        const auto failed = DescriptorPool::create(device(), 0, 1, {}, std::nullopt);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
    }
    // Five creations have failed by now, two layouts and three pools, and none may have kept a
    // reference to the device.
    EXPECT_EQ(device().use_count(), owners);

    const auto layout = make_scene_set_layout(device());
    const auto pool = make_scene_pool(device());
    for (const DescriptorSetError expected :
         {DescriptorSetError::ERROR_OUT_OF_HOST_MEMORY, DescriptorSetError::ERROR_OUT_OF_DEVICE_MEMORY,
          DescriptorSetError::ERROR_FRAGMENTATION_EXT, DescriptorSetError::ERROR_OUT_OF_POOL_MEMORY,
          DescriptorSetError::ERROR_FRAGMENTED_POOL}) {
        inject(fmt::format("vkAllocateDescriptorSets@1=VK_{}", expected.name()));
        // Goes through the list version, so its error path is covered too; the one-set pool test
        // covers create.
        const auto failed = DescriptorSet::new_multiple(pool, {layout});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
        // One and not two, since no set exists in this test: a failed allocation must give back
        // the references it took to the layout and the pool.
        EXPECT_EQ(layout.use_count(), 1u);
        EXPECT_EQ(pool.use_count(), 1u);
        EXPECT_EQ(pool->vutex().state(), 0);
    }
    // The same pool and layout still work after five failures.
    EXPECT_TRUE(DescriptorSet::create(pool, layout).has_value());
}

TEST_F(DescriptorTest, DebugRenderings) {
    const auto layout = make_scene_set_layout(device());
    const auto pool = make_scene_pool(device());
    const auto set = make_set(pool, layout);
    // Kept in a variable because the set's rendering contains the pool's text in full.
    const std::string pool_text = fmt::format("{:?}", *pool);
    // Doubled braces stand for single ones in a format string. State 0 is an unlocked handle;
    // rendering while the lock is held would not match this text.
    EXPECT_EQ(pool_text, fmt::format("DescriptorPool {{ device: {:?}, pool: Vutex {{ state: 0, value: "
                                     "<DESCRIPTOR_POOL 0x{:x}> }}, host_memory_allocator: "
                                     "HostMemoryAllocator(Unspecified) }}",
                                     *device(), handle_value(pool->vutex().peek())));
    // The set prints its pool and its handle but not its layout, although it holds a reference to
    // it.
    EXPECT_EQ(fmt::format("{:?}", *set),
              fmt::format("DescriptorSet {{ pool: {}, descriptor_set: Vutex {{ state: 0, value: "
                          "<DESCRIPTOR_SET 0x{:x}> }} }}",
                          pool_text, handle_value(set->vutex().peek())));
    EXPECT_EQ(fmt::format("{:?}", *layout),
              fmt::format("DescriptorSetLayout {{ device: {:?}, layout: <DESCRIPTOR_SET_LAYOUT 0x{:x}>, "
                          "host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
                          *device(), handle_value(layout->handle())));
}

using DescriptorDeathTest = DescriptorTest;

// Building inline block info cannot fail, so its error type has no value to
// make, and every code is one it does not list.
static_assert(!std::is_default_constructible_v<DescriptorInlineUniformBlockInfoError>);
// Without this, a code could be turned into an error value directly, past `from` and its check.
static_assert(!std::is_constructible_v<DescriptorInlineUniformBlockInfoError, VkResult>);
// An aggregate could be made with a braced list without going through a constructor.
static_assert(!std::is_aggregate_v<DescriptorInlineUniformBlockInfoError>);

// Needs no device, so it is a plain TEST. The end of the message is the description of the
// VkResult, not its name.
TEST(DescriptorRecordsDeathTest, InlineUniformBlockInfoErrorListsNoCode) {
    EXPECT_DEATH((void)DescriptorInlineUniformBlockInfoError::from(VK_ERROR_OUT_OF_DEVICE_MEMORY),
                 "internal error: entered unreachable code: Cannot create "
                 "DescriptorInlineUniformBlockInfoError from A device memory allocation has failed");
}

// Covers results that an error type does not list, and a lock that is already held. Both stop the
// process instead of coming back as errors. EXPECT_DEATH runs its block in a child process and
// searches what that writes to stderr for the given text.
TEST_F(DescriptorDeathTest, UnlistedResultsAndHeldLocksStop) {
    EXPECT_DEATH(
        {
            inject("vkCreateDescriptorSetLayout@1=VK_ERROR_DEVICE_LOST");
            (void)make_scene_set_layout(device());
        },
        "internal error: entered unreachable code: Cannot create DescriptorSetLayoutError from The "
        "logical device has been lost");
    // This code is listed for set allocation, as the test of listed failures shows, but not for
    // pool creation, so the same value is an error in one place and a stop in the other.
    EXPECT_DEATH(
        {
            inject("vkCreateDescriptorPool@1=VK_ERROR_FRAGMENTED_POOL");
            (void)make_scene_pool(device());
        },
        "internal error: entered unreachable code: Cannot create DescriptorPoolError from A "
        "requested pool allocation has failed due to fragmentation of the pool's memory");
    // Made outside the blocks that follow, so that only the call under test can end the child
    // process.
    const auto layout = make_scene_set_layout(device());
    const auto pool = make_scene_pool(device());
    EXPECT_DEATH(
        {
            inject("vkAllocateDescriptorSets@1=VK_ERROR_DEVICE_LOST");
            (void)DescriptorSet::create(pool, layout);
        },
        "Cannot create DescriptorSetError from The logical device has been lost");
    // reset returns nothing to its caller, so a failure has no way back and stops the process,
    // even with a code that other calls list.
    EXPECT_DEATH(
        {
            inject("vkResetDescriptorPool@1=VK_ERROR_OUT_OF_HOST_MEMORY");
            pool->reset();
        },
        "internal error: entered unreachable code: vkResetDescriptorPool: ERROR_OUT_OF_HOST_MEMORY");
    // Allocating needs the pool's lock. When it is already held, the second attempt stops at once
    // and does not wait, so code must release the pool before it makes a set.
    EXPECT_DEATH(
        {
            const auto held = pool->lock_handle();
            (void)DescriptorSet::create(pool, layout);
        },
        "vutex poisoned");
    // The lock was taken in the child's copy of the pool, so the one in this process is still
    // free.
    EXPECT_EQ(pool->vutex().state(), 0);
}

}  // namespace
}  // namespace brindok_core::test
