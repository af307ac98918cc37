// Networked objects: the base defaults, the three constructors, registration while the network
// is active, and what a destroyed object leaves behind (nothing, send records included). The
// session list and the connections' lists hold the same objects, also when one is full.

#include "net/objects/net_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/session/session_manager.h"
#include "net_test_support.h"

namespace {

using net_test::LoopbackLinks;
using net_test::NetworkFixture;
using net_test::RecordingObject;

// Only the base's own operations.
class PlainNetObject : public NetObject {
 public:
  // The four priority values are all different, so the checks on basePriority, priorityStep, spare
  // and lossPriorityStep would show two of them swapped. The 5 is the initial mask.
  PlainNetObject() : NetObject({2, 1, 7, 3}, 47, 0x5) {}
};

class NetObjectTest : public NetworkFixture {};

TEST_F(NetObjectTest, TheBaseDefaults) {
  PlainNetObject object;
  BitStream stream;
  // Even with a full mask the base packs nothing: it reports no bits as sent and leaves the stream
  // at zero bytes.
  EXPECT_EQ(object.PackUpdate(0, stream, 0xFF, false), 0u);
  EXPECT_EQ(stream.GetByteLength(), 0);
  EXPECT_EQ(object.RemoveSentBits(0b1101, 0b0101), 0b1000u);
  EXPECT_EQ(object.RemoveSentBits(0b0001, 0b0011), 0b0010u);  // XOR, as the classes expect
  EXPECT_EQ(object.MergeDirtyMask(0b0101, 0b0011), 0b0111u);
  EXPECT_TRUE(object.IsMaskEmpty(0));
  EXPECT_FALSE(object.IsMaskEmpty(0x80000000u));
  object.dirtyMask = 9;
  // ResetDirtyMask in the base is a stub that answers 0 and leaves the mask at 9; ClearDirtyMask
  // is the call that really empties it.
  EXPECT_EQ(object.ResetDirtyMask(), 0u);
  EXPECT_EQ(object.dirtyMask, 9u);
  object.ClearDirtyMask();
  EXPECT_EQ(object.dirtyMask, 0u);
  EXPECT_EQ(object.GetRequiredLevel(), 0xFFFFFFFFu);
  EXPECT_EQ(object.GetHandler(), nullptr);
  EXPECT_EQ(object.basePriority, 2);
  EXPECT_EQ(object.priorityStep, 1);
  EXPECT_EQ(object.spare, 7);
  EXPECT_EQ(object.lossPriorityStep, 3);
  EXPECT_EQ(object.initialMask, 5u);
}

TEST_F(NetObjectTest, FreshIdsTakeTheLocalIndexAndAreMadeHereGivenIdsAreNot) {
  const struct {
    const char* what;
    uint8_t localIndex;
    uint32_t expected;
  } cases[] = {{"no session info", 255, MakeNetId(255, 9)}, {"lobby game", 0, MakeNetId(0, 9)}};
  for (const auto& c : cases) {
    // The index must be set before the object is built, because the constructor takes it into the
    // id: index 0 and class 9 give MakeNetId(0, 9). The spawner dies at the end of each pass.
    SetNetLocalPlayerIndex(c.localIndex);
    class Spawner : public NetObject {
     public:
      Spawner() : NetObject({}, 9, 1) {}
    } spawner;
    EXPECT_EQ(spawner.netId, c.expected) << c.what;
    EXPECT_TRUE(spawner.MadeHere()) << c.what;
    EXPECT_TRUE(spawner.IsRegistered()) << c.what;
  }
  // The local index is still 0 from the last case.
  RecordingObject owned(20, {4}, 4);
  EXPECT_TRUE(owned.MadeHere());
  // The given id carries index 6 while the local index is 0. The object keeps that id, does not
  // count as made here, and can still be looked up like any other.
  RecordingObject named(GivenNetId{MakeNetId(6, 25)}, {4});
  EXPECT_EQ(named.netId, MakeNetId(6, 25));
  EXPECT_FALSE(named.MadeHere());
  EXPECT_EQ(LookupNetObject(MakeNetId(6, 25)), &named);
}

TEST_F(NetObjectTest, AGivenIdThatIsLiveIsRefused) {
  RecordingObject first(GivenNetId{MakeNetId(2, 150)}, {4});
  // Read between the two constructions, so that the difference of 1 belongs to the refused object
  // alone.
  const uint32_t before = UnreplicatedNetObjects();
  RecordingObject second(GivenNetId{MakeNetId(2, 150)}, {4});
  EXPECT_TRUE(first.IsRegistered());
  EXPECT_FALSE(second.IsRegistered());
  EXPECT_EQ(UnreplicatedNetObjects(), before + 1);
  EXPECT_EQ(LookupNetObject(MakeNetId(2, 150)), &first);
  EXPECT_EQ(GetSessionManager().Objects().ActiveCount(), 1);
}

TEST_F(NetObjectTest, RegisteredObjectsAreNewestFirstInTheSessionListAndEveryConnection) {
  // One object is made before the connection and one after it, so the connection's list is tested
  // both for what it takes over when added and for what is registered later.
  RecordingObject a(47, {4});
  const uint32_t id =
      GetSessionManager().AddConnection(PeerLinkRecord{LoopbackLinks::Handle(1), 0, 0, 77}, 77, 2);
  RecordingObject b(47, {4});
  GameConnection* connection = GetSessionManager().FindGameConnection(id);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->PlayerIndex(), 2);
  std::vector<NetObject*> session;
  for (auto* n = GetSessionManager().Objects().First(); n; n = GetSessionManager().Objects().Next(n)) {
    session.push_back(n->value.object);
  }
  std::vector<NetObject*> seen;
  for (auto* n = connection->Objects().First(); n; n = connection->Objects().Next(n)) {
    seen.push_back(n->value.object);
    EXPECT_EQ(n->value.pending, 1u);  // the initial mask
    EXPECT_EQ(n->value.priority, 3);  // the base priority
  }
  EXPECT_EQ(session, (std::vector<NetObject*>{&b, &a}));
  EXPECT_EQ(seen, session);
}

TEST_F(NetObjectTest, ADestroyedObjectLeavesTheTableTheListsAndEverySendRecord) {
  const uint32_t id =
      GetSessionManager().AddConnection(PeerLinkRecord{LoopbackLinks::Handle(1), 0, 0, 5}, 5, 0);
  GameConnection* connection = GetSessionManager().FindGameConnection(id);
  connection->SetLevel(3);
  // The least a message sender's block state must supply. It is declared before the sender and so
  // outlives it.
  struct SenderState : ReliableBlockState {
    uint32_t PreviousBlockEnd(uint8_t) const override { return 0; }
    void LowerPreviousBlockEnd(uint8_t, uint32_t) override {}
  } state;
  auto sender = std::make_unique<RecordingObject>(1, std::vector<int>{8});
  RecordingObject other(47, {4});
  GetSessionManager().SetMessageSender(sender.get(), &state);
  auto& session = GetSessionManager();
  connection->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
  ASSERT_EQ(connection->SendRecordCount(), 1);
  // The entry must be set at this point, or finding it null after the sender's destruction would
  // prove nothing.
  ASSERT_NE(connection->SendRecordAt(0).entry, nullptr);
  // Kept apart because the object that holds the id is gone after the reset.
  const uint32_t senderId = sender->netId;
  // The session manager was given plain pointers to the sender and its state, so they are
  // withdrawn before the sender is destroyed.
  GetSessionManager().SetMessageSender(nullptr, nullptr);
  sender.reset();
  EXPECT_EQ(LookupNetObject(senderId), nullptr);
  // The record's slot can still be read, but it no longer points to the entry that went with the
  // object.
  EXPECT_EQ(connection->SendRecordAt(0).entry, nullptr);
  EXPECT_EQ(connection->FindEntry(&other) != nullptr, true);
  EXPECT_EQ(connection->Objects().ActiveCount(), 1);
  EXPECT_EQ(session.Objects().ActiveCount(), 1);
  // Its id is free again.
  RecordingObject again(GivenNetId{senderId}, {8});
  EXPECT_TRUE(again.IsRegistered());
}

TEST_F(NetObjectTest, AFullSessionListRefusesBeforeTheTableTakesTheId) {
  const int capacity = GetSessionManager().Objects().Capacity();
  ASSERT_EQ(capacity, 200);
  std::vector<std::unique_ptr<RecordingObject>> objects;
  for (int i = 0; i < capacity; ++i) {
    objects.push_back(std::make_unique<RecordingObject>(254, std::vector<int>{4}));
    ASSERT_TRUE(objects.back()->IsRegistered()) << i;
  }
  // Taken once the list is full, so the count may rise by one for the extra object only.
  const uint32_t before = UnreplicatedNetObjects();
  RecordingObject extra(254, {4});
  EXPECT_FALSE(extra.IsRegistered());
  EXPECT_EQ(UnreplicatedNetObjects(), before + 1);
  // Without the order, the table would name an object the list does not hold.
  EXPECT_EQ(LookupNetObject(extra.netId), nullptr);
  // The table still holds 200 ids, one for each object in the list, so the refused object left
  // none behind.
  EXPECT_EQ(GetNetIdTable()->Count(), static_cast<uint32_t>(capacity));
  // Destroying the newest object frees one place. The refused one is still alive but does not move
  // up; the place goes to the next object constructed.
  objects.pop_back();
  RecordingObject fits(254, {4});
  EXPECT_TRUE(fits.IsRegistered());
}

TEST_F(NetObjectTest, TearingTheNetworkDownForgetsEveryObject) {
  auto object = std::make_unique<RecordingObject>(47, std::vector<int>{4});
  // The object is still alive here, so it outlives the tables it was registered in and must be
  // told that it is no longer registered.
  StopNetworkObjects();
  EXPECT_FALSE(object->IsRegistered());
  EXPECT_EQ(GetSessionManager().Objects().ActiveCount(), 0);
  ASSERT_TRUE(StartNetworkObjects(GetSessionManager()));
  object.reset();  // nothing of it is in the new tables
  EXPECT_EQ(GetNetIdTable()->Count(), 0u);
}

}  // namespace
