// Reading record lines back: the parts of a line, and matching calls.
#include "tests/layer/client.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace gorlet::test::layer {
namespace {

// Each sample line has a different shape after the command: no arrow, an output without a result,
// a result with outputs, and the two injection marks.
TEST(RecordLine, SplitsArgumentsResultAndOutputs) {
    const auto destroy = parse_call("vkDestroyFence device=0x1 fence=0x2a");
    ASSERT_TRUE(destroy.has_value()) << destroy.error();
    EXPECT_EQ(destroy->command, "vkDestroyFence");
    EXPECT_EQ(destroy->handle("fence"), 0x2au);
    EXPECT_FALSE(destroy->result.has_value());
    EXPECT_TRUE(destroy->outputs.empty());

    // vkGetDeviceQueue returns void, so the text after the arrow starts with an output and result
    // has to stay empty.
    const auto queue = parse_call("vkGetDeviceQueue device=0x1 queueFamilyIndex=0 queueIndex=0 -> out=0x3");
    ASSERT_TRUE(queue.has_value()) << queue.error();
    EXPECT_FALSE(queue->result.has_value());
    EXPECT_EQ(queue->argument("queueIndex"), "0");
    EXPECT_EQ(queue->created(), 3u);

    const auto buffers = parse_call("vkAllocateCommandBuffers device=0x1 pAllocateInfo.commandBufferCount=2 -> VK_SUCCESS out=0x4,0x5");
    ASSERT_TRUE(buffers.has_value()) << buffers.error();
    EXPECT_EQ(buffers->result, "VK_SUCCESS");
    EXPECT_EQ(buffers->created_all(), (std::vector<uint64_t>{4, 5}));

    // A key with nothing after its equals sign is an empty list, which is what Line::handles
    // writes for a count of 0.
    const auto wait = parse_call("vkWaitForFences device=0x1 fenceCount=0 pFences= waitAll=1 -> VK_TIMEOUT injected=skip");
    ASSERT_TRUE(wait.has_value()) << wait.error();
    EXPECT_TRUE(wait->handles("pFences").empty());
    EXPECT_EQ(wait->result, "VK_TIMEOUT");
    EXPECT_EQ(wait->injection, Injection::skipped);
    EXPECT_FALSE(wait->created().has_value());

    // A result name after injected= is what the driver returned before it was replaced. It goes to
    // driver_result and must not show up among the outputs.
    const auto present = parse_call("vkQueuePresentKHR queue=0x1 pPresentInfo.pImageIndices=2 -> VK_SUBOPTIMAL_KHR injected=VK_SUCCESS");
    ASSERT_TRUE(present.has_value()) << present.error();
    EXPECT_EQ(present->injection, Injection::replaced);
    EXPECT_EQ(present->driver_result, "VK_SUCCESS");
    EXPECT_TRUE(present->outputs.empty());
}

// A key no record of the command can hold fails the test that asks, where a
// field this call left out is only absent.
TEST(RecordLine, AKeyNoRecordOfTheCommandHoldsFailsTheTest) {
    const auto create = parse_call("vkCreateFence device=0x1 pCreateInfo.flags=0x1 -> VK_SUCCESS out=0x2");
    ASSERT_TRUE(create.has_value()) << create.error();
    // The accessor itself raises the test failure, so the macro catches it and checks that its
    // message contains the given text.
    EXPECT_NONFATAL_FAILURE((void)create->argument("pCreateInfo.flag"),
                            "a record of vkCreateFence has no argument pCreateInfo.flag; its arguments are: "
                            "device pCreateInfo.flags");
    EXPECT_NONFATAL_FAILURE((void)create->output("pFence"), "a record of vkCreateFence has no output pFence");
    EXPECT_NONFATAL_FAILURE((void)parse_call("vkNotACommand a=1")->argument("a"),
                            "the test layer records no command vkNotACommand");

    // With submitCount=0 the line holds no pSubmits member. The count of element 3 is still a key
    // that the command can record, so it is merely absent, while commandBuffers is a key that no
    // submit record has.
    const auto submit = parse_call("vkQueueSubmit queue=0x1 submitCount=0 fence=0x0 -> VK_SUCCESS");
    ASSERT_TRUE(submit.has_value()) << submit.error();
    EXPECT_FALSE(submit->argument("pSubmits[3].commandBufferCount").has_value());
    EXPECT_NONFATAL_FAILURE((void)submit->argument("pSubmits[0].commandBuffers"),
                            "a record of vkQueueSubmit has no argument pSubmits[0].commandBuffers");
}

TEST(RecordLine, RejectsLinesThatAreNotRecords) {
    // In turn: nothing at all, plain text, an argument without an equals sign, two results, and a
    // result after an output.
    for (const char* line : {"", "hello world", "vkCreateFence stray -> VK_SUCCESS", "vkCreateFence -> VK_SUCCESS VK_SUCCESS",
                             "vkCreateFence -> out=0x1 VK_SUCCESS"}) {
        EXPECT_FALSE(parse_call(line).has_value()) << '"' << line << '"';
    }
}

TEST(RecordMatch, FindsHandlesInListsAndReportsTheMissingCall) {
    std::vector<Call> calls;
    for (const char* line : {"vkCreateFence device=0x1 -> VK_SUCCESS out=0x7", "vkWaitForFences device=0x1 pFences=0x6,0x7 -> VK_SUCCESS",
                             "vkDestroyFence device=0x1 fence=0x7"})
        calls.push_back(*parse_call(line));

    // find_call gives the index of the match, and a handle matches when it is anywhere in the
    // list: 7 is the second entry of 0x6,0x7 in the call at index 1.
    EXPECT_EQ(find_call(calls, {"vkWaitForFences", {{"pFences", 7}}}), 1u);
    EXPECT_FALSE(find_call(calls, {"vkWaitForFences", {{"pFences", 8}}}).has_value());
    // The last argument is the index to start from. The one vkCreateFence is at index 0, so a
    // search from 1 misses it.
    EXPECT_FALSE(find_call(calls, {"vkCreateFence", {{"out", 7}}}, 1).has_value());
    EXPECT_EQ(count_calls(calls, {"vkDestroyFence"}), 1u);

    EXPECT_TRUE(calls_in_order(calls, {{"vkCreateFence", {{"out", 7}}}, {"vkDestroyFence", {{"fence", 7}}}}));
    // The destroy matches at index 2, which leaves nothing after it for the create. The message
    // must say that the create exists but came earlier.
    const auto reversed = calls_in_order(calls, {{"vkDestroyFence"}, {"vkCreateFence"}});
    EXPECT_FALSE(reversed);
    EXPECT_NE(std::string(reversed.message()).find("(vkCreateFence) at record line 3 or later, but it is only earlier"),
              std::string::npos)
        << reversed.message();
}

}  // namespace
}  // namespace gorlet::test::layer
