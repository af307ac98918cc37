/*
 * Fakes that answer a node's questions from public fields and append what the node tells them to
 * public vectors or counters. A test sets the fields, drives the node, and then compares what was
 * noted. Calls keep their order within one vector, but nothing ties the order of two vectors
 * together. The fakes clear nothing themselves, so a test that runs several cases over one object
 * must clear the vectors between them or expect running totals.
 */
#pragma once

// What the tests of the nodes that hurt and end the level stand in for the layers above:
// a recording set of node services, a scene of chosen players, an avatar that notes the
// damage its receiver takes, and a local player that notes its flags and script messages.

#include <cstdint>
#include <vector>

#include "logic/game_mode_services.h"
#include "logic/level_node_services.h"
#include "object/entity/csa_list.h"
#include "object/entity/damage_message.h"
#include "player/avatar.h"
#include "player/player.h"
#include "weapons/explosion.h"

namespace node_fake {

// Members follow the parameter order of PostDanger, which fills this by position, so moving a
// member changes what is stored. The source pointer is borrowed.
struct Danger {
  RQ::Vector3 position;
  float radius;
  uint32_t kind;
  float seconds;
  CGameObject* source;
};

class RecordingNodeServices : public LevelNodeServices {
 public:
  uint32_t FrameCount() override { return frame; }
  // The answer is not clamped to the range asked for: a node asking for 0 to 1 still gets 3.0 by
  // default. Set randomAnswer inside the range when the node relies on it.
  float RandomRange(float lo, float hi) override {
    randomAsked.push_back({lo, hi});
    return randomAnswer;
  }
  bool IsNetworked() override { return networked; }
  void SetLevelResult(bool result) override { levelResults.push_back(result); }
  void SetLevelEnded(bool ended) override { levelEnded.push_back(ended); }
  // Stored by value, so an entry keeps its place after the caller's explosion has gone out of
  // scope.
  void Explode(CExplosion& explosion) override { explosions.push_back(explosion); }
  // The position is dropped and the result is 0 for every sound, so two sounds cannot be told
  // apart by what is returned.
  int32_t PlaySoundAlias(uint32_t aliasHash, const RQ::Vector3&) override {
    sounds.push_back(aliasHash);
    return 0;
  }
  void PostDanger(const RQ::Vector3& position, float radius, uint32_t kind, float seconds,
                  CGameObject* source) override {
    dangers.push_back({position, radius, kind, seconds, source});
  }
  // Two vectors run in step: offers[i] was made to offeredTo[i].
  void OfferAction(CPlayer& player, const CSAEntry& entry) override {
    offers.push_back(entry);
    offeredTo.push_back(&player);
  }
  void WithdrawAction(CPlayer&, uintptr_t id) override { withdrawn.push_back(id); }
  bool IsMultiplayer() override { return multiplayer; }
  bool DebugInvulnerable() override { return debugInvulnerable; }
  void SetSlowMotion(float in, float hold, float out, float scale) override {
    slowMotion.push_back({in, hold, out, scale});
  }
  void ShakeFirstCamera(float strength, float rate, float ticks) override {
    shakes.push_back({strength, rate, ticks});
  }
  // Returns false whatever was asked, so a caller that looks at the result takes its false path
  // here.
  bool SetSquadBehaviour(uint32_t squad, uint32_t behaviour) override {
    squads.push_back({squad, behaviour});
    return false;
  }
  void ClearItemCounter(CPlayer&) override { ++itemCountersCleared; }
  void RecoverPose(CPlayer&, bool raised, bool standUp) override {
    poses.push_back({raised, standUp});
  }
  void EndSquadCommand(CPlayer&) override { ++squadCommandsEnded; }
  void GiveWeaponModifier(CPlayer&, uint32_t id) override { modifiers.push_back(id); }

  // Stays at 1 until the test moves it; until then calls made one after another all fall in the
  // same frame.
  uint32_t frame = 1;
  float randomAnswer = 3.0f;
  bool networked = false;
  std::vector<std::pair<float, float>> randomAsked;
  std::vector<bool> levelResults;
  std::vector<bool> levelEnded;
  std::vector<CExplosion> explosions;
  std::vector<uint32_t> sounds;
  std::vector<Danger> dangers;
  std::vector<CSAEntry> offers;
  std::vector<CPlayer*> offeredTo;
  std::vector<uintptr_t> withdrawn;
  bool multiplayer = false;
  bool debugInvulnerable = false;
  std::vector<std::vector<float>> slowMotion;
  std::vector<std::vector<float>> shakes;
  std::vector<std::pair<uint32_t, uint32_t>> squads;
  int32_t itemCountersCleared = 0;
  std::vector<std::pair<bool, bool>> poses;
  int32_t squadCommandsEnded = 0;
  std::vector<uint32_t> modifiers;
};

class Scene : public GameModeServices {
 public:
  int32_t ScenePlayerCount() override { return static_cast<int32_t>(players.size()); }
  // A slot outside the list gives null instead of reading past the vector; with two players, slots
  // -1 and 2 both do. The objects belong to the test.
  CGameObject* ScenePlayer(int32_t slot) override {
    return slot >= 0 && slot < ScenePlayerCount() ? players[static_cast<std::size_t>(slot)]
                                                  : nullptr;
  }
  void QueueIntoScene(CGameObject* object) override { queued.push_back(object); }
  void EndRound(int32_t team, CGameObject*, float delayTicks, uint8_t, uint8_t,
                uint8_t) override {
    roundEnds.push_back({team, delayTicks});
  }
  std::vector<CGameObject*> players;
  std::vector<CGameObject*> queued;
  std::vector<std::pair<int32_t, float>> roundEnds;
};

// A networked player: what its receiver was handed, its HUD countdown.
class Avatar : public CAvatar {
 public:
  // The receiver takes just a reference here. It touches the vectors when a message arrives, and
  // they are declared before it, so they outlive it.
  Avatar() : receiver_(*this) {}
  // This override hides the base's other overloads of the same name; the using-declaration after
  // it makes them callable again.
  CEventReceiver* GetEventReceiver() override { return &receiver_; }
  using CGameObject::GetEventReceiver;
  void SetHudTimer(float seconds) override { hud.push_back(seconds); }
  std::vector<float> damage;
  std::vector<RQ::Vector3> points;
  std::vector<float> hud;

 private:
  class Receiver final : public CEventReceiver {
   public:
    explicit Receiver(Avatar& owner) : owner_(owner) {}
    void HandleEvent(const CMessage& message) override {
      // Messages of another type leave no trace. A damage message adds one entry to both vectors,
      // so damage[i] and points[i] belong to the same hit.
      const auto* record = dynamic_cast<const CDamageMessage*>(&message);
      if (record == nullptr) return;
      owner_.damage.push_back(record->amount);
      owner_.points.push_back(record->point);
    }

   private:
    Avatar& owner_;
  };
  Receiver receiver_;
};

// The level's own player: its flags as the nodes leave them and its script messages.
class LocalPlayer final : public CPlayer {
 public:
  void SendScriptMessage(int32_t messageId, uintptr_t data) override {
    scriptMessages.push_back({messageId, data});
  }
  void SetHudTimer(float seconds) override { hud.push_back(seconds); }
  float GetHealth() const override { return health; }
  // Notes the change without applying it: after AddHealth(20) GetHealth still answers 100, and a
  // test that needs the new value has to write health itself.
  bool AddHealth(float delta) override {
    healthChanges.push_back(delta);
    return true;
  }
  void SetPaused(bool on, uint32_t value) override { views.push_back({on, value}); }
  std::vector<std::pair<int32_t, uintptr_t>> scriptMessages;
  std::vector<float> hud;
  float health = 100.0f;
  std::vector<float> healthChanges;
  std::vector<std::pair<bool, uint32_t>> views;
};

}  // namespace node_fake
