/*
 * Turns a plain description of a round into the process-wide sources that the snapshot writer
 * consults, then puts those sources back. SnapshotOf is the usual way in: it builds an
 * InstalledRound from a RoundSpec, writes the snapshot for the spec's receiver and tears the round
 * down again. The fakes keep references to the spec and answer from it at call time, so the spec
 * must outlive the InstalledRound and later edits to it show through. The services and views are
 * single global pointers that the destructor resets, so two installed rounds must not overlap. The
 * net managers have to exist beforehand, or the spawn entries are skipped.
 */
#pragma once

// Shared by the join tests: the round a joining player learns, described as data (a case of the
// snapshot table) and installed as the fakes the snapshot reads: the game's round services
// with the scene's players, the spawn manager's entries, the level's bounds, the weapon table
// and the live modes' views.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>

#include "engine/float_bits.h"
#include "engine/name_hash.h"
#include "logic/game_mode_services.h"
#include "logic/game_modes.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_managers.h"
#include "net_avatar_support.h"
#include "player/avatar.h"

namespace join_test {

// One player of the round. The position in RoundSpec::players is the slot, while owner is the
// network index, and the two may differ: the test table puts owner 4 in slot 2.
struct PlayerSpec {
  uint32_t owner = 0;
  int32_t weapon = -1;  // network index; -1: none
  int32_t kills = 0;
  int32_t deaths = 0;
  bool bomb = false;
};
struct SpawnSpec {
  bool linked = false;
  RQ::Vector3 at;
  // Net id of the entry's record, with the owner in the top byte, as in (255u << 24) | 130.
  uint32_t record = 0;
};
// A flag that is neither at home nor dropped is carried, even when carrier is -1 and nobody can be
// named.
struct FlagSpec {
  bool atHome = true;
  bool dropped = false;
  int32_t carrier = -1;  // owner index; -1: nobody
  RQ::Vector3 droppedAt;
  bool away = false;
};
// One bomb target. The actor is an owner index like FlagSpec::carrier, looked up among the scene's
// players, and -1 gives a null actor.
struct TargetSpec {
  bool armed = false;
  bool defusing = false;
  int32_t actor = -1;
  float fuse = 0.0f;
};
struct ObjectiveSpec {
  float timer[3] = {};
  // Answers both the counter tally and the held tally, so a test of either mode fills this array.
  int32_t counts[3] = {};
  // Each point is its value first and its owner second.
  std::vector<std::pair<float, int32_t>> points;
};

// One round as the snapshot's sources hold it.
struct RoundSpec {
  std::string name;
  // An owner index, not a slot. It need not belong to a listed player, in which case no player is
  // left out of the snapshot.
  int32_t receiver = 0;
  // The tens digit decides which mode section the snapshot carries: 182 gives 8, a game without
  // teams, and 132 gives 3, a bomb level.
  int32_t level = 182;
  bool idle = false;
  int32_t teams[2] = {};
  int32_t timeLimit = 10;
  int32_t fragLimit = 0;
  int32_t modeLimit = 0;
  float ticks = 0.0f;
  // The live mode, set independently of the level's digit. When the two disagree, the section is
  // still written but with neutral contents.
  int32_t mode = 1;
  bool timers = false;
  // False installs no bounds hook, and positions are then coded within [0, 1] on each axis.
  bool bounds = true;
  std::vector<PlayerSpec> players;
  std::vector<SpawnSpec> spawns;
  bool hasFlags = false;
  // Indexed by team number minus one.
  FlagSpec flags[2];
  bool hasBomb = false;
  std::vector<TargetSpec> targets;
  bool laid = false;
  RQ::Vector3 laidAt;
  bool hasObjective = false;
  ObjectiveSpec objective;
};

// The round's weapon table: network index i is type 0x100 + i.
inline uint32_t WeaponTypeOf(int32_t index) { return 0x100u + static_cast<uint32_t>(index); }

// A player of the scene: a server-avatar stand-in whose network part names its owner.
class ScenePlayer : public CAvatar {
 public:
  // Keeps a reference to the puppet, which the world owns, so the world's avatars may be cleared
  // only after this player is gone.
  ScenePlayer(net_avatar_test::AvatarPuppet& net, int32_t slot) : net_(net), slot_(slot) {}
  NetAvatar* GetNetAvatar() override { return &net_; }
  int32_t GetSlotIndex() const override { return slot_; }
  bool HasBomb() const override { return bomb; }
  bool bomb = false;

 private:
  net_avatar_test::AvatarPuppet& net_;
  int32_t slot_;
};

class RoundGame : public GameModeServices {
 public:
  explicit RoundGame(const RoundSpec& spec) : spec_(spec) {}
  bool IsRoundIdle() override { return spec_.idle; }
  int32_t TeamScore(int32_t side) override { return side >= 0 && side < 2 ? spec_.teams[side] : 0; }
  // A slot outside the spec's players returns false and leaves out untouched.
  bool PlayerScore(int32_t slot, GameModeScore* out) override {
    if (slot < 0 || slot >= static_cast<int32_t>(spec_.players.size())) return false;
    out->killScore = spec_.players[slot].kills;
    out->deaths = spec_.players[slot].deaths;
    return true;
  }
  int32_t ScenePlayerCount() override { return static_cast<int32_t>(scene.size()); }
  CGameObject* ScenePlayer(int32_t slot) override {
    return slot >= 0 && slot < ScenePlayerCount() ? scene[slot] : nullptr;
  }
  int32_t GameModeCode() override { return spec_.mode; }
  int32_t LevelCode() override { return spec_.level; }
  int32_t TimeLimitMinutes() override { return spec_.timeLimit; }
  int32_t DeathmatchFragLimit() override { return spec_.fragLimit; }
  int32_t ModeScoreLimit() override { return spec_.modeLimit; }
  float RoundTicksLeft() override { return spec_.ticks; }
  bool RespawnTimersRun() override { return spec_.timers; }
  // Borrowed pointers in the order of spec.players, so one slot number indexes both the scene and
  // the scores.
  std::vector<CGameObject*> scene;

 private:
  const RoundSpec& spec_;
};

class RoundFlags : public FlagModeJoinView {
 public:
  RoundFlags(const RoundSpec& spec, std::vector<std::unique_ptr<ScenePlayer>>& players)
      : spec_(spec), players_(players) {}
  // Teams count from 1, so team 1 reads flags[0]. The caller must pass 1 or 2, as the index is not
  // checked.
  FlagJoinState FlagOf(int32_t team) const override {
    const FlagSpec& f = spec_.flags[team - 1];
    FlagJoinState out;
    out.atHome = f.atHome;
    out.dropped = f.dropped;
    out.carrier = Find(f.carrier);
    out.droppedAt = f.droppedAt;
    out.away = f.away;
    return out;
  }
  // Finds the scene player whose network part has this owner index. A negative or unknown owner
  // gives null, which is how a spec says that nobody carries or acts.
  PlayerInterface* Find(int32_t owner) const {
    for (const auto& p : players_) {
      if (owner >= 0 && p->GetNetAvatar()->GetOwnerIndex() == owner) return p.get();
    }
    return nullptr;
  }

 private:
  const RoundSpec& spec_;
  // A reference to the vector itself, because it is still empty when this view is constructed and
  // is filled afterwards.
  std::vector<std::unique_ptr<ScenePlayer>>& players_;
};

class RoundBomb : public BombModeJoinView {
 public:
  // Borrows the flag view for its owner lookup, so it works on rounds without flags too.
  RoundBomb(const RoundSpec& spec, const RoundFlags& finder) : spec_(spec), finder_(finder) {}
  int32_t TargetCount() const override { return static_cast<int32_t>(spec_.targets.size()); }
  BombTargetJoinState TargetAt(int32_t i) const override {
    BombTargetJoinState out;
    out.armed = spec_.targets[i].armed;
    out.defusing = spec_.targets[i].defusing;
    out.actor = finder_.Find(spec_.targets[i].actor);
    out.fuseElapsed = spec_.targets[i].fuse;
    return out;
  }
  bool IsBombLaid() const override { return spec_.laid; }
  RQ::Vector3 LaidAt() const override { return spec_.laidAt; }

 private:
  const RoundSpec& spec_;
  const RoundFlags& finder_;
};

class RoundObjective : public ObjectiveModeView {
 public:
  explicit RoundObjective(const RoundSpec& spec) : spec_(spec) {}
  void GetTimerTally(float tally[3]) override {
    for (int i = 0; i < 3; ++i) tally[i] = spec_.objective.timer[i];
  }
  void GetCounterTally(int32_t tally[3]) override {
    for (int i = 0; i < 3; ++i) tally[i] = spec_.objective.counts[i];
  }
  void GetHeldTally(int32_t tally[3]) override { GetCounterTally(tally); }
  int32_t ObjectiveCount() const override {
    return static_cast<int32_t>(spec_.objective.points.size());
  }
  float ObjectiveValue(int32_t i) const override { return spec_.objective.points[i].first; }
  int32_t ObjectiveOwner(int32_t i) const override { return spec_.objective.points[i].second; }

 private:
  const RoundSpec& spec_;
};

// The spec installed as the snapshot's sources for as long as it lives.
class InstalledRound {
 public:
  static const NetLevelBounds* Bounds() { return &kBounds; }
  inline static const NetLevelBounds kBounds = {RQ::Vector3(-100.0f, -50.0f, -10.0f),
                                                RQ::Vector3(300.0f, 150.0f, 40.0f)};

  // The views are built on an empty player list and become visible to the writer only through the
  // setters below, once the scene is complete.
  InstalledRound(const RoundSpec& spec, net_avatar_test::AvatarWorld& world)
      : game_(spec), flags_(spec, players_), bomb_(spec, flags_), objective_(spec) {
    for (int32_t i = 0; i < 32; ++i) weaponTypes_[i] = WeaponTypeOf(i);
    SetNetWeaponTypeTable(weaponTypes_, 32);
    SetBaseCompartmentHook(spec.bounds ? &InstalledRound::Bounds : nullptr);
    for (size_t slot = 0; slot < spec.players.size(); ++slot) {
      const PlayerSpec& p = spec.players[slot];
      net_avatar_test::AvatarPuppet& net = world.Join(p.owner);
      // A weapon of -1 leaves the puppet's weapon as Join made it.
      if (p.weapon >= 0) net.GetWeapon().currentType = WeaponTypeOf(p.weapon);
      players_.push_back(std::make_unique<ScenePlayer>(net, static_cast<int32_t>(slot)));
      players_.back()->bomb = p.bomb;
      game_.scene.push_back(players_.back().get());
    }
    SetGameModeServices(&game_);
    NetSpawnManager* spawns = GetNetSpawnManager();
    if (spawns != nullptr) {
      // The count is stored in full although the copy below stops at the table's end, so a longer
      // list gives a count above kEntries.
      spawns->entryCount = static_cast<int32_t>(spec.spawns.size());
      for (size_t i = 0; i < spec.spawns.size() && i < NetSpawnManager::kEntries; ++i) {
        NetSpawnManager::Entry& e = spawns->EntryAt(static_cast<int32_t>(i));
        e.linked = spec.spawns[i].linked ? 1 : 0;
        e.x = spec.spawns[i].at.x;
        e.y = spec.spawns[i].at.y;
        e.z = spec.spawns[i].at.z;
        e.recordId = spec.spawns[i].record;
      }
    }
    // Views are installed only on request, so a level can also be tested with no view for its
    // section.
    if (spec.hasFlags) SetActiveFlagModeJoinView(&flags_);
    if (spec.hasBomb) SetActiveBombModeJoinView(&bomb_);
    if (spec.hasObjective) ObjectiveModeView::SetActive(&objective_);
  }
  // Withdraws the pointers to members before those members die. The bounds hook returns to the
  // AvatarWorld's own bounds instead of null, since the world lives on.
  ~InstalledRound() {
    SetGameModeServices(nullptr);
    SetActiveFlagModeJoinView(nullptr);
    SetActiveBombModeJoinView(nullptr);
    ObjectiveModeView::SetActive(nullptr);
    SetNetWeaponTypeTable(nullptr, 0);
    SetBaseCompartmentHook(&net_avatar_test::AvatarWorld::Bounds);
    if (NetSpawnManager* spawns = GetNetSpawnManager()) {
      // Clears the whole table, not just the counted part, so that a test which raises the count
      // later finds empty entries.
      for (int32_t i = 0; i < NetSpawnManager::kEntries; ++i) {
        spawns->EntryAt(i) = NetSpawnManager::Entry{};
      }
      spawns->entryCount = 0;
    }
  }
  RoundGame& Game() { return game_; }

 private:
  uint32_t weaponTypes_[32] = {};
  std::vector<std::unique_ptr<ScenePlayer>> players_;
  RoundGame game_;
  RoundFlags flags_;
  RoundBomb bomb_;
  RoundObjective objective_;
};

// A stream loaded as a packet from the bytes: reads end where they end.
inline BitStream LoadedStream(const std::vector<uint8_t>& data) {
  // The packet is a four-byte checksum, low byte first, followed by the data it covers. LoadPacket
  // is expected to accept it.
  std::vector<uint8_t> packet(4 + data.size());
  const uint32_t crc = RQ::Crc32Buffer(data.data(), static_cast<std::ptrdiff_t>(data.size()), 0);
  for (int i = 0; i < 4; ++i) packet[static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
  std::copy(data.begin(), data.end(), packet.begin() + 4);
  BitStream s;
  EXPECT_TRUE(s.LoadPacket(packet.data(), static_cast<int>(packet.size())));
  return s;
}

// The snapshot written for the round's receiver: its bytes and length in bits.
inline net_avatar_test::AvatarTestMessage SnapshotOf(const RoundSpec& spec,
                                                     net_avatar_test::AvatarWorld& world) {
  net_avatar_test::AvatarTestMessage m;
  {
    // This inner scope ends the round before the avatars are cleared below, since its players
    // refer to them.
    InstalledRound round(spec, world);
    BitStream s;
    WriteJoinSnapshot(s, spec.receiver);
    EXPECT_FALSE(s.HasOverflowed()) << spec.name;
    m = net_avatar_test::Finish(s);
  }
  // Lets the next case join the same owner indices afresh.
  world.avatars.clear();
  return m;
}

}  // namespace join_test
