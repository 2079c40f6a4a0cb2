// Render pass records on their own, then the scene's render pass and its
// framebuffers on lavapipe behind the test layer: ownership in the recorded
// calls and injected failures.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/framebuffer/framebuffer.hpp"
#include "brindok_core/render_pass/error.hpp"
#include "brindok_core/render_pass/params.hpp"
#include "brindok_core/render_pass/render_pass.hpp"
#include "brindok_core/tests/scene_fixture.hpp"
#include "gorlet_benches/src/settings.hpp"

namespace brindok_core::test {
namespace {

using namespace render_pass;
using namespace render_pass::error;
using namespace render_pass::params;
using framebuffer::Framebuffer;
using framebuffer::error::FramebufferError;
using gorlet::test::layer::calls_in_order;
using gorlet::test::layer::count_calls;
using gorlet::test::layer::handle_value;
using resource::image::params::ImageLayoutAttachment;
using resource::image::params::ImageLayoutFinal;
namespace settings = gorlet_benches::settings;

// Compares whole objects byte for byte, padding included, so it suits types without padding.
// VkAttachmentDescription qualifies: it is nine 4-byte fields, and a difference in any one of them
// makes the result false.
template <class T>
bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// ---------------------------------------------------------------- records

TEST(RenderPassRecords, AttachmentReferences) {
    struct Case {
        std::optional<std::uint32_t> attachment;
        ImageLayoutAttachment layout;
        std::uint32_t raw_attachment;
        VkImageLayout raw_layout;
    };
    // An empty optional must become VK_ATTACHMENT_UNUSED while the layout still passes through
    // unchanged. Index 0 is listed separately because it is a real attachment and must not be
    // taken for "none".
    const Case cases[] = {
        {std::nullopt, ImageLayoutAttachment::COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_UNUSED,
         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
        {0, ImageLayoutAttachment::COLOR_ATTACHMENT_OPTIMAL, 0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
        {1, ImageLayoutAttachment::DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 1,
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
    };
    for (const Case& c : cases) {
        const VkAttachmentReference raw = AttachmentReference::create(c.attachment, c.layout).raw();
        EXPECT_EQ(raw.attachment, c.raw_attachment);
        EXPECT_EQ(raw.layout, c.raw_layout);
    }
    EXPECT_EQ(VK_ATTACHMENT_UNUSED, 0xFFFFFFFFu);
}

// The scene's two attachments built from typed ops come out exactly as the
// shared settings state them; a colour attachment's stencil ops stay at 0
// (load, store) whatever else is chosen.
TEST(RenderPassRecords, AttachmentDescriptions) {
    const auto color = AttachmentDescription::create(
        AttachmentAliasing::NoAlias, SCENE_COLOR_FORMAT, VK_SAMPLE_COUNT_1_BIT,
        AttachmentOps::Color{VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE},
        VK_IMAGE_LAYOUT_UNDEFINED, ImageLayoutFinal::PRESENT_SRC_KHR);
    const auto depth = AttachmentDescription::create(
        AttachmentAliasing::NoAlias, settings::DEPTH_FORMAT, VK_SAMPLE_COUNT_1_BIT,
        AttachmentOps::DepthStencil{VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                    VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE},
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        ImageLayoutFinal::DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    // The settings list is in attachment order, colour at 0 and depth at 1, which is the same
    // order the framebuffers later pass their views in.
    const auto expected = settings::render_pass_attachments(SCENE_COLOR_FORMAT);
    EXPECT_TRUE(same_bytes(color.raw(), expected[0])) << fmt::format("{:?}", color);
    EXPECT_TRUE(same_bytes(depth.raw(), expected[1])) << fmt::format("{:?}", depth);

    // The choices here differ from the scene's so that a hard-wired field would show. The colour
    // ops are load DONT_CARE (2) and store DONT_CARE (1), so if they leaked into the stencil
    // fields those would read 2 and 1 instead of the 0 expected below.
    const auto aliased = AttachmentDescription::create(
        AttachmentAliasing::MayAlias, VK_FORMAT_B8G8R8A8_SRGB, VK_SAMPLE_COUNT_4_BIT,
        AttachmentOps::Color{VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE},
        VK_IMAGE_LAYOUT_GENERAL, ImageLayoutFinal::TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(aliased.raw().flags, VK_ATTACHMENT_DESCRIPTION_MAY_ALIAS_BIT);
    EXPECT_EQ(aliased.raw().samples, VK_SAMPLE_COUNT_4_BIT);
    EXPECT_EQ(aliased.raw().loadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
    EXPECT_EQ(aliased.raw().stencilLoadOp, 0);
    EXPECT_EQ(aliased.raw().stencilStoreOp, 0);
    EXPECT_EQ(aliased.raw().finalLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);

    // A list of records is the Vulkan array itself.
    const std::array list{color, depth};
    const auto raw = util::transparent::transmute_slice(list);
    // Equal addresses show that the slice is a view of the list and not a copy, so the list has to
    // outlive whatever reads the slice.
    EXPECT_EQ(static_cast<const void*>(raw.data()), static_cast<const void*>(list.data()));
    // Reading element 1 rather than 0 also checks the stride: if the record were larger than the
    // Vulkan struct, the second format would be read from the wrong offset.
    EXPECT_EQ(raw[1].format, settings::DEPTH_FORMAT);
}

// A subpass description stores pointers to the caller's lists and copies none of their elements.
// The arrays below are therefore named locals that outlive the cases, and each expected pointer is
// the address of one of them. The attachment indices run from 0 to 7 without overlap between
// roles.
TEST(RenderPassRecords, SubpassCountsAndPointers) {
    const auto ref = [](std::uint32_t index) {
        return AttachmentReference::create(index, ImageLayoutAttachment::COLOR_ATTACHMENT_OPTIMAL);
    };
    const std::array two_colors{ref(0), ref(1)};
    const std::array one_input{ref(2)};
    const std::array one_resolve{ref(3)};
    const std::array two_resolves{ref(3), ref(4)};
    const auto depth = AttachmentReference::create(5, ImageLayoutAttachment::DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    // Preserved attachments are plain indices, with no layout attached, because Vulkan takes a
    // uint32_t array here and not attachment references.
    const std::array<std::uint32_t, 2> preserve{6, 7};
    // Shares its address with two_colors but has length 1, so the case using it expects the
    // pointer two_colors.data() with a count of 1. That shows the count comes from the span and
    // not from the array behind it.
    const std::span<const AttachmentReference> one_color(two_colors.data(), 1);

    struct Case {
        const char* name;
        SubpassDescription description;
        std::uint32_t inputs;
        // Expected pointers are held as const void* because the lists contain wrapper records
        // while the raw struct points to Vulkan types. Only the addresses are compared.
        const void* input_pointer;
        std::uint32_t colors;
        const void* color_pointer;
        const void* resolve_pointer;
        const void* depth_pointer;
        std::uint32_t preserves;
        const void* preserve_pointer;
    };
    // An absent list must give a null pointer along with a zero count. Vulkan has a single
    // colorAttachmentCount for both colours and resolves, so with 2 colours and 1 resolve the
    // count has to be the smaller, 1; a count of 2 would make the driver read a second resolve
    // that does not exist. Without resolves the count stays at the number of colours and the
    // resolve pointer is null.
    const Case cases[] = {
        {"nothing", SubpassDescription::create(std::nullopt, std::nullopt, nullptr, std::nullopt), 0,
         nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr},
        {"two colours only",
         SubpassDescription::create(std::nullopt, ColorAttachments{.color = two_colors}, nullptr,
                                    std::nullopt),
         0, nullptr, 2, two_colors.data(), nullptr, nullptr, 0, nullptr},
        {"one input, one colour",
         SubpassDescription::create(one_input, ColorAttachments{.color = one_color}, nullptr, std::nullopt),
         1, one_input.data(), 1, two_colors.data(), nullptr, nullptr, 0, nullptr},
        {"two colours resolved",
         SubpassDescription::create(std::nullopt, ColorAttachments{two_colors, two_resolves}, nullptr,
                                    std::nullopt),
         0, nullptr, 2, two_colors.data(), two_resolves.data(), nullptr, 0, nullptr},
        {"fewer resolves than colours: never read past either list",
         SubpassDescription::create(std::nullopt, ColorAttachments{two_colors, one_resolve}, nullptr,
                                    std::nullopt),
         0, nullptr, 1, two_colors.data(), one_resolve.data(), nullptr, 0, nullptr},
        {"depth and preserve",
         SubpassDescription::create(std::nullopt, std::nullopt, &depth, preserve), 0, nullptr, 0, nullptr,
         nullptr, &depth, 2, preserve.data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VkSubpassDescription& raw = c.description.raw();
        EXPECT_EQ(raw.flags, 0u);
        EXPECT_EQ(raw.pipelineBindPoint, VK_PIPELINE_BIND_POINT_GRAPHICS);
        EXPECT_EQ(raw.inputAttachmentCount, c.inputs);
        EXPECT_EQ(static_cast<const void*>(raw.pInputAttachments), c.input_pointer);
        EXPECT_EQ(raw.colorAttachmentCount, c.colors);
        EXPECT_EQ(static_cast<const void*>(raw.pColorAttachments), c.color_pointer);
        EXPECT_EQ(static_cast<const void*>(raw.pResolveAttachments), c.resolve_pointer);
        EXPECT_EQ(static_cast<const void*>(raw.pDepthStencilAttachment), c.depth_pointer);
        EXPECT_EQ(raw.preserveAttachmentCount, c.preserves);
        EXPECT_EQ(static_cast<const void*>(raw.pPreserveAttachments), c.preserve_pointer);
    }
}

// The description borrows from the holder, so the holder must stay alive and in place while the
// raw struct is in use. The input array and the depth reference sit inside the holder object
// itself, so moving the holder would change their addresses even though the vectors' elements stay
// on the heap.
TEST(RenderPassRecords, SubpassFromHolderPointsIntoTheHolder) {
    const auto ref = [](std::uint32_t index) {
        return AttachmentReference::create(index, ImageLayoutAttachment::COLOR_ATTACHMENT_OPTIMAL);
    };
    // The lists need not share a container type: the inputs are a fixed array, named by the
    // template argument, while the colours, resolves and preserved indices are vectors.
    SubpassDescriptionHolder<std::array<AttachmentReference, 1>> holder{
        .input_attachments = std::array{ref(2)},
        .color_attachments = std::pair{std::vector{ref(0), ref(1)}, std::optional{std::vector{ref(3), ref(4)}}},
        .depth_stencil_attachment = AttachmentReference::create(
            5, ImageLayoutAttachment::DEPTH_STENCIL_ATTACHMENT_OPTIMAL),
        .preserve_attachments = std::vector<std::uint32_t>{6},
    };
    // Copying the raw struct copies the pointers, not what they point to, so they still lead into
    // the holder and can be compared with the addresses of its elements.
    const VkSubpassDescription raw = SubpassDescription::from_holder(holder).raw();
    EXPECT_EQ(raw.inputAttachmentCount, 1u);
    EXPECT_EQ(raw.pInputAttachments, &holder.input_attachments->front().raw());
    EXPECT_EQ(raw.colorAttachmentCount, 2u);
    EXPECT_EQ(raw.pColorAttachments, &holder.color_attachments->first.front().raw());
    EXPECT_EQ(raw.pResolveAttachments, &holder.color_attachments->second->front().raw());
    EXPECT_EQ(raw.pDepthStencilAttachment, &holder.depth_stencil_attachment->raw());
    EXPECT_EQ(raw.preserveAttachmentCount, 1u);
    EXPECT_EQ(raw.pPreserveAttachments, holder.preserve_attachments->data());

    // With every optional empty, the result must match a description created with no lists at all:
    // zero counts and null pointers, without dereferencing an absent member.
    const SubpassDescriptionHolder<> empty{};
    const VkSubpassDescription none = SubpassDescription::from_holder(empty).raw();
    EXPECT_EQ(none.colorAttachmentCount, 0u);
    EXPECT_EQ(none.pColorAttachments, nullptr);
    EXPECT_EQ(none.pDepthStencilAttachment, nullptr);
}

TEST(RenderPassRecords, DebugRenderings) {
    // Enums and sentinels print as their raw numbers: the absent attachment is 0xFFFFFFFF, or
    // 4294967295 in decimal, and COLOR_ATTACHMENT_OPTIMAL is 2.
    EXPECT_EQ(fmt::format("{:?}", AttachmentReference::create(std::nullopt,
                                                              ImageLayoutAttachment::COLOR_ATTACHMENT_OPTIMAL)),
              "AttachmentReference { raw: VkAttachmentReference { attachment: 4294967295, layout: 2 } }");
    EXPECT_EQ(fmt::format("{:?}", AttachmentOps(AttachmentOps::Color{VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                                      VK_ATTACHMENT_STORE_OP_STORE})),
              "Color { load: 1, store: 0 }");
    // The depth pair (CLEAR, DONT_CARE) prints as 1, 1 and the stencil pair (LOAD, STORE) as 0, 0,
    // so swapping the two pairs would change the text.
    EXPECT_EQ(fmt::format("{:?}", AttachmentOps(AttachmentOps::DepthStencil{
                                      VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                      VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE})),
              "DepthStencil { depth_load: 1, depth_store: 1, stencil_load: 0, stencil_store: 0 }");
    // Null pointers print as 0x0, which keeps this text the same from run to run; a description
    // with real lists would print addresses that vary.
    const std::string subpass = fmt::format(
        "{:?}", SubpassDescription::create(std::nullopt, std::nullopt, nullptr, std::nullopt));
    EXPECT_EQ(subpass,
              "SubpassDescription { raw: VkSubpassDescription { flags: 0, pipelineBindPoint: 0, "
              "inputAttachmentCount: 0, pInputAttachments: 0x0, colorAttachmentCount: 0, "
              "pColorAttachments: 0x0, pResolveAttachments: 0x0, pDepthStencilAttachment: 0x0, "
              "preserveAttachmentCount: 0, pPreserveAttachments: 0x0 } }");
}

// ---------------------------------------------------------------- on the device

class RenderPassTest : public ::testing::Test {
protected:
    const util::Shared<device::Device>& device() const { return data_.device; }
    // Dereferences the first queue without a check, so the scene device must have been made with
    // at least one.
    const queue::Queue& queue() const { return *data_.queues.front(); }

    // Every call makes a new image and a new view, so two calls give distinct handles. The view
    // keeps its image alive, and the caller needs to hold only the view.
    util::Shared<resource::image::view::ImageView> color_view() {
        return make_view(make_image(allocator_, queue(), SCENE_COLOR_FORMAT, EXTENT,
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
                         VK_IMAGE_ASPECT_COLOR_BIT);
    }
    util::Shared<resource::image::view::ImageView> depth_view() {
        return make_view(make_image(allocator_, queue(), settings::DEPTH_FORMAT, EXTENT,
                                    settings::DEPTH_IMAGE_USAGE),
                         VK_IMAGE_ASPECT_DEPTH_BIT);
    }

    // Used for the images and the framebuffers alike, since a framebuffer may not be larger than
    // the views attached to it.
    static constexpr VkExtent2D EXTENT{64, 36};

    // Must stay declared before allocator_: members are initialised in declaration order, and the
    // allocator's initialiser reads data_.device.
    device::DeviceData data_ = make_scene_device();
    memory::device::NaiveDeviceMemoryAllocator allocator_ =
        memory::device::NaiveDeviceMemoryAllocator::create(data_.device);
};

// The scene's framebuffers: one per colour view, each with that view and
// the shared depth view.
TEST_F(RenderPassTest, SceneRenderPassAndFramebuffers) {
    // Drops the calls made while the fixture was set up, so the assertions below see just those of
    // the step under test.
    clear_record();
    const auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
    const auto created = recorded_calls_of("vkCreateRenderPass");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].handle("device"), handle_value(device()->handle()));
    EXPECT_EQ(created[0].created(), handle_value(render_pass->handle()));
    EXPECT_TRUE(util::Shared<device::Device>::ptr_eq(render_pass->device(), device()));

    const auto depth = depth_view();
    const std::array colors{color_view(), color_view()};
    std::vector<util::Shared<Framebuffer>> framebuffers;
    clear_record();
    for (const auto& color : colors) {
        // Passing the shared pointers by name copies them, so each framebuffer adds one owner to
        // the render pass and to the views while the test keeps its own. The braces list colour
        // before depth to match the attachment order of the render pass.
        auto framebuffer = Framebuffer::create(render_pass, {color, depth}, EXTENT,
                                               settings::FRAMEBUFFER_LAYERS);
        ASSERT_TRUE(framebuffer.has_value()) << fmt::format("{:?}", framebuffer.error());
        framebuffers.push_back(std::move(*framebuffer));
    }
    const auto calls = recorded_calls_of("vkCreateFramebuffer");
    ASSERT_EQ(calls.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].handle("pCreateInfo.renderPass"), handle_value(render_pass->handle()));
        // Compares the handles as an ordered list, so exchanging colour and depth would fail even
        // though the same two views were passed.
        EXPECT_EQ(calls[i].handles("pCreateInfo.pAttachments"),
                  (std::vector{handle_value(colors[i]->handle()), handle_value(depth->handle())}));
        EXPECT_EQ(calls[i].created(), handle_value(framebuffers[i]->handle()));
        ASSERT_EQ(framebuffers[i]->attachments().size(), 2u);
        EXPECT_TRUE(util::Shared<resource::image::view::ImageView>::ptr_eq(framebuffers[i]->attachments()[0], colors[i]));
        EXPECT_TRUE(util::Shared<resource::image::view::ImageView>::ptr_eq(framebuffers[i]->attachments()[1], depth));
    }
    // Three owners are the test's own pointer plus the two framebuffers. The depth view is shared
    // in the same way, whereas each colour view goes to one framebuffer.
    EXPECT_EQ(render_pass.use_count(), 3u);
    EXPECT_EQ(depth.use_count(), 3u);
    EXPECT_FALSE(*framebuffers[0] == *framebuffers[1]);
    // Ordering must agree with the handle values. The driver chooses those, so the test compares
    // the two results and does not assume which framebuffer sorts first.
    EXPECT_EQ(*framebuffers[0] < *framebuffers[1],
              handle_value(framebuffers[0]->handle()) < handle_value(framebuffers[1]->handle()));
}

TEST_F(RenderPassTest, RenderPassOutlivesItsFramebuffers) {
    // Held in an optional so that the test can give up its share at a chosen moment with reset()
    // instead of at the end of the scope.
    std::optional<util::Shared<RenderPass>> render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
    // Handles are read while the objects still exist, because the recorded destroy calls can be
    // matched only by value afterwards.
    const std::uint64_t pass_handle = handle_value((*render_pass)->handle());
    const auto color = color_view();
    const auto depth = depth_view();
    auto made_first = Framebuffer::create(*render_pass, {color, depth}, EXTENT, 1);
    auto made_second = Framebuffer::create(*render_pass, {color, depth}, EXTENT, 1);
    ASSERT_TRUE(made_first.has_value() && made_second.has_value());
    std::optional<util::Shared<Framebuffer>> first = std::move(*made_first);
    std::optional<util::Shared<Framebuffer>> second = std::move(*made_second);
    const std::uint64_t first_handle = handle_value((*first)->handle());
    const std::uint64_t second_handle = handle_value((*second)->handle());

    clear_record();
    // The test's share goes first, leaving the two framebuffers as owners. Destroying the first
    // framebuffer must still leave the render pass alive for the second, hence the zero count, and
    // releasing the second then triggers vkDestroyRenderPass.
    render_pass.reset();
    first.reset();
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyRenderPass"}), 0u);
    second.reset();
    EXPECT_TRUE(calls_in_order(recorded_calls(),
                               {{"vkDestroyFramebuffer", {{"framebuffer", first_handle}}},
                                {"vkDestroyFramebuffer", {{"framebuffer", second_handle}}},
                                {"vkDestroyRenderPass", {{"renderPass", pass_handle}}}}));
    // The views the test still holds are untouched.
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyImageView"}), 0u);
}

// A framebuffer holding the last owners destroys itself, then its render
// pass, then its views in attachment order (each view before its image).
TEST_F(RenderPassTest, FramebufferReleasesRenderPassThenViews) {
    // Declared outside the block so that the framebuffer outlives the local pointers and ends up
    // as the sole owner of what they pointed to.
    std::optional<util::Shared<Framebuffer>> framebuffer;
    std::uint64_t pass_handle = 0, color_handle = 0, depth_handle = 0;
    {
        auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
        auto color = color_view();
        auto depth = depth_view();
        pass_handle = handle_value(render_pass->handle());
        color_handle = handle_value(color->handle());
        depth_handle = handle_value(depth->handle());
        // The moves hand the shares over and leave the locals empty, which is why the three
        // handles are saved beforehand.
        auto made = Framebuffer::create(std::move(render_pass), {std::move(color), std::move(depth)}, EXTENT, 1);
        ASSERT_TRUE(made.has_value());
        framebuffer = std::move(*made);
    }
    const std::uint64_t framebuffer_handle = handle_value((*framebuffer)->handle());
    clear_record();
    // One reset must set off the whole chain. Vulkan requires a view to be destroyed before its
    // image, so each vkDestroyImageView has to be followed by its vkDestroyImage.
    framebuffer.reset();
    EXPECT_TRUE(calls_in_order(recorded_calls(),
                               {{"vkDestroyFramebuffer", {{"framebuffer", framebuffer_handle}}},
                                {"vkDestroyRenderPass", {{"renderPass", pass_handle}}},
                                {"vkDestroyImageView", {{"imageView", color_handle}}},
                                {"vkDestroyImage"},
                                {"vkDestroyImageView", {{"imageView", depth_handle}}},
                                {"vkDestroyImage"}}));
}

TEST_F(RenderPassTest, FailedFramebufferReleasesTheViewsItTook) {
    const auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
    for (const auto code : {FramebufferError::ERROR_OUT_OF_HOST_MEMORY,
                            FramebufferError::ERROR_OUT_OF_DEVICE_MEMORY}) {
        const FramebufferError expected(code);
        SCOPED_TRACE(expected.name());
        // New views are needed in each round because the call below moves them away, and a failed
        // call does not give them back.
        auto color = color_view();
        auto depth = depth_view();
        const std::uint64_t color_handle = handle_value(color->handle());
        const std::uint64_t depth_handle = handle_value(depth->handle());
        clear_record();
        // The error's name lacks the VK_ prefix, so it is added here, giving for example
        // vkCreateFramebuffer@1=VK_ERROR_OUT_OF_HOST_MEMORY. The number picks the first call to
        // that function, the one made next.
        inject(fmt::format("vkCreateFramebuffer@1=VK_{}", expected.name()));
        const auto failed = Framebuffer::create(render_pass, {std::move(color), std::move(depth)}, EXTENT, 1);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
        const auto calls = recorded_calls();
        // Exactly one destroy per view rules out both a leak and a double release on the error
        // path.
        EXPECT_EQ(count_calls(calls, {"vkDestroyImageView", {{"imageView", color_handle}}}), 1u);
        EXPECT_EQ(count_calls(calls, {"vkDestroyImageView", {{"imageView", depth_handle}}}), 1u);
        // The failed call produced no framebuffer, so there is no handle to destroy.
        EXPECT_EQ(count_calls(calls, {"vkDestroyFramebuffer"}), 0u);
        // The render pass was passed as a copy, so the failed attempt must have dropped that extra
        // share, leaving the test's own.
        EXPECT_EQ(render_pass.use_count(), 1u);
    }
    // The render pass still serves.
    EXPECT_TRUE(Framebuffer::create(render_pass, {color_view(), depth_view()}, EXTENT, 1).has_value());
}

TEST_F(RenderPassTest, FailedRenderPassReleasesTheDevice) {
    // Taken as a baseline and not written as a number, because the fixture and its allocator may
    // hold shares of the device too. Every failed round must return to this count.
    const std::size_t owners = device().use_count();
    for (const auto code : {RenderPassError::ERROR_OUT_OF_HOST_MEMORY,
                            RenderPassError::ERROR_OUT_OF_DEVICE_MEMORY}) {
        const RenderPassError expected(code);
        inject(fmt::format("vkCreateRenderPass@1=VK_{}", expected.name()));
        const auto failed = RenderPass::create(device(), {}, {}, {});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
        EXPECT_EQ(device().use_count(), owners);
    }
}

TEST_F(RenderPassTest, DebugRenderingsListTheFields) {
    const auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
    const std::string pass_text = fmt::format("{:?}", *render_pass);
    // This is a plain string, so its braces are single; the expected texts built with fmt::format
    // double theirs to print one.
    EXPECT_TRUE(pass_text.starts_with("RenderPass { device: Device { device: <DEVICE 0x")) << pass_text;
    EXPECT_TRUE(pass_text.ends_with(fmt::format(
        ", render_pass: <RENDER_PASS 0x{:x}>, host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
        handle_value(render_pass->handle()))))
        << pass_text;

    const auto color = color_view();
    const auto framebuffer = Framebuffer::create(render_pass, {color}, EXTENT, 1);
    ASSERT_TRUE(framebuffer.has_value());
    // The first dereference opens the result and the second the shared pointer, so the framebuffer
    // itself is formatted.
    const std::string text = fmt::format("{:?}", **framebuffer);
    // The rendering nests: the full render pass text, device included, comes first, followed by
    // the full text of each attached view in brackets. A change to either inner format therefore
    // changes this one as well.
    EXPECT_TRUE(text.starts_with(fmt::format("Framebuffer {{ render_pass: {}, attachments: [{:?}], ",
                                             pass_text, *color)))
        << text;
    EXPECT_TRUE(text.ends_with(fmt::format(
        "framebuffer: <FRAMEBUFFER 0x{:x}>, host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
        handle_value((*framebuffer)->handle()))))
        << text;
}

using RenderPassDeathTest = RenderPassTest;

// Making a description from a holder cannot fail, so its error type has no
// value to make, and every code is one it does not list.
static_assert(!std::is_default_constructible_v<SubpassDescriptionError>);
// A result code cannot be turned into this error by construction; from() is the route for codes,
// and the test below shows it stopping the process.
static_assert(!std::is_constructible_v<SubpassDescriptionError, VkResult>);
// An aggregate could still be built from a braced list of its members without any constructor, so
// this closes the gap the two checks above would leave.
static_assert(!std::is_aggregate_v<SubpassDescriptionError>);

// EXPECT_DEATH runs its statement in a child process and matches the text written to stderr, so
// the test itself survives. Even VK_SUCCESS must stop, since it is not an error and there is no
// value to represent it.
TEST(RenderPassRecordsDeathTest, SubpassDescriptionErrorListsNoCode) {
    EXPECT_DEATH((void)SubpassDescriptionError::from(VK_ERROR_OUT_OF_HOST_MEMORY),
                 "internal error: entered unreachable code: Cannot create SubpassDescriptionError "
                 "from A host memory allocation has failed");
    EXPECT_DEATH((void)SubpassDescriptionError::from(VK_SUCCESS),
                 "Cannot create SubpassDescriptionError from Command completed successfully");
}

// The alias reuses the fixture under a suite name ending in DeathTest, which GoogleTest runs ahead
// of the other suites.
TEST_F(RenderPassDeathTest, UnlistedResultsStop) {
    // The injection sits inside the death statement so that it takes effect in the child process.
    // Placed outside, it would still be pending in the parent and would hit the render pass
    // created just below.
    EXPECT_DEATH(
        {
            inject("vkCreateRenderPass@1=VK_ERROR_DEVICE_LOST");
            (void)make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
        },
        "internal error: entered unreachable code: Cannot create RenderPassError from The logical "
        "device has been lost");
    const auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
    // The message names the code by its description where one exists, as for the lost device
    // above, and otherwise by its plain name, as for ERROR_OUT_OF_DATE_KHR here.
    EXPECT_DEATH(
        {
            inject("vkCreateFramebuffer@1=VK_ERROR_OUT_OF_DATE_KHR");
            (void)Framebuffer::create(render_pass, {color_view()}, EXTENT, 1);
        },
        "internal error: entered unreachable code: Cannot create FramebufferError from ERROR_OUT_OF_DATE_KHR");
}

}  // namespace
}  // namespace brindok_core::test
