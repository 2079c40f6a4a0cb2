/*
 * Checks how the library's Shared and Weak owners count, release and destroy their objects. Parent
 * and Child write to a Log when they are destroyed, so an empty log means that nothing has been
 * destroyed yet, and the order of the entries is the order of destruction.
 */
#include "brindok_core/util/shared.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brindok_core/tests/owner_log.hpp"

namespace {

using brindok_core::util::Shared;
using brindok_core::util::Weak;

using brindok_core::test::Child;
using brindok_core::test::Log;
using brindok_core::test::Parent;

class OnlyThroughFactory {
public:
    static Shared<OnlyThroughFactory> create(int value) { return Shared<OnlyThroughFactory>::make(value); }
    int value() const { return value_; }

private:
    // Shared::make constructs the object through SharedAccess. Without this friendship the private
    // constructor would be out of its reach and create() would not compile.
    friend brindok_core::util::SharedAccess;
    explicit OnlyThroughFactory(int value) : value_(value) {}
    int value_;
};

TEST(Shared, CountsFollowCopiesWeakOwnersAndDrops) {
    Log log;
    auto owner = Shared<Parent>::make(&log);
    EXPECT_EQ(owner.use_count(), 1u);
    EXPECT_EQ(owner.weak_count(), 0u);
    {
        Shared<Parent> copy = owner;
        EXPECT_EQ(owner.use_count(), 2u);
        EXPECT_TRUE(Shared<Parent>::ptr_eq(owner, copy));
        Weak<Parent> weak = owner.downgrade();
        EXPECT_EQ(owner.weak_count(), 1u);
        Weak<Parent> weak_copy = weak;
        EXPECT_EQ(owner.weak_count(), 2u);
        // A successful upgrade is a strong owner of its own: `owner`, `copy` and `upgraded` make
        // three.
        auto upgraded = weak.upgrade();
        ASSERT_TRUE(upgraded.has_value());
        EXPECT_EQ(owner.use_count(), 3u);
        EXPECT_EQ(upgraded->get(), owner.get());
    }
    EXPECT_EQ(owner.use_count(), 1u);
    EXPECT_EQ(owner.weak_count(), 0u);
    EXPECT_TRUE(log.empty());

    Shared<Parent> moved = std::move(owner);
    EXPECT_EQ(owner.use_count(), 0u);  // NOLINT(bugprone-use-after-move): the empty state is the point
    EXPECT_EQ(moved.use_count(), 1u);
    EXPECT_TRUE(log.empty());
}

TEST(Shared, AssignmentReleasesThePreviousObject) {
    Log first_log, second_log;
    auto owner = Shared<Parent>::make(&first_log);
    auto other = Shared<Parent>::make(&second_log);
    // `owner` was the first object's only owner, so the assignment itself destroys that object,
    // and the second object gains an owner.
    owner = other;
    EXPECT_EQ(first_log, Log{"parent"});
    EXPECT_EQ(other.use_count(), 2u);
    owner = owner;  // self-assignment keeps the object
    EXPECT_EQ(other.use_count(), 2u);
    EXPECT_TRUE(second_log.empty());
}

TEST(Shared, WeakUpgradeFailsOnceTheObjectIsGone) {
    Log log;
    Weak<Parent> weak;
    // A default-made Weak refers to no object, and upgrading it must fail cleanly.
    EXPECT_FALSE(weak.upgrade().has_value());
    {
        auto owner = Shared<Parent>::make(&log);
        weak = owner.downgrade();
        EXPECT_EQ(weak.strong_count(), 1u);
    }
    EXPECT_EQ(log, Log{"parent"});
    // The Weak outlives the object and can still be asked for its count.
    EXPECT_EQ(weak.strong_count(), 0u);
    EXPECT_FALSE(weak.upgrade().has_value());
}

TEST(Shared, ChildIsDestroyedBeforeTheParentItKeepsAlive) {
    Log log;
    // The local parent owner ends with the lambda, which leaves the child's member as the only
    // one.
    auto child = [&] {
        auto parent = Shared<Parent>::make(&log);
        return Shared<Child>::make(parent, &log);
    }();
    // The program's own parent owner is gone; the child keeps the parent.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(child->parent.use_count(), 1u);
    // Assigning a new child drops the old one. Its destructor logs first, while its parent member
    // is still alive, and releasing that member then destroys the parent. The new pair shares the
    // log but is still alive, so it adds nothing.
    child = Shared<Child>::make(Shared<Parent>::make(&log), &log);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(log, (Log{"child (parent alive)", "parent"}));
}

TEST(Shared, MakeReachesPrivateConstructorsThroughSharedAccess) {
    auto object = OnlyThroughFactory::create(7);
    EXPECT_EQ(object->value(), 7);
    EXPECT_EQ((*object).value(), 7);
}

}  // namespace
