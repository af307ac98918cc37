// The networked bomb target: the server's announcements (serials, optional fields, fuse syncs,
// carrier codes), a console's requests and pick-ups with every claim they must meet, and the
// factory's maker. Consoles are avatars of the avatar manager; the round's game is a fake.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "logic/mp_bomb.h"
#include "logic/net_objective_makers.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_bomb_target.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/game/net_objectives.h"
#include "net/objects/net_id_registry.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"
#include "object/spawning/spawned_objects.h"
#include "player/avatar.h"

namespace {

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarTestMessage;
using net_avatar_test::AvatarWorld;

// Ticks in one second. The target's times and its Update steps are counted in ticks, so a step of
// kTicks / 2 is half a second.
constexpr float kTicks = 59.94f;

class BombPuppet;
// The player reads its team, health and avatar from the puppet that holds it, while the puppet
// holds the player by value. The three getters are therefore defined below, once BombPuppet is a
// complete type.
class BombPlayer final : public CAvatar {
 public:
  explicit BombPlayer(BombPuppet& owner) : owner_(owner) {}
  NetAvatar* GetNetAvatar() override;
  int32_t GetTeam() const override;
  float GetHealth() const override;
  bool HasBomb() const override { return bomb; }
  void SetBombCarrier(bool on) override { bomb = on; }
  bool bomb = false;

 private:
  // The player is a member of this very puppet, so the reference is valid for the player's whole
  // life.
  BombPuppet& owner_;
};

class BombPuppet final : public AvatarPuppet {
 public:
  // The player gets a reference to a puppet still under construction. That works because its
  // constructor only binds the reference and calls nothing on it.
  explicit BombPuppet(const NetAvatarCreateRecord& r) : AvatarPuppet(r), player(*this) {}
  PlayerInterface* GetPlayerInterface() override { return &player; }
  BombPlayer player;
};

NetAvatar* BombPlayer::GetNetAvatar() { return &owner_; }
int32_t BombPlayer::GetTeam() const { return owner_.team; }
// Read afresh at each call, so a test that sets a puppet's health to 0 has a dead player at once.
float BombPlayer::GetHealth() const { return owner_.health; }

// Owns the puppets the factory hooks hand out. Each sits in its own allocation, so the raw
// pointers held elsewhere, such as the round's player list, stay valid when the vector grows.
std::vector<std::unique_ptr<BombPuppet>> gBombAvatars;
NetAvatar* BombTake(const NetAvatarCreateRecord& r) {
  gBombAvatars.push_back(std::make_unique<BombPuppet>(r));
  return gBombAvatars.back().get();
}
// Finds the puppet by address and erases it, which destroys its player too. An address that is not
// in the list is ignored.
void BombRelease(NetAvatar* avatar) {
  for (auto it = gBombAvatars.begin(); it != gBombAvatars.end(); ++it) {
    if (it->get() == avatar) {
      gBombAvatars.erase(it);
      return;
    }
  }
}

// The round: networked, the players in the scene, pick-ups laid where asked, round ends noted.
class BombRound : public GameModeServices {
 public:
  bool IsNetworked() override { return networked; }
  int32_t ScenePlayerCount() override { return static_cast<int32_t>(players.size()); }
  CGameObject* ScenePlayer(int32_t slot) override {
    // A slot past the last player, or a negative one, gives null, so a scan of the slots cannot
    // run off the list.
    return slot >= 0 && slot < ScenePlayerCount() ? players[static_cast<size_t>(slot)] : nullptr;
  }
  void QueueIntoScene(CGameObject*) override {}
  // Stays true from the first recorded end on, as nothing empties the list during a test.
  bool IsRoundEndPending() override { return !ends.empty(); }
  void EndRound(int32_t team, CGameObject*, float, uint8_t, uint8_t, uint8_t) override {
    ends.push_back(team);
  }
  bool MarkTeamObjectiveDone(int32_t, uint32_t) override { return true; }
  // The mask keeps the index within the four entries whatever team number comes in; team 1 uses
  // entry 1, and a team 5 would share it.
  bool IsTeamBombPlanted(int32_t team) override { return planted[team & 3]; }
  void SetTeamBombPlanted(int32_t team, bool on) override { planted[team & 3] = on; }
  bool TeamStartPosition(int32_t team, int32_t* index, RQ::Vector3* at) override {
    // Only team 1 has a start position; for other teams the outputs are left untouched.
    if (team != 1) return false;
    *index = 0;
    *at = RQ::Vector3(50.0f, 50.0f, 0.0f);
    return true;
  }
  SpawnedSlot* SpawnBombPickup(const RQ::Matrix4&, bool) override {
    // Each pick-up gets a slot of its own on the heap, so the pointer returned here is still good
    // for comparison after later pick-ups are laid.
    slots.push_back(std::make_unique<SpawnedSlot>());
    SpawnedSlot* slot = slots.back().get();
    slot->flags = SpawnedSlot::kInUseBit;
    slot->description.category = kBombPickupKind;
    return slot;
  }

  void ReleasePickup(SpawnedSlot* slot) override {
    // Only the flags are cleared. The slot itself stays in the list, so a test can still compare
    // its address once it has been released.
    slot->flags = 0;
    released.push_back(slot);
  }

  bool networked = true;
  std::vector<SpawnedSlot*> released;
  std::vector<CGameObject*> players;
  std::vector<int32_t> ends;
  bool planted[4] = {};
  std::vector<std::unique_ptr<SpawnedSlot>> slots;
};

AvatarAnnouncement BombAnnouncementOf(uint32_t owner, uint32_t team) {
  AvatarAnnouncement a;
  a.create = true;
  // The owner goes in the top byte and the serial in the low bits: owner 2 gives 0x02000013. The
  // fixture's AvatarId builds the same value and must stay in step with this line.
  a.avatarId = (owner << 24) | 19;
  a.infoId = (owner << 24) | 16;
  a.lifeId = (owner << 24) | 17;
  a.damageId = (owner << 24) | 18;
  a.team = team;
  a.alive = true;
  std::snprintf(a.name, sizeof a.name, "p%u", owner);
  return a;
}

uint32_t Word(float v) {
  // Copies the bits of the float unchanged, as the fuse travels as a raw 32-bit word; Float below
  // is the inverse.
  uint32_t w = 0;
  std::memcpy(&w, &v, sizeof w);
  return w;
}
float Float(uint32_t w) {
  float v = 0.0f;
  std::memcpy(&v, &w, sizeof v);
  return v;
}

// One message of the target as a console reads it.
struct BombSent {
  PeerMask mask = 0;
  uint32_t code = 0;
  // Filled for codes 0 to 2 only. The transition belongs to code 3 and the fuse to code 4; for
  // other codes these fields keep their defaults.
  uint32_t playerId = 0;
  NetBombTransition transition;
  float fuse = 0.0f;
};

// Players 0 and 1 attack (team 1; 0 carries the bomb), 2 defends; all stand in the target's
// range. The target is Allied, carried, arms in 1 s and explodes 7 s after arming.
class NetBombTargetTest : public testing::Test {
 protected:
  void SetUp() override {
    // The round and the avatar factory are installed before the managers and avatars are made,
    // because OnCreate must yield BombPuppets for the Puppet casts below to hold.
    SetGameModeServices(&round_);
    InstallServerAvatarFactory({&BombTake, &BombRelease});
    GetSessionInfo()->SetServer();
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    CreateNetManagers();
    for (uint32_t owner : {0u, 1u, 2u}) {
      ASSERT_TRUE(GetAvatarManager()->OnCreate(static_cast<uint8_t>(owner),
                                               BombAnnouncementOf(owner, owner < 2 ? 1 : 2)));
      // The announcement gives the team to the manager's entry; the puppet's own field is set as
      // well because BombPlayer::GetTeam reads that one.
      Puppet(owner).team = owner < 2 ? 1 : 2;
      Puppet(owner).SetFromMatrix(net_avatar_test::MatrixAt(10.0f, 10.0f, 0.0f));
      round_.players.push_back(&Puppet(owner).player);
    }
    auto* data = new MPBombData();
    data->team = 1;
    data->otherTeam = 2;
    data->armTime = kTicks;
    data->fuseLength = 7.0f * kTicks;
    data->carried = 1;
    target_ = std::make_unique<NetBombTarget>(nullptr, data);
    target_->CurrentState()->Enter();
    SetActiveBombCarrierTarget(target_.get());
    // Everyone is put in range by hand, since a request from a player who is not in range is
    // refused.
    for (uint32_t owner : {0u, 1u, 2u}) target_->OnPlayerEnter(&Puppet(owner).player);
    // The flag is set directly rather than through the target, so the serial is still 0 when a
    // test starts. Clearing the recorded messages then lets each test count only its own.
    Puppet(0).player.bomb = true;
    world_.sent.clear();
  }
  void TearDown() override {
    // The target goes first, while the managers and the round still exist. The avatar factory is
    // uninstalled only after the managers are destroyed, because its release hook must empty
    // gBombAvatars, which is checked in between.
    target_.reset();
    SetActiveBombCarrierTarget(nullptr);
    DestroyNetManagers();
    EXPECT_TRUE(gBombAvatars.empty());
    InstallServerAvatarFactory({});
    InstallNetObjectiveMakers({});
    SetGameModeServices(nullptr);
  }

  BombPuppet& Puppet(uint32_t owner) {
    ServerAvatar* entry = GetAvatarManager()->FindByPlayerIndex(static_cast<int32_t>(owner));
    // The cast holds because BombTake is the only maker installed. The entry is not checked for
    // null, so the owner must be one of the joined players 0 to 2.
    return *static_cast<BombPuppet*>(entry->avatar);
  }
  static uint32_t AvatarId(uint32_t owner) { return (owner << 24) | 19; }

  // A console's code 3.
  void Request(uint8_t sender, NetBombTransition t) {
    BitStream s;
    // The code comes first, as a value from 0 to 4 in three bits, and the transition's fields
    // follow it.
    s.WriteRangedInt(static_cast<int32_t>(NetBombTarget::kTransition), 0, 4);
    WriteBombTransition(s, t);
    Deliver(sender, s);
  }
  NetBombTransition Asking(int32_t index, int32_t reason, uint32_t actor) const {
    NetBombTransition t;
    // The request carries the target's serial of this moment. Every accepted transition raises it,
    // so a request must be built just before it is sent or it will be stale.
    t.serial = target_->TransitionSerial();
    // State indices as these tests use them: 0 unarmed, 1 arming, 2 armed, 3 defusing, 4 exploded.
    t.stateIndex = index;
    t.reason = reason;
    t.hasActor = true;
    t.actorId = actor;
    return t;
  }
  void Deliver(uint8_t sender, const BitStream& written) {
    world_.Deliver(sender, target_.get(), net_avatar_test::Finish(written));
  }
  // The target's messages since the last call, decoded.
  std::vector<BombSent> Take() {
    std::vector<BombSent> out;
    for (const SentMessage& m : world_.sent) {
      // Messages of other net objects are skipped here, but the clear at the end discards them
      // too.
      if (m.target != target_->NetId()) continue;
      BitStream s = net_avatar_test::Message({m.bytes, m.bits});
      BombSent b;
      b.mask = m.mask;
      int32_t code = 0;
      EXPECT_TRUE(s.ReadRangedInt(code, 0, 4));
      b.code = static_cast<uint32_t>(code);
      if (code <= 2) s.ReadNetId(b.playerId);
      if (code == 3) {
        EXPECT_TRUE(ReadBombTransition(s, b.transition));
      }
      if (code == 4) b.fuse = Float(s.ReadU32());
      // The decoder must stop exactly at the message's last bit, so a field too many or too few
      // fails in whichever test caused it.
      EXPECT_EQ(s.GetPosition(), m.bits) << "code " << code;
      out.push_back(b);
    }
    world_.sent.clear();
    return out;
  }
  void Frames(int count, float ticks) {
    for (int i = 0; i < count; ++i) target_->Update(ticks);
  }

  AvatarWorld world_;
  BombRound round_;
  std::unique_ptr<NetBombTarget> target_;
};

TEST_F(NetBombTargetTest, TheServersAnnouncementsCarryAWrappingSerialAndTheOldStatesFields) {
  // The id belongs to no player: its owner byte is 255 and its serial is the class id.
  EXPECT_EQ(NetIdOwner(target_->NetId()), 255u);
  EXPECT_EQ(NetIdSerial(target_->NetId()), NetBombTarget::kClassId);
  MPBombData& d = target_->Data();
  for (int i = 0; i < 9; ++i) target_->AnnounceTransition(&d.arming, nullptr, kBombReasonBegin);
  const std::vector<BombSent> sent = Take();
  ASSERT_EQ(sent.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    // The serial starts at 0 and wraps at 8: the first announcement carries 1, the eighth (i = 7)
    // carries 8 % 8 = 0 and the ninth carries 1 again.
    EXPECT_EQ(sent[static_cast<size_t>(i)].transition.serial, static_cast<uint32_t>((i + 1) % 8));
    EXPECT_EQ(sent[static_cast<size_t>(i)].mask, kEveryPeer);
  }
  EXPECT_EQ(sent[8].transition.serial, 1u) << "the ninth";
  // The optional fields follow the state being left. The target is still unarmed here, so neither
  // arm level nor fuse is sent, and the null actor leaves out the actor field.
  EXPECT_FALSE(sent[0].transition.hasArmLevel);
  EXPECT_FALSE(sent[0].transition.hasFuse);
  EXPECT_FALSE(sent[0].transition.hasActor);
}

// A carrying attacker's request: announced with the next serial and applied at once; the
// arming completes, the fuse is resent every 2 s after the disarmed value, the explosion is
// announced and the attackers win.
TEST_F(NetBombTargetTest, AnArmingRequestRunsTheTargetToItsExplosion) {
  NetBombTransition ask = Asking(1, kBombReasonBegin, AvatarId(0));
  // The console's own copy's fields are never applied.
  ask.hasArmLevel = true;
  ask.armLevel = 999.0f;
  Request(0, ask);
  MPBombData& d = target_->Data();
  EXPECT_EQ(target_->CurrentState(), &d.arming);
  // The 999 sent by the console was dropped; the server's own arm level counts.
  EXPECT_EQ(d.armLevel, 0.0f);
  EXPECT_EQ(d.actor.get(), &Puppet(0).player);
  std::vector<BombSent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 3u);
  EXPECT_EQ(sent[0].transition.serial, 1u);
  EXPECT_EQ(sent[0].transition.stateIndex, 1);
  EXPECT_EQ(sent[0].transition.reason, kBombReasonBegin);
  EXPECT_TRUE(sent[0].transition.hasActor);
  EXPECT_EQ(sent[0].transition.actorId, AvatarId(0));
  EXPECT_FALSE(sent[0].transition.hasArmLevel) << "the target was unarmed";

  // An avatar holds use until its console lets go: the arming completes after 1 s.
  Frames(2, kTicks / 2.0f);
  EXPECT_EQ(target_->CurrentState(), &d.armed);
  EXPECT_FALSE(Puppet(0).player.HasBomb()) << "used up";
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].transition.serial, 2u);
  EXPECT_EQ(sent[0].transition.stateIndex, 2);
  EXPECT_EQ(sent[0].transition.reason, kBombReasonCompleted);
  // The state being left is now arming, so its arm level goes along, unlike in the first
  // announcement.
  EXPECT_TRUE(sent[0].transition.hasArmLevel);

  // The fuse in steps of 0.5 s: synced at 2, 4 and 6 s.
  std::vector<float> syncs;
  // Thirteen half-second steps make 6.5 s, short of the 7 s fuse. Syncs fall on steps 4, 8 and 12,
  // and messages are taken after every step so that each sync is seen.
  for (int step = 0; step < 13; ++step) {
    target_->Update(kTicks / 2.0f);
    for (const BombSent& b : Take()) {
      if (b.code == 4) syncs.push_back(b.fuse / kTicks);
    }
  }
  ASSERT_EQ(syncs.size(), 3u);
  EXPECT_NEAR(syncs[0], 2.0f, 1e-4f);
  EXPECT_NEAR(syncs[1], 4.0f, 1e-4f);
  EXPECT_NEAR(syncs[2], 6.0f, 1e-4f);
  EXPECT_EQ(target_->LastFuseSync(), 6.0f * kTicks);

  // Two more steps bring the fuse to 7.5 s, past its 7 s length and still before a sync at 8 s, so
  // the explosion is the first message.
  Frames(2, kTicks / 2.0f);
  EXPECT_EQ(target_->CurrentState(), &d.exploded);
  sent = Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].transition.stateIndex, 4);
  EXPECT_TRUE(sent[0].transition.hasFuse);
  Frames(1, 1.0f);
  // Comparing the whole list also proves that the end was reported once, not on every frame of the
  // explosion.
  EXPECT_EQ(round_.ends, std::vector<int32_t>{1});
}

// Each request names what it breaks; none changes the state, the serial or sends a thing.
TEST_F(NetBombTargetTest, EveryClaimARequestMustMeet) {
  MPBombData& d = target_->Data();
  struct Case {
    const char* what;
    uint8_t sender;
    NetBombTransition ask;
    // Run just before the request. It is null where the message itself is at fault and the
    // fixture's round needs no change.
    std::function<void()> arrange;
  };
  NetBombTransition stale = Asking(1, kBombReasonBegin, AvatarId(0));
  // The target's serial is 0, so 5 does not match; the large fuse value must not reach the target
  // either.
  stale.serial = 5;
  stale.hasFuse = true;
  stale.fuse = 10000.0f;
  NetBombTransition noActor = Asking(1, kBombReasonBegin, 0);
  noActor.hasActor = false;
  // All requests are built here, before the first is sent, and so carry serial 0. That stays
  // current through the loop only because no case is accepted.
  const Case cases[] = {
      {"a forged explosion", 0, Asking(4, kBombReasonBegin, AvatarId(0)), nullptr},
      {"a forged completion", 0, Asking(2, kBombReasonCompleted, AvatarId(0)), nullptr},
      {"a foreign actor", 1, Asking(1, kBombReasonBegin, AvatarId(0)), nullptr},
      {"no actor", 0, noActor, nullptr},
      {"a stale serial with a fuse field", 0, stale, nullptr},
      {"an attacker without the bomb", 1, Asking(1, kBombReasonBegin, AvatarId(1)), nullptr},
      {"a defender arming", 2, Asking(1, kBombReasonBegin, AvatarId(2)), nullptr},
      {"out of range", 0, Asking(1, kBombReasonBegin, AvatarId(0)),
       [&] { target_->OnPlayerLeave(&Puppet(0).player); }},
      {"a dead actor", 0, Asking(1, kBombReasonBegin, AvatarId(0)),
       [&] { Puppet(0).health = 0.0f; }},
      {"a bomb of the team planted", 0, Asking(1, kBombReasonBegin, AvatarId(0)),
       [&] { round_.planted[1] = true; }},
      {"another target decides", 0, Asking(1, kBombReasonBegin, AvatarId(0)),
       [&] { SetDecidingBombTarget(reinterpret_cast<MPBomb*>(&round_)); }},
      {"a defusal of an unarmed target", 2, Asking(3, kBombReasonBegin, AvatarId(2)), nullptr},
  };
  uint32_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrange) c.arrange();
    Request(c.sender, c.ask);
    EXPECT_EQ(target_->CurrentState(), &d.unarmed);
    EXPECT_EQ(target_->TransitionSerial(), 0u);
    EXPECT_TRUE(Take().empty());
    // The count must rise by exactly one per case, so a refusal that is counted twice, or not at
    // all, fails under that case's name.
    EXPECT_EQ(target_->RefusedClaims(), ++refused);
    // Back to the fixture's round.
    target_->OnPlayerEnter(&Puppet(0).player);
    // Without these resets a later case would be refused for an earlier one's reason, and its own
    // claim would go untested.
    Puppet(0).health = 100.0f;
    round_.planted[1] = false;
    SetDecidingBombTarget(nullptr);
  }
  // The same request as the first cases, made properly, is taken.
  Request(0, Asking(1, kBombReasonBegin, AvatarId(0)));
  // Being accepted now shows that the refusals came from each case's own flaw and not from a
  // fixture in which nothing could be armed.
  EXPECT_EQ(target_->CurrentState(), &d.arming);
}

// Letting go is the actor's alone; a defender defuses an armed target and lets go; at most
// four accepted requests a second per player.
TEST_F(NetBombTargetTest, LettingGoDefusingAndTheRate) {
  MPBombData& d = target_->Data();
  Request(0, Asking(1, kBombReasonBegin, AvatarId(0)));
  ASSERT_EQ(target_->CurrentState(), &d.arming);
  // Player 1 names his own avatar, so the claim about the sender is met and what fails is that he
  // did not start the arming.
  Request(1, Asking(0, kBombReasonInterrupted, AvatarId(1)));
  EXPECT_EQ(target_->CurrentState(), &d.arming) << "not the actor";
  Request(0, Asking(0, kBombReasonInterrupted, AvatarId(0)));
  EXPECT_EQ(target_->CurrentState(), &d.unarmed);
  Request(0, Asking(1, kBombReasonBegin, AvatarId(0)));
  Request(0, Asking(0, kBombReasonInterrupted, AvatarId(0)));
  // Begin, let go, begin, let go: four accepted requests. Player 1's refused one did not move the
  // serial.
  EXPECT_EQ(target_->TransitionSerial(), 4u);
  // This request is valid in all but its timing: the same one was accepted twice above.
  Request(0, Asking(1, kBombReasonBegin, AvatarId(0)));
  EXPECT_EQ(target_->CurrentState(), &d.unarmed) << "a fifth within the second";
  Take();
  // One second of Update opens the next second for requests; the unarmed target does not change
  // state meanwhile.
  target_->Update(kTicks);
  Request(0, Asking(1, kBombReasonBegin, AvatarId(0)));
  ASSERT_EQ(target_->CurrentState(), &d.arming) << "the next second";
  // A single frame as long as the arm time is enough to complete the arming.
  Frames(1, kTicks);
  ASSERT_EQ(target_->CurrentState(), &d.armed);
  Take();

  Request(0, Asking(3, kBombReasonBegin, AvatarId(0)));
  EXPECT_EQ(target_->CurrentState(), &d.armed) << "an attacker defusing";
  Request(2, Asking(3, kBombReasonBegin, AvatarId(2)));
  EXPECT_EQ(target_->CurrentState(), &d.defusing);
  std::vector<BombSent> sent = Take();
  // One message only: the attacker's refused defusal sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].transition.hasFuse) << "the target was armed";
  // Letting go of a defusal leads back to armed, not unarmed. Index 2 is accepted from a console
  // with this reason, whereas the forged completion with the same index is refused.
  Request(2, Asking(2, kBombReasonInterrupted, AvatarId(2)));
  EXPECT_EQ(target_->CurrentState(), &d.armed);
}

// The laid bomb: a drop names the carrier (code 1) and is the laid bomb; a console's pick-up
// is checked, applied once, takes the bomb off the ground and is not announced again; a server pick-up is announced (code 2).
TEST_F(NetBombTargetTest, DropsAndPickUpsOfTheLaidBomb) {
  target_->DropFromPlayer(&Puppet(0).player);
  std::vector<BombSent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, uint32_t{NetBombTarget::kDropped});
  EXPECT_EQ(sent[0].playerId, AvatarId(0));
  ASSERT_NE(LastLaidBomb(), nullptr);
  EXPECT_EQ(LastLaidBomb(), round_.slots.back().get());
  EXPECT_FALSE(Puppet(0).player.HasBomb());
  // The bomb lies where its carrier's body stood; 0 and 2 stand by it, 1 far off.
  const RQ::Vector3 at = LastLaidBombPosition();
  for (uint32_t owner : {0u, 2u}) {
    Puppet(owner).SetFromMatrix(net_avatar_test::MatrixAt(at.x + 1.0f, at.y, at.z));
  }
  Puppet(1).SetFromMatrix(net_avatar_test::MatrixAt(at.x + 30.0f, at.y, at.z));

  // Sender and avatar id are given separately, so a console can claim an avatar that is not its
  // own.
  auto pickUp = [&](uint8_t sender, uint32_t id) {
    BitStream s;
    s.WriteRangedInt(static_cast<int32_t>(NetBombTarget::kPickedUp), 0, 4);
    s.WriteNetId(id);
    Deliver(sender, s);
  };
  pickUp(1, AvatarId(1));
  EXPECT_FALSE(Puppet(1).player.HasBomb()) << "too far from the bomb";
  pickUp(2, AvatarId(2));
  EXPECT_FALSE(Puppet(2).player.HasBomb()) << "a defender, though close";
  // Avatar 0 is an attacker standing close by, so the only thing wrong here is that player 1 sent
  // the message.
  pickUp(1, AvatarId(0));
  EXPECT_FALSE(Puppet(0).player.HasBomb()) << "another's avatar";
  // Remembered before the pick-up, since LastLaidBomb is null afterwards and the released slot
  // must be this one.
  SpawnedSlot* laid = round_.slots.back().get();
  pickUp(0, AvatarId(0));
  EXPECT_TRUE(Puppet(0).player.HasBomb());
  EXPECT_EQ(LastLaidBomb(), nullptr);
  EXPECT_EQ(round_.released, std::vector<SpawnedSlot*>{laid}) << "off the ground";
  EXPECT_TRUE(Take().empty()) << "not announced again";
  EXPECT_EQ(target_->RefusedClaims(), 3u);
  // Moved onto the very spot, so that distance cannot be the reason for the refusal that follows.
  Puppet(1).SetFromMatrix(net_avatar_test::MatrixAt(at.x, at.y, at.z));
  pickUp(1, AvatarId(1));
  EXPECT_FALSE(Puppet(1).player.HasBomb()) << "nothing is laid any more";

  // The server's own path: called directly instead of through a console's message, it announces
  // the player with code 2.
  target_->OnPickedUpByPlayer(&Puppet(1).player);
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, uint32_t{NetBombTarget::kPickedUp});
  EXPECT_EQ(sent[0].playerId, AvatarId(1));

  target_->LayAtTeamSpawn(1);
  EXPECT_NE(LastLaidBomb(), nullptr);
  EXPECT_TRUE(Take().empty()) << "a lay at the start names nobody";
}

TEST_F(NetBombTargetTest, TheRandomCarrierIsNamedAndNobodyIsNamedWithoutOne) {
  // Cleared so that a set flag further down can only come from the random choice.
  Puppet(0).player.bomb = false;
  target_->GiveToRandomTeamPlayer();
  std::vector<BombSent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, uint32_t{NetBombTarget::kCarries});
  const uint32_t carrier = sent[0].playerId;
  // Either attacker may be drawn, so the test follows the announced id: its owner byte finds the
  // puppet that must now hold the bomb.
  EXPECT_TRUE(carrier == AvatarId(0) || carrier == AvatarId(1));
  EXPECT_TRUE(Puppet(NetIdOwner(carrier)).player.HasBomb());
  // With only the defender left in the scene, no one on the target's team can be chosen.
  round_.players = {&Puppet(2).player};
  target_->GiveToRandomTeamPlayer();
  EXPECT_TRUE(Take().empty());
}

// Codes only the server sends are read whole and ignored; a broken range ends the packet.
TEST_F(NetBombTargetTest, ServerCodesFromAConsoleAndBrokenRanges) {
  for (uint32_t code : {0u, 1u}) {
    BitStream s;
    s.WriteRangedInt(static_cast<int32_t>(code), 0, 4);
    // Both messages name the sender's own avatar; even so, he must not end up with the bomb.
    s.WriteNetId(AvatarId(1));
    Deliver(1, s);
  }
  BitStream fuse;
  fuse.WriteRangedInt(4, 0, 4);
  fuse.WriteU32(Word(1.0f));
  Deliver(1, fuse);
  EXPECT_FALSE(Puppet(1).player.HasBomb());
  EXPECT_EQ(target_->GetFuseElapsed(), 0.0f);

  BitStream badIndex;
  // Packed by hand because the value is out of range: three bits of code, three of serial, three
  // of state index and two of reason.
  badIndex.WriteRangedInt(3, 0, 4);
  badIndex.WriteBits(0u, 3);
  badIndex.WriteBits(6u, 3);  // a state index past 5
  badIndex.WriteBits(0u, 2);
  badIndex.SetPosition(0);
  // The handler is called directly, not through Deliver, so that the same stream can be asked for
  // its read error afterwards.
  NetBombTarget::OnMessage(0, &badIndex, target_.get(), false);
  EXPECT_TRUE(badIndex.HasReadError());
  BitStream badCode;
  // 7 fits in the three bits of the code but lies outside its range of 0 to 4.
  badCode.WriteBits(7u, 3);
  badCode.SetPosition(0);
  NetBombTarget::OnMessage(0, &badCode, target_.get(), false);
  EXPECT_TRUE(badCode.HasReadError());
  EXPECT_EQ(target_->CurrentState(), &target_->Data().unarmed);
  EXPECT_TRUE(Take().empty());
}

// The factory's maker: a networked session's target is the networked one, else the plain one.
TEST_F(NetBombTargetTest, TheFactoryAsksTheInstalledMaker) {
  InstallNetObjectives();
  // The id is made from the class, so the fixture's target would share it with the new one. With
  // it gone, the lookup below can only find the target the factory made.
  target_.reset();
  MPBomb* made = MPBomb_Create(nullptr, "a", 1, 1.0f, 1.0f, 1.0f, false);
  ASSERT_NE(made, nullptr);
  auto* networked = dynamic_cast<NetBombTarget*>(made);
  ASSERT_NE(networked, nullptr);
  EXPECT_EQ(LookupNetObject(networked->NetId()), networked);
  // The test owns what the factory returns and deletes it before making the plain target.
  delete made;
  round_.networked = false;
  made = MPBomb_Create(nullptr, "b", 1, 1.0f, 1.0f, 1.0f, false);
  EXPECT_EQ(dynamic_cast<NetBombTarget*>(made), nullptr);
  delete made;
  ClearBombTargets();
}

// The marked-player mode's id reads its message whole and drops it.
TEST(MarkedPlayerMessages, AreReadWholeAndDropped) {
  for (uint32_t code : {0u, 1u, 3u}) {
    BitStream s;
    s.WriteBits(code, 2);
    // Of the codes tried, only 0 is followed by a net id; 1 and 3 are just the two bits of the
    // code.
    if (code == 0) s.WriteNetId(MakeNetId(2, 19));
    const int bits = s.GetPosition();
    s.SetPosition(0);
    DropMarkedPlayerMessage(2, &s, nullptr, false);
    EXPECT_FALSE(s.HasReadError());
    // The reader must stop where the writer did: short of it, bits of this message would be taken
    // for the next one in the packet.
    EXPECT_EQ(s.GetPosition(), bits) << code;
  }
}

}  // namespace
