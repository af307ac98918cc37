// Rig users over the generated level: entering and leaving, chains of rigs (occupied around a
// rig, a destroyed member dropped), the messages with and without the frame loop, usable and
// nearest points, own rigs made once (200 spawns leave the rig count as it was), and users
// that outlive or die before their rigs.

#include "anim/runtime_rigs/rig_user.h"

#include <gtest/gtest.h>

#include <vector>

#include "object/base/deferred_release.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "rig_test_world.h"

namespace {

struct RigUserHeard {
  uint32_t type;
  uintptr_t payload;
};

class RigUserListener final : public CRigListener {
 public:
  uintptr_t OnRigMessage(const CMessage& message) override {
    const auto& rig = static_cast<const RigMessage&>(message);
    heard.push_back({rig.GetTypeId(), rig.Payload()});
    return answer;
  }
  std::vector<RigUserHeard> heard;
  uintptr_t answer = 42;
};

class RigUserOwnerStub final : public CRigUserOwner {
 public:
  void OnRigLost() override { ++lost; }
  uintptr_t GetIdentity() override { return 0x5151; }
  CGameObject* GetGameObject() override { return object; }
  bool GetProxyDirection(float* out3) override {
    for (int i = 0; i < 3; ++i) out3[i] = direction[i];
    return true;
  }
  void ClearRigFlags() override { ++cleared; }
  int lost = 0, cleared = 0;
  CGameObject* object = nullptr;
  float direction[3] = {0.0f, 0.0f, 0.0f};
};

bool gRigUserInLoop = false;

class RigUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    world.Start();
    if (HasFatalFailure()) return;
    world.ReadLevel();
    world.handler->PrepareRigs();
    gRigUserInLoop = false;
    RigGrid_InstallFrameLoopFlag([] { return gRigUserInLoop; });
  }
  void TearDown() override {
    RigGrid_InstallFrameLoopFlag(nullptr);
    world.Stop();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
  }
  CRuntimeRig* Wall(const char* name) { return RigRecordNamed(world.handler, name); }
  RigWorld world;
};

TEST_F(RigUserTest, EnterLeaveAndChains) {
  RigUserListener listener;
  world.handler->StaticRigs()->SetListener(&listener);
  CPlayerRigUser user, other;
  CRuntimeRig* a = Wall("RigWallA");
  CRuntimeRig* b = Wall("RigWallB");
  CRuntimeRig* c = Wall("RigWallC");
  // Free: the listener's answer; occupied: the occupant, nothing changes.
  EXPECT_EQ(user.EnterRig(b, 2), 42u);
  EXPECT_EQ(b->GetOccupant(), &user);
  EXPECT_NE(a->GetFlags() & RigFlag::kChainMark2, 0u);  // marked along the neighbours
  EXPECT_EQ(user.EnterRig(b, 0), reinterpret_cast<uintptr_t>(&user));
  EXPECT_EQ(other.EnterRig(b, 0), reinterpret_cast<uintptr_t>(&user));
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].type, RigMessageId::kRigEntered);
  user.SetRig(b);
  // Around b (radius 3): a and c join the chain behind b; b itself is never chained to itself.
  user.OccupyRigsAround(b);
  EXPECT_EQ(a->GetOccupant(), &user);
  EXPECT_EQ(c->GetOccupant(), &user);
  std::vector<CRuntimeRig*> chain;
  for (CRuntimeRig* r = b; r != nullptr && chain.size() < 10; r = r->GetChainNext()) chain.push_back(r);
  EXPECT_EQ(chain.size(), 3u);
  // Again: everything is occupied, the chain is unchanged.
  user.OccupyRigsAround(b);
  EXPECT_EQ(b->GetChainNext(), chain[1]);
  EXPECT_EQ(chain[2]->GetChainNext(), nullptr);
  // Removing the middle member links around it.
  user.RemoveRigFromChain(chain[1]);
  EXPECT_EQ(b->GetChainNext(), chain[2]);
  EXPECT_EQ(chain[1]->GetOccupant(), nullptr);
  listener.heard.clear();
  user.LeaveRig();
  for (CRuntimeRig* r : {a, b, c}) {
    EXPECT_EQ(r->GetOccupant(), nullptr);
    EXPECT_EQ(r->GetChainNext(), nullptr);
    EXPECT_EQ(r->GetFlags() & RigFlag::kChainMarks, 0u);
  }
  EXPECT_EQ(listener.heard.size(), 2u);
  for (const RigUserHeard& h : listener.heard) EXPECT_EQ(h.type, RigMessageId::kRigLeft);
  // Around a free rig: the rig lies within its own radius but is never chained to itself.
  user.OccupyRigsAround(a);
  EXPECT_NE(a->GetChainNext(), a);
  size_t members = 0;
  for (CRuntimeRig* r = a; r != nullptr && members < 10; r = r->GetChainNext()) ++members;
  EXPECT_EQ(members, 2u);  // c lies 4 from a, beyond its radius
  user.LeaveRigChain(a);
  for (CRuntimeRig* r : {a, b, c}) EXPECT_EQ(r->GetOccupant(), nullptr);
  // The held rig itself: the user leaves and holds nothing.
  user.EnterRig(a, 0);
  user.SetRig(a);
  user.RemoveRigFromChain(a);
  EXPECT_EQ(user.GetRig(), nullptr);
  EXPECT_EQ(a->GetOccupant(), nullptr);
  world.handler->StaticRigs()->SetListener(nullptr);
}

TEST_F(RigUserTest, DestroyedChainMemberIsDroppedAndOwnerTold) {
  RigUserOwnerStub owner;
  auto* user = new CSoldierRigUser();
  user->SetOwner(&owner);
  CRuntimeRig* first = world.handler->CreateRig(RigName32("RigDefCover"));
  CRuntimeRig* second = world.handler->CreateRig(RigName32("RigDefCover"));
  user->EnterRig(first, 0);
  user->SetRig(first);
  user->EnterRig(second, 0);
  first->SetChainNext(second);
  world.handler->DestroyRig(second);
  EXPECT_EQ(owner.lost, 1);
  EXPECT_EQ(first->GetChainNext(), nullptr);
  EXPECT_EQ(user->GetRig(), first);
  world.handler->DestroyRig(first);
  EXPECT_EQ(user->GetRig(), nullptr);
  EXPECT_EQ(owner.lost, 2);
  delete user;
}

TEST_F(RigUserTest, SoldierMessagesOnlyInTheFrameLoop) {
  RigUserListener listener;
  RigUserOwnerStub owner;
  CSoldierRigUser user;
  user.SetOwner(&owner);
  CRuntimeRig* a = Wall("RigWallA");
  CRuntimeRig* b = Wall("RigWallB");
  a->SetListener(&listener);
  b->SetListener(&listener);
  struct {
    bool inLoop;
    CRuntimeRig* next;
    std::vector<uint32_t> heard;
    int cleared;
  } steps[] = {
      {false, a, {}, 1},                                                         // building the level
      {true, b, {RigMessageId::kSoldierLeftRig, RigMessageId::kSoldierEnteredRig}, 0},
      {true, nullptr, {RigMessageId::kSoldierLeftRig}, 1},
      {false, nullptr, {}, 1},
  };
  for (const auto& step : steps) {
    gRigUserInLoop = step.inLoop;
    listener.heard.clear();
    owner.cleared = 0;
    user.SetRig(step.next);
    std::vector<uint32_t> types;
    for (const RigUserHeard& h : listener.heard) {
      types.push_back(h.type);
      EXPECT_EQ(h.payload, 0x5151u);
    }
    EXPECT_EQ(types, step.heard);
    EXPECT_EQ(owner.cleared, step.cleared);
    EXPECT_EQ(user.GetRig(), step.next);
  }
  a->SetListener(nullptr);
  b->SetListener(nullptr);
}

TEST_F(RigUserTest, UsablePoints) {
  CPlayerRigUser user, other;
  CRuntimeRig* a = Wall("RigWallA");  // Right
  CRuntimeRig* b = Wall("RigWallB");  // Left, Right, Back
  CRuntimeRig* c = Wall("RigWallC");  // Left
  RigPointCandidate left, right, behind, front;
  left.flags = RigFlag::kLeft;
  right.flags = RigFlag::kRight;
  behind.flags = RigFlag::kBehind;
  front.flags = RigFlag::kFront;
  struct {
    const CRuntimeRig* rig;
    const RigPointCandidate* candidate;
    bool usable;
  } cases[] = {{a, &left, false}, {a, &right, true}, {a, &behind, false}, {a, &front, true},
               {b, &left, true},  {b, &behind, true}, {c, &right, false}, {c, &left, true}};
  for (const auto& t : cases) EXPECT_EQ(user.IsPointUsable(t.rig, *t.candidate), t.usable);
  // The left neighbour held by another user refuses the left side; by this user it does not.
  other.EnterRig(a, 0);
  EXPECT_FALSE(user.IsPointUsable(b, left));
  EXPECT_TRUE(other.IsPointUsable(b, left));
  EXPECT_TRUE(user.IsPointUsable(b, right));
  other.LeaveRigChain(a);
  // Not a cover: every point is usable.
  CRuntimeRig* loose = world.handler->CreateRig(RigName32("RigDefAmbient"));
  EXPECT_TRUE(user.IsPointUsable(loose, left));
}

TEST_F(RigUserTest, NearestPointByStance) {
  CPlayerRigUser user;
  CRuntimeRig* b = Wall("RigWallB");
  RigPointCandidateList entries;
  b->GetEntryPoints(&entries);
  ASSERT_EQ(entries.count, 3u);
  // Poses after binding: 21 (stance 0), 721 (stance 2), 77 (none).
  struct {
    uint32_t stanceMode;
    int from;  // the candidate the search starts on
    int chosen;
  } cases[] = {{0, 2, 2}, {0, 0, 0}, {1, 2, 1}, {2, 1, 1}, {1, 1, 1}, {5, 1, 0}};
  for (const auto& t : cases) {
    RigPointCandidate out;
    ASSERT_TRUE(user.FindNearestRigPoint(true, entries.points[t.from].position, t.stanceMode, b, &out));
    EXPECT_EQ(out.pose, entries.points[t.chosen].pose) << t.stanceMode << " from " << t.from;
  }
  RigPointCandidate out;
  const float anywhere[3] = {0.0f, 0.0f, 0.0f};
  CRuntimeRig blank;
  EXPECT_FALSE(user.FindNearestRigPoint(true, anywhere, 0, &blank, &out));
  // Exits with stance mode 1: both poses are stance requests (722, 51): the nearer wins.
  RigPointCandidateList exits;
  b->GetExitPoints(&exits);
  ASSERT_TRUE(user.FindNearestRigPoint(false, exits.points[1].position, 1, b, &out));
  EXPECT_EQ(out.pose, 51u);
}

TEST_F(RigUserTest, NearestPointTieKeepsTheEarlier) {
  CRuntimeRigHandler& h = *world.handler;
  h.Clear();
  RigAnnounce(h, RigTypeKey::kDefinition, 1);
  RigAnnounce(h, RigTypeKey::kEntry, 2);
  RigFeedRecord(h, RigTypeKey::kDefinition, 1, {RigTestField(RigField::kEntryCount, 5, {2})});
  RigFeedRecord(h, RigTypeKey::kEntry, 2,
                {RigTestField(RigField::kDefinition, 4, {1}), RigTestField(RigField::kAnimPose, 4, {5}),
                 RigTestField::Floats(RigField::kPosition, {1.0f, 0.0f, 0.0f})});
  RigFeedRecord(h, RigTypeKey::kEntry, 3,
                {RigTestField(RigField::kDefinition, 4, {1}), RigTestField(RigField::kAnimPose, 4, {6}),
                 RigTestField::Floats(RigField::kPosition, {-1.0f, 0.0f, 0.0f})});
  CRuntimeRig* rig = h.CreateRig(1);
  CPlayerRigUser user;
  const float origin[3] = {0.0f, 0.0f, 5.0f};
  RigPointCandidate out;
  ASSERT_TRUE(user.FindNearestRigPoint(true, origin, 0, rig, &out));
  EXPECT_EQ(out.pose, 5u);
  // Stance mode 1 and no stance request among the poses: the first is taken anyway.
  ASSERT_TRUE(user.FindNearestRigPoint(true, origin, 1, rig, &out));
  EXPECT_EQ(out.pose, 5u);
}

TEST_F(RigUserTest, OwnRigsAreMadeOncePerUser) {
  CGameObject body;
  RQ::Matrix4 at;
  at.Identity();
  auto user = std::make_unique<CPlayerRigUser>();
  user->EnterRigAt(&body);
  const uint32_t afterFirst = world.handler->LiveRigCount();
  EXPECT_EQ(afterFirst, 2u);
  for (int spawn = 0; spawn < 200; ++spawn) {
    at.m[12] = static_cast<float>(spawn % 7);
    body.SetWorldMatrix(at);
    user->ReleaseRig();
    user->EnterRigAt(&body);
  }
  EXPECT_EQ(world.handler->LiveRigCount(), afterFirst);
  CRuntimeRig* held = user->GetRig();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held, user->OwnRig(0));
  EXPECT_NE(held->GetFlags() & RigFlag::kOwnRig, 0u);
  EXPECT_EQ(held->GetOccupant(), user.get());
  // Following: only beyond sqrt(0.5) horizontally.
  struct {
    float x, y;
    bool moves;
  } follows[] = {{at.m[12] + 0.5f, 0.5f, false}, {at.m[12] + 0.6f, 0.6f, true}};
  for (const auto& f : follows) {
    const float before = held->position[0];
    RQ::Matrix4 to = at;
    to.m[12] = f.x;
    to.m[13] = f.y;
    body.SetWorldMatrix(to);
    user->FollowWithOwnRig(&body);
    EXPECT_EQ(held->position[0] != before, f.moves);
    EXPECT_EQ(held->GetOccupant(), user.get());
  }
  // The user goes before its rigs: they stay with the handler, free of it.
  user.reset();
  EXPECT_EQ(world.handler->LiveRigCount(), afterFirst);
  for (CRuntimeRig* r = world.handler->LiveRigs(); r != nullptr; r = r->nextLive) {
    EXPECT_EQ(r->GetOccupant(), nullptr);
  }
  world.handler->DestroyInstances();
  EXPECT_EQ(world.handler->LiveRigCount(), 0u);
}

TEST_F(RigUserTest, HandlerDestroyingOwnRigsLeavesNoDanglingField) {
  RigUserOwnerStub owner;
  CSoldierRigUser soldier;
  soldier.SetOwner(&owner);
  CPlayerRigUser player;
  CGameObject body;
  player.EnterRigAt(&body);
  EXPECT_EQ(world.handler->LiveRigCount(), 7u);
  for (int i = 0; i < 5; ++i) EXPECT_NE(soldier.OwnRig(i), nullptr);
  // A level reset takes them all; the users forget them.
  world.handler->DestroyInstances();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(soldier.OwnRig(i), nullptr);
  EXPECT_EQ(player.OwnRig(0), nullptr);
  EXPECT_EQ(player.GetRig(), nullptr);
  // Made again on the next spawn.
  player.EnterRigAt(&body);
  EXPECT_EQ(world.handler->LiveRigCount(), 2u);
  // ForgetOwnRig leaves the held rig first.
  player.ForgetOwnRig();
  EXPECT_EQ(player.GetRig(), nullptr);
  EXPECT_EQ(player.OwnRig(0), nullptr);
  for (CRuntimeRig* r = world.handler->LiveRigs(); r != nullptr; r = r->nextLive) {
    EXPECT_EQ(r->GetOccupant(), nullptr);
  }
}

TEST_F(RigUserTest, SelectAndPlaceOwnRigs) {
  RigUserOwnerStub owner, target;
  CSoldierRigUser soldier;
  soldier.SetOwner(&owner);
  CPlayerRigUser player;
  // Nothing carries the bits: null (the base user too).
  EXPECT_EQ(soldier.SelectRig(RigFlag::kCoverPoint, &target), nullptr);
  EXPECT_EQ(player.SelectRig(RigFlag::kOwnRig, &target), nullptr);
  // The first own rig is chosen; a zero proxy direction keeps its orientation.
  CGameObject targetBody;
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = 3.0f;
  targetBody.SetWorldMatrix(m);
  target.object = &targetBody;
  CRuntimeRig* chosen = soldier.SelectRig(RigFlag::kOwnRig, &target);
  ASSERT_EQ(chosen, soldier.OwnRig(0));
  EXPECT_EQ(chosen->position[0], 0.0f);
  // With a direction: row 3 is the direction, the translation the target's.
  target.direction[0] = 1.0f;
  chosen = soldier.SelectRig(RigFlag::kOwnRig, &target);
  EXPECT_EQ(chosen->position[0], 3.0f);
  // PlaceOwnRig: the fifth rig at the object's position and heading, registered in the grid.
  EXPECT_EQ(soldier.PlaceOwnRig(nullptr), nullptr);
  CRuntimeRig* placed = soldier.PlaceOwnRig(&targetBody);
  ASSERT_EQ(placed, soldier.OwnRig(4));
  EXPECT_EQ(placed->position[0], 3.0f);
  EXPECT_TRUE(placed->IsInGrid());
  // NextOwnRig takes the one of the pair that is not held.
  soldier.SetRig(soldier.OwnRig(0));
  EXPECT_EQ(soldier.NextOwnRig(m), soldier.OwnRig(1));
  soldier.SetRig(soldier.OwnRig(1));
  EXPECT_EQ(soldier.NextOwnRig(m), soldier.OwnRig(0));
  soldier.SetRig(nullptr);
}

}  // namespace
