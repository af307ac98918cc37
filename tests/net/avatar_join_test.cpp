// A console's avatar announcement (message 8): the trust and game checks, the refusal, the
// avatar taken from the player layer's pool and set up, and the leave with its remove message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/game/avatar_manager.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"

namespace {

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarWorld;

// Owns the puppets while the manager's entries hold plain pointers to them. It sits at file scope
// because the factory hooks are free functions and cannot reach the fixture.
std::vector<std::unique_ptr<AvatarPuppet>> gJoinPool;
// One sender index for each call of refuseJoin, in order.
std::vector<int32_t> gJoinRefusals;
bool gJoinTeamGame = false;
// What the last avatar given back went through.
std::vector<float> gJoinLastHealth;

// The returned pointer stays good when the vector grows, since only the unique_ptr moves and not
// the puppet behind it.
NetAvatar* JoinTake(const NetAvatarCreateRecord& record) {
  gJoinPool.push_back(std::make_unique<AvatarPuppet>(record));
  return gJoinPool.back().get();
}

// Copies the health changes first, because the erase destroys the puppet that holds them. The cast
// holds as long as the avatars come from JoinTake, which makes nothing but AvatarPuppet.
void JoinRelease(NetAvatar* avatar) {
  gJoinLastHealth = static_cast<AvatarPuppet*>(avatar)->healthChanges;
  gJoinPool.erase(std::remove_if(gJoinPool.begin(), gJoinPool.end(),
                                 [&](const std::unique_ptr<AvatarPuppet>& p) {
                                   return p.get() == avatar;
                                 }),
                  gJoinPool.end());
}

// Ids carry the owner in the top byte and a fixed serial below: 16 info, 17 life, 18 damage, 19
// avatar. Owner 3 thus gets avatar id 0x03000013. A name too long for the field is cut by snprintf
// and still terminated.
AvatarAnnouncement JoinAnnouncement(uint32_t owner, uint32_t team, uint32_t uniform,
                                    const char* name) {
  AvatarAnnouncement a;
  a.create = true;
  a.avatarId = (owner << 24) | 19;
  a.infoId = (owner << 24) | 16;
  a.lifeId = (owner << 24) | 17;
  a.damageId = (owner << 24) | 18;
  a.team = team;
  a.uniform = uniform;
  a.alive = true;
  std::snprintf(a.name, sizeof a.name, "%s", name);
  return a;
}

// Builds the message either from the struct or, for a long name, field by field, because the
// struct's own name array would cut it. The hand-written order has to match what the announcement
// reader expects: ids, team and uniform mixed as below, the name last.
net_avatar_test::AvatarTestMessage JoinMessage(const AvatarAnnouncement& a,
                                               const char* longName = nullptr) {
  BitStream s;
  if (longName == nullptr) {
    WriteAvatarAnnouncement(s, a);
  } else {
    // A console's name field longer than the server keeps.
    s.WriteBool(true);
    s.WriteNetId(a.avatarId);
    s.WriteBits(a.team, 2);
    s.WriteU32(a.uniform);
    s.WriteNetId(a.infoId);
    s.WriteNetId(a.lifeId);
    s.WriteBool(a.alive);
    s.WriteNetId(a.damageId);
    s.WriteString(longName);
  }
  return net_avatar_test::Finish(s);
}

// Installs the pool hooks and game services around real net managers, and lets tests deliver
// messages as a given sender. TearDown destroys the managers while the hooks are still installed,
// so avatars left over go back through JoinRelease and the empty pool can be checked.
class AvatarJoinFixture : public testing::Test {
 protected:
  void SetUp() override {
    gJoinPool.clear();
    gJoinRefusals.clear();
    gJoinTeamGame = false;
    InstallServerAvatarFactory({&JoinTake, &JoinRelease});
    NetGameServices services;
    // Reads the global at call time, so a test can switch the game type after SetUp.
    services.isTeamGame = [] { return gJoinTeamGame; };
    // Integer division picks the theatre: 204 and 201 give 2 and pass, 104 gives 1 and is refused.
    services.isUniformAllowed = [](uint32_t u) { return u / 100 == 2; };  // map 204's theatre
    services.refuseJoin = [](int32_t index) { gJoinRefusals.push_back(index); };
    InstallNetGameServices(services);
    CreateNetManagers();
    manager = GetAvatarManager();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    DestroyNetManagers();
    EXPECT_TRUE(gJoinPool.empty()) << "every avatar went back to the pool";
    InstallServerAvatarFactory({});
  }
  void Send(uint8_t sender, const net_avatar_test::AvatarTestMessage& m) {
    world.Deliver(sender, manager, m);
  }
  // Gives null when the player has no entry. The pointer dies once the leave is carried out, so
  // tests look it up again afterwards.
  AvatarPuppet* PuppetOf(uint32_t owner) {
    ServerAvatar* entry = manager->FindByPlayerIndex(static_cast<int32_t>(owner));
    return entry != nullptr ? static_cast<AvatarPuppet*>(entry->avatar) : nullptr;
  }
  AvatarWorld world;
  AvatarManager* manager = nullptr;
};

TEST_F(AvatarJoinFixture, AnAcceptedCreateMakesTheAvatarAndAnswersNothing) {
  Send(3, JoinMessage(JoinAnnouncement(3, 3, 204, ""), "abcdefghijklmnopqrst"));
  AvatarPuppet* a = PuppetOf(3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->NetId(), 0x03000013u);
  EXPECT_EQ(a->GetPlayerInfo().NetId(), 0x03000010u);
  EXPECT_EQ(a->GetLifeState().NetId(), 0x03000011u);
  EXPECT_EQ(a->GetDamageState().NetId(), 0x03000012u);
  EXPECT_TRUE(a->IsAlive());
  EXPECT_EQ(a->GetPlayerInfo().Owner(), a) << "bound";
  // The log fixes the order of the set-up calls: name, uniform, then team. The 20-letter name sent
  // above arrives cut to 12 characters.
  EXPECT_EQ(a->calls, (std::vector<std::string>{"name abcdefghijkl", "uniform 204",
                                                "team 3 notify"}));
  EXPECT_EQ(a->GetSlotIndex(), 0);
  EXPECT_EQ(manager->FindByNetId(0x03000013u)->Name(), std::string("abcdefghijkl"));
  EXPECT_TRUE(world.sent.empty());
  EXPECT_TRUE(gJoinRefusals.empty());
}

// Two kinds of failure are told apart. A wrong team or uniform for the game is answered with a
// refusal to the sender, while ids that do not belong to the sender or to their member are dropped
// without an answer. Neither may take an avatar from the pool.
TEST_F(AvatarJoinFixture, WhatACreateMustMeet) {
  AvatarAnnouncement otherOwner = JoinAnnouncement(3, 3, 204, "x");
  otherOwner.infoId = (4u << 24) | 16;
  AvatarAnnouncement wrongFamily = JoinAnnouncement(3, 3, 204, "x");
  // Serial 18 is the one the damage state uses; the life state's is 17.
  wrongFamily.lifeId = (3u << 24) | 18;
  const struct {
    const char* what;
    bool teamGame;
    uint8_t sender;
    AvatarAnnouncement announcement;
    bool refused;
  } cases[] = {
      {"team 3 in a team game", true, 3, JoinAnnouncement(3, 3, 204, "x"), true},
      {"team 1 without teams", false, 3, JoinAnnouncement(3, 1, 204, "x"), true},
      {"a uniform of theatre 1 on map 204", false, 3, JoinAnnouncement(3, 3, 104, "x"), true},
      {"another console's avatar id", false, 2, JoinAnnouncement(3, 3, 204, "x"), false},
      {"a member id of another console", false, 3, otherOwner, false},
      {"a member id of the wrong family", false, 3, wrongFamily, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gJoinTeamGame = c.teamGame;
    gJoinRefusals.clear();
    Send(c.sender, JoinMessage(c.announcement));
    EXPECT_EQ(manager->Count(), 0);
    EXPECT_TRUE(gJoinPool.empty());
    EXPECT_EQ(gJoinRefusals, c.refused ? std::vector<int32_t>{c.sender} : std::vector<int32_t>{});
  }
  // The same sender and ids as in the refused cases now pass with team 2 and uniform 201, so a
  // refusal leaves nothing behind that blocks a retry.
  gJoinTeamGame = true;
  Send(3, JoinMessage(JoinAnnouncement(3, 2, 201, "x")));
  EXPECT_EQ(manager->Count(), 1) << "refused, then accepted when it asks again";
  Send(3, JoinMessage(JoinAnnouncement(3, 2, 201, "again")));
  EXPECT_EQ(manager->Count(), 1) << "its ids are live: a second create changes nothing";
  EXPECT_EQ(gJoinPool.size(), 1u);
}

TEST_F(AvatarJoinFixture, ALeaveKillsRemovesAndClosesTheSlots) {
  for (uint32_t owner : {1u, 2u, 3u}) Send(static_cast<uint8_t>(owner), JoinMessage(JoinAnnouncement(owner, 3, 204, "p")));
  ASSERT_EQ(manager->Count(), 3);
  // This pointer is only good until the Update below, which returns the puppet to the pool.
  AvatarPuppet* second = PuppetOf(2);
  second->health = 60.0f;
  AvatarAnnouncement remove = JoinAnnouncement(2, 3, 204, "");
  remove.create = false;
  Send(1, JoinMessage(remove));
  EXPECT_EQ(manager->Count(), 3) << "another console cannot remove it";
  // The owner's own remove only queues the leave; the next Update kills the avatar, sends the
  // remove message and closes the slot.
  Send(2, JoinMessage(remove));
  EXPECT_EQ(manager->PendingLeaves(), 1);
  manager->Update(1.0f);
  EXPECT_EQ(manager->Count(), 2);
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(world.sent[0].target, FamilySingletonNetId(8));
  // Index 255 has no mask bit of its own, so excepting it leaves all 32 bits set and the remove
  // goes to everyone.
  EXPECT_EQ(world.sent[0].mask, PeerMaskExcept(255));
  BitStream s = net_avatar_test::Message({world.sent[0].bytes, world.sent[0].bits});
  AvatarAnnouncement out;
  ASSERT_TRUE(ReadAvatarAnnouncement(s, out));
  EXPECT_FALSE(out.create);
  EXPECT_EQ(out.avatarId, 0x02000013u);
  EXPECT_EQ(out.team, 3u);
  EXPECT_EQ(out.uniform, 204u);
  // 50 bits: the create flag, a 15-bit net id, 2 bits of team and 32 of uniform. The member ids,
  // the alive flag and the name are left out.
  EXPECT_EQ(world.sent[0].bits, 1 + 15 + 2 + 32) << "fields 2-4 only";
  EXPECT_EQ(gJoinPool.size(), 2u) << "the leaver's avatar went back";
  // The leaver had 60 health, and the kill takes exactly that in one change.
  EXPECT_EQ(gJoinLastHealth, (std::vector<float>{-60.0f}));
  EXPECT_EQ(PuppetOf(3)->GetSlotIndex(), 1) << "the third player moved up";
  EXPECT_EQ(PuppetOf(1)->GetSlotIndex(), 0);
  // The second call finds the leave already queued and adds nothing. Once the avatar is gone, a
  // further call sends nothing either.
  OnNetPlayerRemoved(3);
  OnNetPlayerRemoved(3);
  EXPECT_EQ(manager->PendingLeaves(), 1) << "queued once";
  manager->Update(1.0f);
  EXPECT_EQ(manager->Count(), 1);
  EXPECT_EQ(world.sent.size(), 2u);
  OnNetPlayerRemoved(3);
  EXPECT_EQ(world.sent.size(), 2u) << "gone once";
}

TEST_F(AvatarJoinFixture, TheDyingLeaverAndAMessageWithoutTheManager) {
  Send(1, JoinMessage(JoinAnnouncement(1, 3, 204, "p")));
  AvatarPuppet* a = PuppetOf(1);
  a->health = 40.0f;
  manager->RemoveAvatar(a->NetId(), true);
  manager->Update(1.0f);
  EXPECT_EQ(manager->Count(), 0);
  EXPECT_TRUE(gJoinPool.empty());
  EXPECT_EQ(gJoinLastHealth, (std::vector<float>{-40.0f})) << "he died where he stood";
  // The handler without its object reads the message whole.
  world.Deliver(1, manager, JoinMessage(JoinAnnouncement(1, 3, 204, "p")));
  const auto again = JoinMessage(JoinAnnouncement(1, 3, 204, "p"));
  BitStream s = net_avatar_test::Message(again);
  // With a null object the handler still has to consume every bit of the message, or whatever
  // follows in the same packet would be read from the wrong position.
  AvatarManager::OnMessage(1, &s, nullptr, false);
  EXPECT_FALSE(s.HasReadError());
  EXPECT_EQ(s.GetPosition(), again.bits);
  EXPECT_EQ(manager->Count(), 1) << "only the delivery with the manager made one";
}

// SetUp does not clear this list, so each test that uses it empties it first.
std::vector<std::string> gJoinLeaveEvents;

TEST_F(AvatarJoinFixture, APendingLeaveWaitsForTheBodyButNoLongerThanTenSeconds) {
  // Starts from the installed services, so the team, uniform and refusal hooks from SetUp stay in
  // place.
  NetGameServices services = GetNetGameServices();
  services.removePlayer = [](NetAvatar* a) {
    gJoinLeaveEvents.push_back("left " + std::to_string(a->GetOwnerIndex()));
  };
  services.closeSlot = [](int32_t slot, int32_t used) {
    gJoinLeaveEvents.push_back("close " + std::to_string(slot) + " of " + std::to_string(used));
  };
  InstallNetGameServices(services);
  const struct {
    const char* what;
    bool notify;       // false: the player still lives, nothing waits
    float remaining;   // the body's death still playing
    float frameTicks;
    // The limit is 599.4 ticks. At 2 a frame, 299 frames make 598 and the 300th passes it; at 100
    // a frame, five make 500 and the sixth ends the wait.
    int framesPending;  // frames it stays pending
  } cases[] = {
      {"alive, no message", false, 50.0f, 2.0f, 0},
      {"dead, body done", true, 0.0f, 2.0f, 0},
      {"dead, body playing for good", true, 1e9f, 2.0f, 299},  // 599.4 ticks at 2 a frame
      {"dead, body playing, long frames", true, 1e9f, 100.0f, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gJoinLeaveEvents.clear();
    for (uint32_t owner : {1u, 2u, 3u}) {
      Send(static_cast<uint8_t>(owner), JoinMessage(JoinAnnouncement(owner, 3, 204, "p")));
    }
    ASSERT_EQ(manager->Count(), 3);
    PuppetOf(2)->bodyRemaining = c.remaining;
    manager->RemoveAvatar((2u << 24) | 19, c.notify);
    // The first call decides whether the leave waits: in the first row this later true neither
    // adds a second leave nor makes the living player's leave wait for its body.
    manager->RemoveAvatar((2u << 24) | 19, true);  // the session's leave after the remove
    EXPECT_EQ(manager->PendingLeaves(), 1);
    int frames = 0;
    // The cap of 1000 frames turns a leave that does not end into a failed check instead of a
    // hang.
    while (manager->PendingLeaves() > 0 && frames < 1000) {
      manager->Update(c.frameTicks);
      ++frames;
    }
    // The loop also counts the Update that carries out the leave, hence the minus one.
    EXPECT_EQ(frames - 1, c.framesPending);
    // Slots count from 0, so owner 2 sits in slot 1, and the second number is the count of used
    // slots before it closes.
    EXPECT_EQ(gJoinLeaveEvents, (std::vector<std::string>{"left 2", "close 1 of 3"}));
    EXPECT_EQ(manager->Count(), 2);
    EXPECT_EQ(PuppetOf(3)->GetSlotIndex(), 1);
    // Frees the ids and pool entries for the next row, which announces the same three owners.
    manager->Reset();
    EXPECT_TRUE(gJoinPool.empty());
  }
}

TEST_F(AvatarJoinFixture, AResetEndsPendingLeavesWithoutReportingThem) {
  NetGameServices services = GetNetGameServices();
  services.removePlayer = [](NetAvatar*) { gJoinLeaveEvents.push_back("left"); };
  InstallNetGameServices(services);
  gJoinLeaveEvents.clear();
  Send(1, JoinMessage(JoinAnnouncement(1, 3, 204, "p")));
  PuppetOf(1)->bodyRemaining = 100.0f;
  manager->RemoveAvatar((1u << 24) | 19, true);
  // The body still had 100 ticks to play. Reset gives the avatar back at once and skips the
  // removePlayer hook.
  manager->Reset();
  EXPECT_EQ(manager->PendingLeaves(), 0);
  EXPECT_EQ(manager->Count(), 0);
  EXPECT_TRUE(gJoinPool.empty());
  EXPECT_TRUE(gJoinLeaveEvents.empty());
  // Its ids are free again: the next console with them gets an avatar.
  Send(1, JoinMessage(JoinAnnouncement(1, 3, 204, "q")));
  EXPECT_EQ(manager->Count(), 1);
}

// A console that takes the index of one whose body still plays its death gets its avatar at
// once: the leaver's ids and pool entry are given back first. Another index's announcement
// leaves the wait as it is.
TEST_F(AvatarJoinFixture, ANewConsoleAtALeaversIndexEndsTheLeaversWait) {
  NetGameServices services = GetNetGameServices();
  services.removePlayer = [](NetAvatar* a) {
    gJoinLeaveEvents.push_back("left " + std::to_string(a->GetOwnerIndex()));
  };
  services.closeSlot = [](int32_t slot, int32_t used) {
    gJoinLeaveEvents.push_back("close " + std::to_string(slot) + " of " + std::to_string(used));
  };
  InstallNetGameServices(services);
  gJoinLeaveEvents.clear();
  for (uint32_t owner : {1u, 2u}) {
    Send(static_cast<uint8_t>(owner), JoinMessage(JoinAnnouncement(owner, 3, 204, "old")));
    PuppetOf(owner)->bodyRemaining = 1e9f;
    manager->RemoveAvatar((owner << 24) | 19, true);
  }
  ASSERT_EQ(manager->PendingLeaves(), 2);
  Send(3, JoinMessage(JoinAnnouncement(3, 3, 204, "other")));
  EXPECT_EQ(manager->PendingLeaves(), 2) << "a new index ends no one's wait";
  // Leavers whose bodies are still playing keep their rows, so two of them and the new player make
  // three.
  EXPECT_EQ(manager->Count(), 3);
  EXPECT_TRUE(gJoinLeaveEvents.empty());

  Send(2, JoinMessage(JoinAnnouncement(2, 3, 204, "new")));
  EXPECT_EQ(manager->PendingLeaves(), 1);
  EXPECT_EQ(gJoinLeaveEvents, (std::vector<std::string>{"left 2", "close 1 of 3"}));
  ASSERT_EQ(manager->Count(), 3);
  AvatarPuppet* fresh = PuppetOf(2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(manager->FindByNetId((2u << 24) | 19)->Name(), std::string("new"));
  // Closing slot 1 moves player 3 down into it, which leaves slot 2 for the newcomer.
  EXPECT_EQ(fresh->GetSlotIndex(), 2) << "it joins last";
  EXPECT_TRUE(gJoinRefusals.empty());
  // The other leaver still waits for its body and goes with the frame's limit.
  manager->Update(AvatarManager::kLeaveWaitTicks);
  EXPECT_EQ(manager->PendingLeaves(), 0);
  EXPECT_EQ(manager->Count(), 2);
}

TEST_F(AvatarJoinFixture, TheAvatarsPresentGoToAJoiningPeer) {
  static const uint32_t kJoinWeapons[] = {0x1111, 0x2222};
  SetNetWeaponTypeTable(kJoinWeapons, 2);
  for (uint32_t owner : {1u, 2u, 3u}) {
    Send(static_cast<uint8_t>(owner), JoinMessage(JoinAnnouncement(owner, 3, 204, "p")));
  }
  // Changed on the puppet after joining, so the check below shows that the announcement takes the
  // name from the avatar.
  PuppetOf(2)->name = "second";
  world.sent.clear();
  manager->SendAllAvatarsTo(PeerMaskOf(2) | PeerMaskOf(3));
  ASSERT_EQ(world.sent.size(), 3u);
  // The requested mask is 2 and 3. Owner 1 goes to both, owner 2 only to 3 and owner 3 only to 2.
  const uint32_t expectedMasks[] = {PeerMaskOf(2) | PeerMaskOf(3), PeerMaskOf(3), PeerMaskOf(2)};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(world.sent[i].mask, expectedMasks[i]) << "never to its own owner";
    BitStream s = net_avatar_test::Message({world.sent[i].bytes, world.sent[i].bits});
    AvatarAnnouncement out;
    ASSERT_TRUE(ReadAvatarAnnouncement(s, out));
    const uint32_t owner = static_cast<uint32_t>(i + 1);
    EXPECT_TRUE(out.create);
    EXPECT_EQ(out.avatarId, (owner << 24) | 19);
    EXPECT_EQ(out.infoId, (owner << 24) | 16);
    EXPECT_EQ(out.lifeId, (owner << 24) | 17);
    EXPECT_EQ(out.damageId, (owner << 24) | 18);
    EXPECT_EQ(out.team, 3u);
    EXPECT_EQ(out.uniform, 204u);
    EXPECT_TRUE(out.alive);
    EXPECT_EQ(std::string(out.name), owner == 2 ? "second" : "p");
  }
  world.sent.clear();
  manager->AnnounceAvatar(9);
  EXPECT_TRUE(world.sent.empty()) << "no avatar, nothing";
  manager->AnnounceAvatar(2);
  ASSERT_EQ(world.sent.size(), 1u) << "no weapon, no weapon change";
  EXPECT_EQ(world.sent[0].mask, PeerMaskExcept(2));
  // With a known weapon type in hand a second message follows, addressed to the avatar. 0x2222
  // stands at index 1 of the table, which is the number sent.
  PuppetOf(2)->GetWeapon().currentType = 0x2222;
  world.sent.clear();
  manager->AnnounceAvatar(2);
  ASSERT_EQ(world.sent.size(), 2u);
  EXPECT_EQ(world.sent[1].target, 0x02000013u);
  EXPECT_EQ(world.sent[1].mask, PeerMaskExcept(2));
  EXPECT_EQ(world.sent[1].bytes, net_avatar_test::WeaponChange(1).bytes);
  // The table outlives the fixture, so it is emptied here to keep these types out of later tests.
  SetNetWeaponTypeTable(nullptr, 0);
}

}  // namespace
