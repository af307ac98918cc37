// Event-state trees: the active path that ChangeState moves (exits from the leaf up, the
// nearest owning ancestor kept), handlers of the active path from the leaf up, an id that no
// state owns, and states that go away while the tree still names them.

#include "object/entity/event_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "object/entity_probes.h"

namespace event_state_test {
namespace {

using entity_probes::EntityTest;
using entity_probes::Journal;
using entity_probes::Lines;

class TestState;

class Handler : public StateEventHandler {
 public:
  Handler(std::string tag, uint32_t event) : tag_(std::move(tag)), event_(event) {}
  void Invoke(const CMessage& message, EventStateObject& state) const override;
  uint32_t GetEventId() const override { return event_; }
  std::function<void(EventStateObject&)> action;

 private:
  std::string tag_;
  uint32_t event_;
};

class TestState : public EventStateObject {
 public:
  TestState(std::string name, uint32_t id) : name(std::move(name)), id_(id) {}
  uint32_t GetStateId() const override { return id_; }
  void RegisterStates() override {
    for (TestState* child : children) child->AttachToParent(this);
  }
  void RegisterHandlers() override {
    Journal().push_back("handlers " + name);
    for (const Handler* handler : handlers) AddHandler(handler);
  }
  void OnEnter() override {
    Journal().push_back("enter " + name);
    if (onEnter) onEnter();
  }
  void OnExit() override {
    Journal().push_back("exit " + name);
    if (onExit) onExit();
  }

  std::string name;
  std::vector<TestState*> children;
  std::vector<const Handler*> handlers;
  std::function<void()> onEnter;
  std::function<void()> onExit;

 private:
  uint32_t id_;
};

void Handler::Invoke(const CMessage& message, EventStateObject& state) const {
  Journal().push_back(tag_ + " " + std::to_string(message.GetTypeId()) + " in " +
                      static_cast<TestState&>(state).name);
  if (action) action(state);
}

constexpr uint32_t kIdA = 1, kIdB = 2, kIdA1 = 11;
constexpr uint32_t kBoth = 50, kRootOnly = 51, kAOnly = 52, kChange = 60;

// R { A { A1 }, B }, with handlers for kBoth in R and A1, kRootOnly in R and kAOnly in A.
class EventStateTree : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    r.children = {&a, &b};
    a.children = {&a1};
    r.handlers = {&rBoth, &rOnly};
    a.handlers = {&aOnly};
    a1.handlers = {&a1Both};
  }
  // Started, with the path R, A, A1; the journal emptied.
  void StartOnLeafA1() {
    r.StartAsRoot(&owner);
    r.ChangeState(kIdA);
    r.ChangeState(kIdA1);
    ASSERT_EQ(r.FindActiveLeaf(), &a1);
    Journal().clear();
  }
  Lines Path() {
    Lines path;
    for (EventStateObject* s = &r; s != nullptr; s = s->Active() == s ? nullptr : s->Active()) {
      path.push_back(static_cast<TestState*>(s)->name);
    }
    return path;
  }
  void Send(uint32_t event) {
    CEvent message(event, 0);
    SendEvent(message);
  }

  int owner = 0;
  Handler rBoth{"R-both", kBoth}, rOnly{"R-only", kRootOnly}, aOnly{"A-only", kAOnly};
  Handler a1Both{"A1-both", kBoth};
  TestState r{"R", 100}, a{"A", kIdA}, b{"B", kIdB}, a1{"A1", kIdA1};
};

TEST_F(EventStateTree, StartingTheRootSubscribesItRegistersTheTreeAndEntersIt) {
  r.StartAsRoot(&owner);
  EXPECT_EQ(TakeJournal(), (Lines{"handlers R", "enter R"}));
  EXPECT_EQ(r.Owner(), &owner);
  EXPECT_EQ(r.ChildCount(), 2u);
  EXPECT_EQ(a.ChildCount(), 1u);
  EXPECT_EQ(a1.Parent(), &a);
  EXPECT_EQ(r.SubscriptionEntries(), 1);
  EXPECT_EQ(GetEventSubscriptions().count(0), 1u) << "children are not subscribed";
  EXPECT_EQ(r.GetName(), nullptr);
  Send(kRootOnly);
  EXPECT_EQ(TakeJournal(), (Lines{"R-only 51 in R"}));
}

TEST_F(EventStateTree, ChangingToATopLevelSiblingExitsFromTheLeafUp) {
  StartOnLeafA1();
  r.ChangeState(kIdB);
  EXPECT_EQ(TakeJournal(), (Lines{"exit A1", "exit A", "handlers B", "enter B"}));
  EXPECT_EQ(Path(), (Lines{"R", "B"}));
  EXPECT_TRUE(r.HasHandler(kRootOnly)) << "the root keeps its handlers";
  EXPECT_FALSE(a.HasHandler(kAOnly));
  EXPECT_EQ(a.Active(), nullptr);
  EXPECT_EQ(a1.Active(), nullptr);
  Send(kAOnly);
  EXPECT_TRUE(Journal().empty()) << "A's handlers left with it";
  r.ChangeState(kIdA);
  Send(kAOnly);
  EXPECT_EQ(Journal().back(), "A-only 52 in A");
}

TEST_F(EventStateTree, ChangingToAChildOfTheLeafLeavesNothing) {
  r.StartAsRoot(&owner);
  r.ChangeState(kIdA);
  Journal().clear();
  a1.ChangeState(kIdA1);  // any state of the tree finds the leaf
  EXPECT_EQ(TakeJournal(), (Lines{"handlers A1", "enter A1"}));
  EXPECT_EQ(Path(), (Lines{"R", "A", "A1"}));
}

TEST_F(EventStateTree, MessagesGoToTheInnermostStateWithAHandler) {
  StartOnLeafA1();
  const struct {
    uint32_t event;
    Lines handled;
  } cases[] = {
      {kBoth, {"A1-both 50 in A1"}},
      {kRootOnly, {"R-only 51 in R"}},
      {kAOnly, {"A-only 52 in A"}},
      {99, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.event);
    Send(k.event);
    EXPECT_EQ(TakeJournal(), k.handled);
  }
}

TEST_F(EventStateTree, ASecondHandlerForTheSameEventReplacesTheFirst) {
  Handler second{"R-second", kRootOnly};
  r.handlers = {&rOnly, &second};
  r.StartAsRoot(&owner);
  Journal().clear();
  Send(kRootOnly);
  EXPECT_EQ(TakeJournal(), (Lines{"R-second 51 in R"}));
}

TEST_F(EventStateTree, AStateMayEnterADefaultChildFromItsOnEnter) {
  a.onEnter = [&] { a.ChangeState(kIdA1); };
  r.StartAsRoot(&owner);
  r.ChangeState(kIdA);
  EXPECT_EQ(r.FindActiveLeaf(), &a1);
  EXPECT_EQ(Path(), (Lines{"R", "A", "A1"}));
}

TEST_F(EventStateTree, AHandlerMayChangeStateAndEmptyItsOwnMap) {
  StartOnLeafA1();
  a1Both.action = [](EventStateObject& state) { state.ChangeState(kIdB); };
  Send(kBoth);
  EXPECT_EQ(TakeJournal(),
            (Lines{"A1-both 50 in A1", "exit A1", "exit A", "handlers B", "enter B"}));
  EXPECT_FALSE(a1.HasHandler(kBoth));
}

// The callers never ask for an id that no state on the path owns; leaving states first and
// then finding nobody to enter would leave the tree without a leaf.
TEST_F(EventStateTree, AnIdThatNoStateOnThePathOwnsIsIgnoredBeforeAnyExit) {
  StartOnLeafA1();
  r.ChangeState(999);
  a.ChangeState(kIdA);  // owned by the root: A1 and A are left, A is entered again
  EXPECT_EQ(TakeJournal(), (Lines{"exit A1", "exit A", "handlers A", "enter A"}));
  r.ChangeState(kIdA1);
  Journal().clear();
  r.ChangeState(100);  // the root's own id: nobody's child
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(Path(), (Lines{"R", "A", "A1"}));
}

TEST_F(EventStateTree, ATreeNotStartedIgnoresMessagesAndEntersUnderItsRoot) {
  r.AttachToParent(nullptr);  // subscribed, registered, not active
  EXPECT_EQ(r.SubscriptionEntries(), 1);
  EXPECT_EQ(a1.Parent(), &a);
  Send(kRootOnly);
  r.ChangeState(999);
  EXPECT_TRUE(Journal().empty());
  a1.ChangeState(kIdB);
  EXPECT_EQ(TakeJournal(), (Lines{"handlers B", "enter B"}));
  EXPECT_EQ(r.Active(), &b);
  EXPECT_EQ(r.FindActiveLeaf(), &b);
}

// While A is being left its active child is already cleared: a search for the leaf from there
// meets a null after going back to the root once, and must stop rather than start again.
TEST_F(EventStateTree, AMessageWhileTheTreeIsHalfLeftFindsNoLeaf) {
  StartOnLeafA1();
  a.onExit = [&] { Send(kRootOnly); };
  r.ChangeState(kIdB);
  EXPECT_EQ(TakeJournal(), (Lines{"exit A1", "exit A", "handlers B", "enter B"}));
}

TEST_F(EventStateTree, AStateDestroyedBeforeItsParentLeavesItAndTheParentBecomesTheLeaf) {
  auto child = std::make_unique<TestState>("C", 7);
  a.children = {&a1, child.get()};
  r.StartAsRoot(&owner);
  r.ChangeState(kIdA);
  r.ChangeState(7);
  ASSERT_EQ(r.FindActiveLeaf(), child.get());
  child.reset();
  EXPECT_EQ(a.ChildCount(), 1u);
  EXPECT_EQ(r.FindActiveLeaf(), &a);
  Journal().clear();
  Send(kAOnly);
  r.ChangeState(kIdB);
  EXPECT_EQ(TakeJournal(),
            (Lines{"A-only 52 in A", "exit A", "handlers B", "enter B"}));
}

TEST_F(EntityTest, DestroyingTheRootUnsubscribesItAndLetsItsChildrenGo) {
  TestState child("C", 3);
  {
    TestState root("R", 100);
    root.children = {&child};
    root.StartAsRoot(nullptr);
    EXPECT_EQ(GetEventSubscriptions().size(), 1u);
  }
  EXPECT_TRUE(GetEventSubscriptions().empty());
  EXPECT_EQ(child.Parent(), nullptr);
  EXPECT_EQ(child.FindActiveLeaf(), nullptr);
}

}  // namespace
}  // namespace event_state_test
