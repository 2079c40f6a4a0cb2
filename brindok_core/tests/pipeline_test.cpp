// Shader modules, pipeline layouts and graphics pipelines on lavapipe behind
// the test layer, with the project's SPIR-V: the scene's pipeline,
// ownership in the recorded calls and injected failures.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/pipeline/graphics.hpp"
#include "brindok_core/pipeline/layout.hpp"
#include "brindok_core/shader/shader.hpp"
#include "brindok_core/tests/scene_fixture.hpp"
#include "gorlet_benches/src/settings.hpp"
#include "gorlet_benches/src/data.hpp"

namespace brindok_core::test {
namespace {

using descriptor::layout::DescriptorSetLayout;
using gorlet::test::layer::calls_in_order;
using gorlet::test::layer::count_calls;
using gorlet::test::layer::find_call;
using gorlet::test::layer::handle_value;
using pipeline::graphics::GraphicsPipeline;
using pipeline::error::GraphicsPipelineError;
using pipeline::layout::PipelineLayout;
using pipeline::error::PipelineLayoutError;
using pipeline::layout::PushConstantRange;
using shader::error::ShaderError;
using shader::ShaderModule;

// The range type counts in units of four bytes, and the cast multiplies both offset and size by
// four while the stage flags pass through: offset 3 becomes byte 12 and size 20 becomes 80 bytes.
TEST(PushConstantRanges, ConvertFromFourByteUnits) {
    struct Case {
        PushConstantRange range;
        VkPushConstantRange expected;
    };
    // The last row wraps: 0x40000001 * 4 is 0x100000004, which needs 33 bits, and dropping the top
    // one leaves an offset of 4.
    const Case cases[] = {
        {{VK_SHADER_STAGE_VERTEX_BIT, 0, 20}, {VK_SHADER_STAGE_VERTEX_BIT, 0, 80}},
        {{VK_SHADER_STAGE_VERTEX_BIT, 3, 20}, {VK_SHADER_STAGE_VERTEX_BIT, 12, 80}},
        {{VK_SHADER_STAGE_ALL_GRAPHICS, 1, 1}, {VK_SHADER_STAGE_ALL_GRAPHICS, 4, 4}},
        // 32-bit arithmetic: the top bits are lost, as Vulkan's field holds 32.
        {{VK_SHADER_STAGE_FRAGMENT_BIT, 0x40000001, 0}, {VK_SHADER_STAGE_FRAGMENT_BIT, 4, 0}},
    };
    for (const Case& c : cases) {
        const auto raw = static_cast<VkPushConstantRange>(c.range);
        EXPECT_EQ(raw.stageFlags, c.expected.stageFlags);
        EXPECT_EQ(raw.offset, c.expected.offset);
        EXPECT_EQ(raw.size, c.expected.size);
    }
    // The debug text shows the stored units, so 3 and 20 appear here and not the 12 and 80 that
    // the cast gives.
    EXPECT_EQ(fmt::format("{:?}", PushConstantRange{VK_SHADER_STAGE_VERTEX_BIT, 3, 20}),
              "PushConstantRange { stage_flags: 1, offset_div_four: 3, size_div_four: 20 }");
}

// GoogleTest builds a new fixture object for each test, so a test starts with a device of its own
// and finds no owners from another test in the use counts it compares.
class PipelineTest : public ::testing::Test {
protected:
    const util::Shared<device::Device>& device() const { return data_.device; }

    // Goes into the pipeline state alone; these tests create pipelines but draw nothing with them.
    static constexpr VkExtent2D EXTENT{64, 36};

    // device() returns a reference into this member, so a test that wants the device to outlive
    // the fixture has to copy the shared owner.
    device::DeviceData data_ = make_scene_device();
};

TEST_F(PipelineTest, ShaderModulesFromTheProjectSpirv) {
    clear_record();
    const auto vertex = ShaderModule::create(device(), gorlet_benches::data::vertex_shader());
    const auto fragment = ShaderModule::create(device(), gorlet_benches::data::fragment_shader());
    ASSERT_TRUE(vertex.has_value()) << fmt::format("{:?}", vertex.error());
    ASSERT_TRUE(fragment.has_value()) << fmt::format("{:?}", fragment.error());
    const auto created = recorded_calls_of("vkCreateShaderModule");
    ASSERT_EQ(created.size(), 2u);
    // The calls come back in the order they were made, so index 0 belongs to the vertex module.
    // Comparing the handle a call produced with the wrapper's handle shows that each wrapper took
    // its own module and the two were not swapped.
    EXPECT_EQ(created[0].created(), handle_value((*vertex)->handle()));
    EXPECT_EQ(created[1].created(), handle_value((*fragment)->handle()));
    // This compares identity: the module has to share the very device object it was given, since
    // that share is what keeps the device alive for the module's destruction.
    EXPECT_TRUE(util::Shared<device::Device>::ptr_eq((*vertex)->device(), device()));

    const std::uint64_t handle = handle_value((*vertex)->handle());
    // The first star unwraps the result and the second the shared owner, so the module itself is
    // formatted. The handle differs from run to run, which is why the expected text is built from
    // it.
    EXPECT_EQ(fmt::format("{:?}", **vertex),
              fmt::format("ShaderModule {{ device: {:?}, module: <SHADER_MODULE 0x{:x}>, "
                          "host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
                          *device(), handle));
}

// Vulkan counts the code in bytes, the module's argument in words.
TEST_F(PipelineTest, ShaderModuleCodeSizeIsInBytes) {
    // A SPIR-V header (magic, version 1.0, generator, bound, schema) and
    // OpNop words up to 100; creating a module does not compile it.
    std::vector<std::uint32_t> nops{0x07230203, 0x00010000, 0, 1, 0};
    // The five header words stay and 95 are appended. In SPIR-V the high half of an instruction's
    // first word is its length in words and the low half its opcode, so 0x00010000 is a one-word
    // OpNop.
    nops.resize(100, 0x00010000);
    const std::vector<std::uint32_t> vertex = gorlet_benches::data::vertex_shader();
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        std::string code_size;
    };
    // 100 words make 400 bytes; passing the word count on unchanged would record 100. The shader's
    // size is computed from its data, so editing the shader does not break the row.
    const Case cases[] = {
        {"100 words", nops, "400"},
        {"project vertex shader", vertex, std::to_string(vertex.size() * 4)},
    };
    for (const Case& c : cases) {
        // Cleared per case, so that the single call expected below is this case's own.
        clear_record();
        const auto module = ShaderModule::create(device(), c.code);
        ASSERT_TRUE(module.has_value()) << c.name;
        const auto created = recorded_calls_of("vkCreateShaderModule");
        ASSERT_EQ(created.size(), 1u) << c.name;
        EXPECT_EQ(created[0].argument("pCreateInfo.codeSize"), c.code_size) << c.name;
    }
}

TEST_F(PipelineTest, EmptyPipelineLayout) {
    clear_record();
    const auto layout = PipelineLayout::create(device(), {}, {});
    ASSERT_TRUE(layout.has_value()) << fmt::format("{:?}", layout.error());
    const auto created = recorded_calls_of("vkCreatePipelineLayout");
    ASSERT_EQ(created.size(), 1u);
    // With no set layouts given, Vulkan has to receive an empty list and the wrapper has to report
    // the same.
    EXPECT_TRUE(created[0].handles("pCreateInfo.pSetLayouts").empty());
    EXPECT_TRUE((*layout)->descriptor_set_layouts().empty());
    EXPECT_EQ(fmt::format("{:?}", **layout),
              fmt::format("PipelineLayout {{ device: {:?}, layout: <PIPELINE_LAYOUT 0x{:x}>, "
                          "host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
                          *device(), handle_value((*layout)->handle())));
}

// A push fits a layout when every byte lies in a range of each of its
// stages (ranges may join) and every range it overlaps names only its
// stages; the slot is checked once, when it is made.
TEST_F(PipelineTest, PushConstantSlotsAreCheckedAgainstTheLayoutsRanges) {
    using pipeline::error::PushConstantError;
    constexpr VkShaderStageFlags VERTEX = VK_SHADER_STAGE_VERTEX_BIT;
    constexpr VkShaderStageFlags FRAGMENT = VK_SHADER_STAGE_FRAGMENT_BIT;
    // Vertex bytes 0..16 and 16..32 (joining), fragment 32..48, both 48..64.
    const std::array ranges{PushConstantRange{VERTEX, 0, 4}, PushConstantRange{VERTEX, 4, 4},
                            PushConstantRange{FRAGMENT, 8, 4}, PushConstantRange{VERTEX | FRAGMENT, 12, 4}};
    // The ranges are in units of four bytes, so {FRAGMENT, 8, 4} covers bytes 32 to 48, while the
    // offsets and sizes of the cases below are plain bytes.
    const auto layout = PipelineLayout::create(device(), {}, ranges);
    ASSERT_TRUE(layout.has_value()) << fmt::format("{:?}", layout.error());
    // The layout keeps the ranges as given, in order and unmerged: the two vertex ranges stay two
    // although they join at byte 16.
    EXPECT_TRUE(std::ranges::equal((*layout)->push_constant_ranges(), ranges));

    // Offset and size are in bytes; an absent error means the push has to be accepted.
    struct Case {
        VkShaderStageFlags stages;
        std::uint32_t offset;
        std::uint32_t size;
        std::optional<PushConstantError> error;
    };
    // Where two rules are broken the rows also fix which error is reported. Vertex bytes 24 to 40
    // run into the fragment range at 32, and bytes 32 to 40 lie in no vertex range either, yet the
    // answer is StagesNotNamed. Both stages at bytes 0 to 16 meet just the vertex range, whose
    // stages are all named, so what remains is that the fragment stage is not covered:
    // OutsideRanges. Offset 2 with size 4 lies inside a range and fails on alignment alone.
    const Case cases[] = {
        {VERTEX, 0, 16, std::nullopt},
        {VERTEX, 8, 16, std::nullopt},  // across the two joining vertex ranges
        {VERTEX, 0, 32, std::nullopt},
        {FRAGMENT, 32, 16, std::nullopt},
        {VERTEX | FRAGMENT, 48, 16, std::nullopt},
        {0, 0, 16, PushConstantError::NoStages},
        {VERTEX, 2, 4, PushConstantError::UnalignedOffset},
        {VERTEX | FRAGMENT, 0, 16, PushConstantError::OutsideRanges},  // the fragment stage's start at 32
        {VERTEX, 24, 16, PushConstantError::StagesNotNamed},  // overlaps the fragment-only range
        {FRAGMENT, 28, 8, PushConstantError::StagesNotNamed},  // overlaps a vertex-only range
        {VERTEX, 48, 16, PushConstantError::StagesNotNamed},   // the range is the fragment stage's too
        {VERTEX | FRAGMENT, 56, 16, PushConstantError::OutsideRanges},  // past the last range
        {VK_SHADER_STAGE_COMPUTE_BIT, 64, 4, PushConstantError::OutsideRanges},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("stages {:#x}, offset {}, size {}", c.stages, c.offset, c.size));
        const auto checked = (*layout)->check_push_constants(c.stages, c.offset, c.size);
        if (c.error) {
            // An assertion and not an expectation, because error() must not be read from a result
            // that holds a value.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            // GoogleTest evaluates the streamed message just when the check fails, so error() is
            // not touched on a success.
            EXPECT_TRUE(checked.has_value()) << fmt::format("{:?}", checked.error());
        }
    }

    // The slot of a type is made only where the type fits.
    struct Sixteen {
        // Four floats are 16 bytes. The slot takes its size from the type, so the two creations
        // below repeat the table's accepted {FRAGMENT, 32, 16} and its rejected push of both
        // stages at offset 56.
        std::array<float, 4> values;
    };
    const auto fitting = pipeline::layout::PushConstantSlot<Sixteen>::create(*layout, FRAGMENT, 32);
    ASSERT_TRUE(fitting.has_value());
    EXPECT_EQ(fitting->offset(), 32u);
    EXPECT_EQ(fitting->stages(), FRAGMENT);
    EXPECT_TRUE(util::Shared<PipelineLayout>::ptr_eq(fitting->layout(), *layout));
    const auto outside = pipeline::layout::PushConstantSlot<Sixteen>::create(*layout, VERTEX | FRAGMENT, 56);
    ASSERT_FALSE(outside.has_value());
    // The plain format gives a sentence for people, the debug format the enumerator's name.
    EXPECT_EQ(fmt::format("{} / {:?}", outside.error(), outside.error()),
              "A byte of the push lies outside the layout's ranges for one of its stages / OutsideRanges");
}

// The caller's set layout owners go; the pipeline layout keeps them until
// it is destroyed itself, and they follow right after it, in set order.
TEST_F(PipelineTest, PipelineLayoutKeepsItsSetLayoutsAlive) {
    auto first = make_scene_set_layout(device());
    auto second = make_scene_set_layout(device());
    // The raw values are noted before the owners are moved into the layout, because first and
    // second can no longer be read afterwards.
    const std::uint64_t first_handle = handle_value(first->handle());
    const std::uint64_t second_handle = handle_value(second->handle());
    clear_record();
    auto made = PipelineLayout::create(device(), {std::move(first), std::move(second)}, {});
    ASSERT_TRUE(made.has_value());
    // Held in an optional so that the last owner can be dropped at a chosen point with reset(),
    // while the fixture's device is still alive and the calls can be compared.
    std::optional<util::Shared<PipelineLayout>> layout = std::move(*made);
    EXPECT_EQ(recorded_calls_of("vkCreatePipelineLayout")[0].handles("pCreateInfo.pSetLayouts"),
              (std::vector{first_handle, second_handle}));
    ASSERT_EQ((*layout)->descriptor_set_layouts().size(), 2u);
    // One owner, the layout itself. A copy left behind by the creation would show as 2 and would
    // keep the set layout alive past the layout's destruction.
    EXPECT_EQ((*layout)->descriptor_set_layouts()[0].use_count(), 1u);
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyDescriptorSetLayout"}), 0u);

    const std::uint64_t layout_handle = handle_value((*layout)->handle());
    clear_record();
    // Nobody else owns the layout, so this runs its destruction, and the record now holds just
    // what that destruction calls.
    layout.reset();
    const auto calls = recorded_calls();
    EXPECT_TRUE(calls_in_order(calls, {{"vkDestroyPipelineLayout", {{"pipelineLayout", layout_handle}}},
                                       {"vkDestroyDescriptorSetLayout", {{"descriptorSetLayout", first_handle}}},
                                       {"vkDestroyDescriptorSetLayout",
                                        {{"descriptorSetLayout", second_handle}}}}));
    // A total of three rules out any call beside the three matched above.
    EXPECT_EQ(calls.size(), 3u);
}

// The scene's pipeline: made from modules that are dropped right after, it
// keeps only the device.
TEST_F(PipelineTest, ScenePipeline) {
    const auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
    const auto layout = make_scene_pipeline_layout(device(), make_scene_set_layout(device()));
    // The render pass and the layout are made before this, so the record covers the pipeline and
    // its two modules.
    clear_record();
    const auto pipeline = make_scene_pipeline(device(), *render_pass, *layout, EXTENT);
    const auto calls = recorded_calls();
    const auto created = find_call(calls, {"vkCreateGraphicsPipelines"});
    ASSERT_TRUE(created.has_value());
    // Zero is the null handle: the pipeline is made without a cache.
    EXPECT_EQ(calls[*created].handle("pipelineCache"), 0u);
    EXPECT_EQ(calls[*created].handle("pCreateInfos[0].layout"), handle_value(layout->handle()));
    EXPECT_EQ(calls[*created].handle("pCreateInfos[0].renderPass"), handle_value(render_pass->handle()));
    EXPECT_EQ(calls[*created].created(), handle_value(pipeline->handle()));
    // Both modules went once the pipeline existed.
    EXPECT_TRUE(calls_in_order(calls, {{"vkCreateShaderModule"},
                                       {"vkCreateShaderModule"},
                                       {"vkCreateGraphicsPipelines"},
                                       {"vkDestroyShaderModule"},
                                       {"vkDestroyShaderModule"}}));
    // Back to the test's own owner: the pipeline takes no share in either object, so a user who
    // still needs them, for recording for example, has to keep them.
    EXPECT_EQ(render_pass.use_count(), 1u);
    EXPECT_EQ(layout.use_count(), 1u);
    EXPECT_TRUE(util::Shared<device::Device>::ptr_eq(pipeline->device(), device()));
    EXPECT_EQ(fmt::format("{:?}", *pipeline),
              fmt::format("GraphicsPipeline {{ device: {:?}, pipeline: <PIPELINE 0x{:x}>, "
                          "host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
                          *device(), handle_value(pipeline->handle())));
}

TEST_F(PipelineTest, ListedFailuresComeBackAsErrors) {
    // The count before any failure is the baseline: a failed creation that kept its share of the
    // device would raise it.
    const std::size_t owners = device().use_count();
    for (const ShaderError expected : {ShaderError::ERROR_OUT_OF_HOST_MEMORY,
                                       ShaderError::ERROR_OUT_OF_DEVICE_MEMORY,
                                       ShaderError::ERROR_INVALID_SHADER_NV}) {
        // The text names the function, which call to hit and the result to return. name() yields
        // ERROR_OUT_OF_HOST_MEMORY, for example, and the prefix completes Vulkan's own spelling.
        // The same @1 works in every round, because each injection counts from the moment it is
        // made.
        inject(fmt::format("vkCreateShaderModule@1=VK_{}", expected.name()));
        const auto failed = ShaderModule::create(device(), gorlet_benches::data::vertex_shader());
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
    }
    EXPECT_EQ(device().use_count(), owners);
    auto set_layout = make_scene_set_layout(device());
    for (const PipelineLayoutError expected : {PipelineLayoutError::ERROR_OUT_OF_HOST_MEMORY,
                                               PipelineLayoutError::ERROR_OUT_OF_DEVICE_MEMORY}) {
        inject(fmt::format("vkCreatePipelineLayout@1=VK_{}", expected.name()));
        const auto failed = PipelineLayout::create(device(), {set_layout}, {});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
        // The set layout reference the call took is released again.
        EXPECT_EQ(set_layout.use_count(), 1u);
    }
    EXPECT_EQ(device().use_count(), owners + 1);  // and the set layout's
}

// A pipeline that would need compiling is an error value like the failures;
// the injected result replaced the driver's success, so the pipeline the
// driver made is destroyed here by hand.
TEST_F(PipelineTest, CompileRequiredAndOtherPipelineFailuresAreErrors) {
    const auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
    const auto layout = make_scene_pipeline_layout(device(), make_scene_set_layout(device()));
    const auto vertex = make_shader(device(), gorlet_benches::data::vertex_shader());
    const auto fragment = make_shader(device(), gorlet_benches::data::fragment_shader());
    // The state takes raw handles and no owners, so the modules, layout and render pass above have
    // to stay in scope for as long as info is used. The state is a named variable for the same
    // reason.
    const gorlet_benches::settings::ScenePipelineState state(vertex->handle(), fragment->handle(), layout->handle(),
                                                             render_pass->handle(), EXTENT);
    const VkGraphicsPipelineCreateInfo& info = state.create_info();

    clear_record();
    // Vulkan defines this result as a positive status code and not as a negative error, so a check
    // for negative values would let it through as a success without a usable pipeline.
    inject("vkCreateGraphicsPipelines@1=VK_PIPELINE_COMPILE_REQUIRED_EXT");
    const auto compile = GraphicsPipeline::from_create_info(device(), info);
    ASSERT_FALSE(compile.has_value());
    EXPECT_EQ(compile.error(), GraphicsPipelineError::ERROR_PIPELINE_COMPILE_REQUIRED_EXT);
    // The plain text drops the ERROR_ prefix that the debug name carries.
    EXPECT_EQ(fmt::format("{} / {:?}", compile.error(), compile.error()),
              "PIPELINE_COMPILE_REQUIRED / ERROR_PIPELINE_COMPILE_REQUIRED_EXT");
    const auto made = recorded_calls_of("vkCreateGraphicsPipelines");
    ASSERT_EQ(made.size(), 1u);
    // driver_result is what the driver returned before the layer replaced it; success here means
    // that there is a real pipeline behind the reported failure.
    EXPECT_EQ(made[0].driver_result, "VK_SUCCESS");
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyPipeline"}), 0u);
    // The handle is optional and may be null, so both are checked before the number is turned back
    // into a Vulkan handle.
    if (const auto leaked = made[0].created(); leaked && *leaked != 0) {
        device()->table().vkDestroyPipeline(device()->handle(), reinterpret_cast<VkPipeline>(*leaked),
                                            nullptr);
    }

    for (const GraphicsPipelineError expected : {GraphicsPipelineError::ERROR_OUT_OF_HOST_MEMORY,
                                                 GraphicsPipelineError::ERROR_OUT_OF_DEVICE_MEMORY,
                                                 GraphicsPipelineError::ERROR_INVALID_SHADER_NV}) {
        inject(fmt::format("vkCreateGraphicsPipelines@1=VK_{}", expected.name()));
        const auto failed = GraphicsPipeline::from_create_info(device(), info);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
    }
    // The injections are used up, and the same info now succeeds, which shows that the failures
    // above came from the injected results and not from the state.
    EXPECT_TRUE(GraphicsPipeline::from_create_info(device(), info).has_value());
}

using PipelineDeathTest = PipelineTest;

// A result outside an error type's list is not returned as a value but stops the process.
// EXPECT_DEATH runs its block in a child process, so each block has to inject for itself, and
// nothing stays armed in the parent.
TEST_F(PipelineDeathTest, UnlistedResultsStop) {
    EXPECT_DEATH(
        {
            inject("vkCreateShaderModule@1=VK_ERROR_DEVICE_LOST");
            (void)ShaderModule::create(device(), gorlet_benches::data::vertex_shader());
        },
        "internal error: entered unreachable code: Cannot create ShaderError from The logical "
        "device has been lost");
    EXPECT_DEATH(
        {
            inject("vkCreatePipelineLayout@1=VK_ERROR_INITIALIZATION_FAILED");
            (void)PipelineLayout::create(device(), {}, {});
        },
        "internal error: entered unreachable code: Cannot create PipelineLayoutError from "
        "Initialization of a object has failed");
    // The injection names the pipeline call alone, so the render pass and the layout made after it
    // succeed and the stop comes from the last line of the block.
    EXPECT_DEATH(
        {
            inject("vkCreateGraphicsPipelines@1=VK_ERROR_DEVICE_LOST");
            const auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
            const auto layout = make_scene_pipeline_layout(device(), make_scene_set_layout(device()));
            (void)make_scene_pipeline(device(), *render_pass, *layout, EXTENT);
        },
        "internal error: entered unreachable code: Cannot create GraphicsPipelineError from The "
        "logical device has been lost");
}

}  // namespace
}  // namespace brindok_core::test
