// A parent and a child held through the shared owner that write their
// destruction into a log, so tests can read the order objects went in.
#pragma once

#include <string>
#include <vector>

#include "brindok_core/util/shared.hpp"

namespace brindok_core::test {

using Log = std::vector<std::string>;

struct Parent {
    Log* log;
    ~Parent() { log->push_back("parent"); }
};

// Releases "its handle" in the destructor body; the parent owner member goes
// afterwards, as every wrapper object does it.
struct Child {
    util::Shared<Parent> parent;
    Log* log;
    ~Child() { log->push_back(parent.use_count() > 0 ? "child (parent alive)" : "child"); }
};

}  // namespace brindok_core::test
