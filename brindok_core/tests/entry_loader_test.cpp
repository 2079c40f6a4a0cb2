// Opening the loader by the first of several names that opens: on macOS the
// documented name and then the versioned one that loader installs carry.
#include "brindok_core/entry/entry.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace brindok_core::entry {
namespace {

// Opens the loader from lists of names, which are tried in order until one opens. Lists with zero,
// one and two missing names before a real one must all give a working entry, while a list in which
// nothing opens returns the error of its first name. The last test ties these lists to the
// platform's own names and opens the loader by default.
TEST(EntryLoaderNames, TheFirstNameThatOpensIsTaken) {
    const char* loader = LOADER_LIBRARY_NAMES.back();
    for (const std::vector<const char*>& names : {
             std::vector<const char*>{loader},
             std::vector<const char*>{"gorlet-missing-loader-a", loader},
             std::vector<const char*>{"gorlet-missing-loader-a", "gorlet-missing-loader-b", loader},
         }) {
        auto entry = Entry::open_first(names);
        ASSERT_TRUE(entry) << names.size() << ": " << entry.error().message;
        EXPECT_NE(entry->get_instance_proc_addr()(VK_NULL_HANDLE, "vkCreateInstance"), nullptr);
    }
}

// The second name fails too, but its text must not replace the first one's. An empty list also has
// to fail, though it has no first name whose error could be returned.
TEST(EntryLoaderNames, NoNameThatOpensIsTheFirstNamesError) {
    const std::vector<const char*> names{"gorlet-missing-loader-a", "gorlet-missing-loader-b"};
    const auto entry = Entry::open_first(names);
    ASSERT_FALSE(entry);
    EXPECT_FALSE(entry.error().message.empty());
#if !defined(_WIN32)  // Windows' text does not name the file
    EXPECT_NE(entry.error().message.find("gorlet-missing-loader-a"), std::string::npos) << entry.error().message;
    EXPECT_EQ(entry.error().message.find("gorlet-missing-loader-b"), std::string::npos) << entry.error().message;
#endif
    EXPECT_FALSE(Entry::open_first({}));
}

TEST(EntryLoaderNames, ThePlatformsNamesStartWithTheDocumentedOne) {
    EXPECT_STREQ(LOADER_LIBRARY_NAME, LOADER_LIBRARY_NAMES.front());
#if defined(_WIN32)
    // Compared as string views, because comparing const char* elements would compare addresses.
    EXPECT_EQ(std::vector<std::string_view>(LOADER_LIBRARY_NAMES.begin(), LOADER_LIBRARY_NAMES.end()),
              std::vector<std::string_view>{"vulkan-1.dll"});
#elif defined(__APPLE__)
    // The outer parentheses keep the comma in the list from splitting the macro's arguments.
    EXPECT_EQ(std::vector<std::string_view>(LOADER_LIBRARY_NAMES.begin(), LOADER_LIBRARY_NAMES.end()),
              (std::vector<std::string_view>{"libvulkan.dylib", "libvulkan.1.dylib"}));
#else
    EXPECT_EQ(std::vector<std::string_view>(LOADER_LIBRARY_NAMES.begin(), LOADER_LIBRARY_NAMES.end()),
              std::vector<std::string_view>{"libvulkan.so.1"});
#endif
    const auto entry = Entry::create();
    EXPECT_TRUE(entry) << entry.error().message;
}

}  // namespace
}  // namespace brindok_core::entry
