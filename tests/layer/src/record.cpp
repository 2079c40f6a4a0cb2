/*
 * Builds one record line from front to back: the constructor puts the command, each later call
 * appends its part, and commit adds the newline and passes the whole text to write_line. Nothing
 * is reordered, so arguments must be added before arrow or result. An injection mark goes after
 * the result it explains.
 */
#include "tests/layer/src/record.hpp"

#include "tests/layer/src/commands.hpp"

namespace gorlet::test::layer {

namespace {

void put_result(fmt::memory_buffer& buffer, VkResult result) {
    if (const char* name = result_name(result))
        fmt::format_to(std::back_inserter(buffer), "{}", name);
    else
        fmt::format_to(std::back_inserter(buffer), "{}", static_cast<int32_t>(result));
}

}  // namespace

Line::Line(std::string_view command) { buffer_.append(command); }

void Line::put_key(std::string_view key) { fmt::format_to(std::back_inserter(buffer_), " {}=", key); }

void Line::put_key(const Key& key) {
    fmt::format_to(std::back_inserter(buffer_), " {}[{}].{}=", key.param, key.index, key.member);
}

void Line::chain(std::string_view key, const void* next) {
    bool first = true;
    for (auto* link = static_cast<const VkBaseInStructure*>(next); link != nullptr; link = link->pNext) {
        if (link->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO ||
            link->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO)
            continue;
        // The key waits for the first link that is kept, so a chain of loader links alone adds
        // nothing.
        if (first) put_key(key);
        fmt::format_to(std::back_inserter(buffer_), "{}{}", first ? "" : ",", static_cast<int32_t>(link->sType));
        first = false;
    }
}

void Line::arrow() {
    if (arrow_) return;
    arrow_ = true;
    buffer_.append(std::string_view(" ->"));
}

void Line::result(VkResult result) {
    arrow();
    buffer_.push_back(' ');
    put_result(buffer_, result);
}

void Line::injection(const Decision& decision, VkResult driver) {
    // If the driver was called and itself returned a negative result, no mark is added.
    if (!decision.injected) return;
    if (!decision.call_down) {
        buffer_.append(std::string_view(" injected=skip"));
    } else if (driver >= 0) {
        buffer_.append(std::string_view(" injected="));
        put_result(buffer_, driver);
    }
}

void Line::commit() {
    buffer_.push_back('\n');
    write_line(std::string_view(buffer_.data(), buffer_.size()));
}

}  // namespace gorlet::test::layer
