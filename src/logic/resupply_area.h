#pragma once

// The resupply area: a level node that lists the players inside it, as the level's triggers
// tell of them (TriggerMessage on entry, StopMessage on exit), heals them every update while
// any of them is hurt and refills their weapons at fixed intervals, the one served last moved
// behind the others. It may serve one team only. The list never grows past 32 and holds its
// players weakly; a leaver is forgotten through GameModes_ForgetPlayer. A networked player's
// avatar has no slot weapons: it is healed, never refilled. Main thread only.

#include <cstdint>

#include "engine/node_pool.h"
#include "logic/node_framework.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

constexpr uint32_t kResupplyAreaTypeHash = 0x4A72A63Fu;

constexpr uint32_t kResupplyPropTeam = 0x64D20921u;        // id: 0 every team, else that team
constexpr uint32_t kResupplyPropHeal = 0x7A20C702u;        // int: health a second
constexpr uint32_t kResupplyPropInterval = 0x8F9E9E0Bu;    // int: seconds between refills
constexpr uint32_t kResupplyPropSpawnModel = 0x021AA0F3u;  // string: a model shown at the node
constexpr uint32_t kResupplySpawnMessage = 0x9ED0B804u;
constexpr uint32_t kResupplyEntrySound = 0x767AB862u;
constexpr int32_t kResupplyListCapacity = 32;
constexpr float kResupplySecondsPerTick = 0.016683351f;

struct ResupplyRecord {
  CWeakRef<CGameObject> player;
  uint8_t healed = 0;
  uint8_t refilled = 0;
};
using ResupplyList = NodePool<ResupplyRecord>;

class CResupplyArea final : public CStateMachineEntity {
 public:
  explicit CResupplyArea(ScriptObject* object);
  ~CResupplyArea() override;

  static const StateDef kInactive;
  static const StateDef kReady;

  static CResupplyArea* FromOwner(void* owner) {
    return static_cast<CResupplyArea*>(CStateMachineEntity::FromOwner(owner));
  }

  // The game-object part's frame (ticks).
  void Update(float ticks);
  // A player of the filter's team is listed (twice when he comes twice); one who needs
  // anything hears the entry sound.
  void AddPlayer(CGameObject* player);
  // The first record of that player leaves the list.
  void RemovePlayer(CGameObject* player);

  // --- the table's actions: the word of the trigger's message names the player ---
  void OnEntered(const CMessage& message);
  void OnLeft(const CMessage& message);

  // Every area drops every record of the player (a console that left).
  static void ForgetPlayerEverywhere(const CGameObject* player);

  int32_t RecordCount() const { return const_cast<ResupplyList&>(players_).ActiveCount(); }
  // The player of record i in list order; null past the end.
  CGameObject* RecordPlayer(int32_t i) const;
  uint32_t TeamFilter() const { return teamFilter_; }
  float HealAmount() const { return healAmount_; }
  float AmmoRate() const { return ammoRate_; }
  CGameObject& ScenePart() { return scenePart_; }

 private:
  class ScenePartImpl final : public CGameObject {
   public:
    explicit ScenePartImpl(CResupplyArea& area) : area_(area) {}
    void Update(float dt) override { area_.Update(dt); }
    CEventReceiver* GetEventReceiver() override { return &area_.GetReceiver(); }
    ScriptObject* GetScriptObjectRef() override { return area_.GetScriptObject(); }

   private:
    CResupplyArea& area_;
  };

  bool Admits(const CGameObject* player) const;
  void DropForgotten(const CGameObject* player);

  uint32_t teamFilter_ = 0;
  float ammoClock_ = 0.0f;
  float grenadeClock_ = 0.0f;
  float healAmount_ = 0.0f;
  float ammoRate_ = 0.0f;
  float grenadeRate_ = 0.0f;
  ResupplyList players_;
  bool toldFull_ = false;
  ScenePartImpl scenePart_;
};
