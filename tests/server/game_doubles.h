/*
 * Lets the multiplayer rules run off the network and leaves a record of what they did. The fakes
 * answer queries from public fields that a test sets, and note commands in counters and lists
 * instead of acting on them. FakeServices puts itself in place as the rules' services for as long
 * as it lives, and the rules reach the players through its list of pointers, whose objects the
 * test must keep alive. GameStateTest owns one such object and resets the program-wide state
 * before and after each test.
 */
#pragma once

// Test doubles for the multiplayer rules: players, avatars and characters of the player
// module, and the services the rules call in other modules.

#include <gtest/gtest.h>

#include <vector>

#include "net/game/net_avatar.h"
#include "net/game/server_avatar.h"
#include "object/entity/damage_message.h"
#include "player/player.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/level/application.h"
#include "server/match/game_frame.h"
#include "server/match/mp_game_services.h"
#include "server/match/slow_motion.h"

namespace testdoubles {

// An avatar's network part that stands in one slot, of a console's player index; made off the
// network (no id is live).
inline NetAvatarCreateRecord FakeAvatarRecord(uint32_t owner) {
  NetAvatarCreateRecord record;
  // The owner fills the top byte above a constant low part: owner 2 gives 0x02000013.
  record.avatarId = (owner << 24) | 19;
  return record;
}
class FakeAvatar : public NetAvatar {
 public:
  // Slot and owner are independent. FakeAvatar(3) stands in slot 3 and still belongs to owner 0.
  explicit FakeAvatar(int32_t slot, uint32_t owner = 0) : NetAvatar(FakeAvatarRecord(owner)) {
    SetSlotIndex(slot);
  }
  uint32_t GetClass() override { return 0; }
  void SetClass(uint32_t) override {}
  void SetTeam(int32_t, bool) override {}
  void SetUniform(uint32_t) override {}
};

class FakeCharacter : public CCharacter {
 public:
  void NotifyWaitingForRespawn() override { ++waitingNotices; }
  bool WantsRespawn() const override { return wantsRespawn; }
  void SetRespawnAtOnce() override { ++respawnAtOnce; }
  void RespawnFromSlot(const PlayerSlot& slot) override {
    ++slotRespawns;
    // Keeps the address and not a copy, so a test can check which slot record was passed. It is
    // good only while that record lives.
    lastSlot = &slot;
  }

  // An input that the rules read through WantsRespawn(). Nothing in this class clears it, so a
  // request stands until the test takes it back.
  bool wantsRespawn = false;
  int waitingNotices = 0;
  int respawnAtOnce = 0;
  int slotRespawns = 0;
  const PlayerSlot* lastSlot = nullptr;
};

// What a damage operation was given: the change of health and a copy of the message.
struct ReceivedDamage {
  // What the message's GetSource() returned when the hit arrived; not owned.
  CGameObject* attacker;
  float amount;
  CDamageMessage message;
};

class FakePlayer : public CPlayer {
 public:
  // One number serves as both player index and avatar slot: FakePlayer(3, team) reports index 3,
  // and its avatar stands in slot 3.
  FakePlayer(int32_t index, int32_t team) : index(index), team(team), avatar(index) {}

  CCharacter* GetCharacter() override { return &character; }
  NetAvatar* GetNetAvatar() override { return &avatar; }
  int32_t GetIndex() const override { return index; }
  int32_t GetTeam() const override { return team; }
  float GetHealth() const override { return health; }
  // Counted apart from ResetAndRespawn, so a test can tell which of the two ways the rules took.
  void RespawnNow() override { ++respawns; }
  void ResetAndRespawn() override { ++resets; }
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = position;
    return out;
  }
  RQ::Vector3 GetForward() const override { return forward; }
  float GetMeleeWeaponDamage() const override { return meleeDamage; }
  // Reports the hit as taken but leaves health alone. A fake at 100 stays at 100 however often it
  // is hit, until the test changes the field.
  bool TakeDamage(float amount, const CDamageMessage& message) override {
    damage.push_back({message.GetSource(), amount, message});
    return true;
  }

  int32_t index;
  int32_t team;
  FakeAvatar avatar;
  FakeCharacter character;
  float health = 100.0f;
  int respawns = 0;
  int resets = 0;
  RQ::Vector3 position;
  RQ::Vector3 forward{0.0f, 1.0f, 0.0f};
  float meleeDamage = 30.0f;
  std::vector<ReceivedDamage> damage;
};

// A networked player that is no local player class: what the rules see of a console's avatar
// through the player interface.
class FakeNetPlayer : public CAvatar {
 public:
  // The name is held as a bare pointer, so its text must outlive the player, as a string literal
  // does.
  FakeNetPlayer(int32_t slot, uint32_t owner, int32_t team, const char* name = "")
      : team(team), name(name), avatar(slot, owner) {}

  NetAvatar* GetNetAvatar() override { return &avatar; }
  // Read from the avatar each time, so moving the avatar to another slot shows here too.
  // FakePlayer's GetIndex() returns a field of its own instead.
  int32_t GetSlotIndex() const override { return avatar.GetSlotIndex(); }
  int32_t GetTeam() const override { return team; }
  const char* GetName() const override { return name; }
  float GetHealth() const override { return health; }
  void RespawnNow() override { ++respawns; }
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = position;
    return out;
  }
  RQ::Vector3 GetPlayerForward() const override { return forward; }
  float GetMeleeWeaponDamage() const override { return meleeDamage; }
  bool TakeDamage(float amount, const CDamageMessage& message) override {
    damage.push_back({message.GetSource(), amount, message});
    return true;
  }

  int32_t team;
  const char* name;
  float meleeDamage = 30.0f;
  FakeAvatar avatar;
  float health = 100.0f;
  int respawns = 0;
  RQ::Vector3 position;
  RQ::Vector3 forward{0.0f, 1.0f, 0.0f};
  std::vector<ReceivedDamage> damage;
};

// A non-player entity that kills (a mounted gun, a bot of a team).
class FakeEntity : public CGameObject {
 public:
  explicit FakeEntity(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }

 private:
  int32_t team_;
};

// One recorded EndRound call. FakeServices fills it by position, so the fields must keep the order
// of that method's parameters; the last three share a type, and a swap among them would compile
// unnoticed.
struct EndRoundCall {
  int32_t team;
  CGameObject* winner;
  float delay;
  uint8_t freeze;
  uint8_t outcome;
  uint8_t explicitLevel;
};

// The meaning of who depends on the list: a team in announcerEvents, a player in
// announcerPlayerEvents.
struct AnnouncerEvent {
  int32_t event;
  int32_t who;
};

class FakeServices : public MPGameServices {
 public:
  FakeServices() { SetMPGameServices(this); }
  // Passes null and not an earlier instance, so a second FakeServices made inside a test does not
  // bring the fixture's one back when it goes.
  ~FakeServices() override { SetMPGameServices(nullptr); }

  void NetworkTick() override { ++networkTicks; }
  void UpdateAvatars() override { ++avatarUpdates; }
  void SetSharedViewport(int32_t, int32_t, int32_t, int32_t) override { ++viewportResets; }
  int32_t PlayerCount() override { return static_cast<int32_t>(players.size()); }
  PlayerInterface* PlayerAt(int32_t i) override {
    // The sign is tested before the cast, which would turn -1 into a huge index. With two players,
    // 0 and 1 give a player and 2 gives null.
    return i >= 0 && i < PlayerCount() ? players[static_cast<std::size_t>(i)] : nullptr;
  }
  bool IsNetworkClient() override { return networkClient; }
  bool IsPlayerLevelEnding() override { return playerLevelEnding; }
  void PlayAnnouncerNumber(int32_t number) override { announcerNumbers.push_back(number); }
  void PlayAnnouncerEvent(int32_t event, int32_t team) override {
    announcerEvents.push_back({event, team});
  }
  void PlayAnnouncerTeamEvent(int32_t event, int32_t player) override {
    announcerPlayerEvents.push_back({event, player});
  }
  void EndRound(int32_t team, CGameObject* winner, float delay, uint8_t freeze, uint8_t outcome,
                uint8_t explicitLevel) override {
    // Only records the call. roundEndPending stays as it was, so a test that needs a pending round
    // end sets that flag itself.
    endRounds.push_back({team, winner, delay, freeze, outcome, explicitLevel});
  }
  bool IsRoundEndPending() override { return roundEndPending; }
  void SendAllReady() override { ++allReady; }
  int32_t ModeTimeOutWinner() override { return modeWinner; }
  void GetTimerTally(float tally[3]) override {
    // The parameter is really a pointer and carries no size; the caller must provide room for
    // three values.
    for (int i = 0; i < 3; ++i) tally[i] = timerTally[i];
  }
  void GetCounterTally(int32_t tally[3]) override {
    for (int i = 0; i < 3; ++i) tally[i] = counterTally[i];
  }
  void GetHeldTally(int32_t tally[3]) override {
    for (int i = 0; i < 3; ++i) tally[i] = heldTally[i];
  }
  // Friendly fire split: each takes half.
  int32_t ApplyFriendlyFire(float damage, int32_t, int32_t, float* victim,
                            float* attacker) override {
    *victim = damage / 2;
    *attacker = damage / 2;
    // The same result whatever the damage and players. A damage of 30 has by now put 15 in each
    // output, and both pointers must be valid.
    return 3;
  }
  void WorldFrameServices(float) override { ++worldServices; }
  void UpdateWorld(float delta) override { worldDeltas.push_back(delta); }
  void QueueAttach(CGameObject* object) override { attached.push_back(object); }
  void ReleaseSlowMotionOwner(ScriptObject* owner) override { released.push_back(owner); }

  // In scene order. PlayerAt takes a position in this list and not the player's own index: a
  // player of index 3 added first is found at 0.
  std::vector<PlayerInterface*> players;
  bool networkClient = false;
  bool playerLevelEnding = false;
  bool roundEndPending = false;
  int32_t modeWinner = 2;
  float timerTally[3] = {};
  int32_t counterTally[3] = {};
  int32_t heldTally[3] = {};

  int networkTicks = 0;
  int avatarUpdates = 0;
  int viewportResets = 0;
  int allReady = 0;
  int worldServices = 0;
  std::vector<int32_t> announcerNumbers;
  std::vector<AnnouncerEvent> announcerEvents;
  std::vector<AnnouncerEvent> announcerPlayerEvents;
  std::vector<EndRoundCall> endRounds;
  // One entry for each world update, so a test can check how many there were as well as the delta
  // each was given.
  std::vector<float> worldDeltas;
  std::vector<CGameObject*> attached;
  std::vector<ScriptObject*> released;
};

// Every program-wide game value back to its state at program start.
inline void ResetGameState() {
  gCoreGameSettings = SCoreGameSettings{};
  // Has to follow the line above, which replaces the whole record.
  gCoreGameSettings.difficulty = 1;
  // Rebuilt after the settings, so whatever the constructor reads through the pointer is already
  // reset.
  GetCoreGame() = CCoreGame(&gCoreGameSettings);
  GetGameLoopFlags() = GameLoopFlags{};
  GetRoundState() = RoundState{};
  ResetGameTime();
  SetGamePhase(0);
  CancelSlowMotion();
  if (CApplication* application = GetApplication()) application->sessionRun = 0;
}

// A fixture with the services replaced and the game state reset around each test.
class GameStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetGameState(); }
  // Members are destroyed after TearDown, so the fake services are still in place during this
  // reset.
  void TearDown() override { ResetGameState(); }

  CCoreGame& Core() { return GetCoreGame(); }
  SCoreGameSettings& Settings() { return gCoreGameSettings; }

  // Built with the fixture, so it is installed before SetUp runs.
  FakeServices services;
};

}  // namespace testdoubles
