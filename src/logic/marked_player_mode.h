#pragma once

// The marked-player mode: whoever takes the bazooka from the level's pick-up trigger is the
// marked player; each of his kills scores a point (a suicide costs one), the mark ends when he
// dies or his bazooka is empty, and the round ends when his score reaches the limit (0 or
// below: no limit). The marked player is held weakly; a leaver's mark is cleared through
// GameModes_ForgetPlayer. Main thread only.

#include <cstdint>

#include "logic/mp_game_mode.h"
#include "object/base/weak_ref.h"
#include "object/entity/event_timer.h"

class BazookaTrigger;
struct SpawnedSlot;

constexpr uint32_t kMarkedPlayerTypeHash = 0x8B1139CCu;
constexpr uint32_t kMarkedPlayerPropRespawnSeconds = 0x0BEA8915u;  // float, 5.0 absent
constexpr uint32_t kMarkedPlayerPropBazookaAmmo = 0x62A616B0u;     // int, -1 absent
constexpr uint32_t kMarkedPlayerPropScoreLimit = 0x75C39E85u;
constexpr float kMarkedPlayerDefaultRespawnSeconds = 5.0f;
constexpr int32_t kMarkedPlayerBazookaPoints = 8;
constexpr int32_t kMarkedPlayerAnnounceTeam = 21;
constexpr int32_t kMarkedPlayerAnnounceSolo = 4;

class MPGameModeMarkedPlayer final : public MPGameMode {
 public:
  explicit MPGameModeMarkedPlayer(ScriptObject* object);
  ~MPGameModeMarkedPlayer() override;

  void Update(float dt) override;

  virtual void ClearMark();
  virtual void SetMarkedPlayer(CGameObject* player, bool notify);
  virtual void AddBazookaPoint(ScriptObject* object);
  virtual void SetBazookaTrigger(BazookaTrigger* trigger);

  // --- the table's actions ---
  void CollectBazookaPoints();
  void AnnounceBazooka();
  void StartRespawnTimer();
  void OnRespawnTimer();

  // The player-death code's booking while the game-mode code is 11.
  void OnPlayerKilled(CGameObject* killer, CGameObject* victim);
  void ForgetPlayer(const CGameObject* player);

  CGameObject* MarkedPlayer() const { return markedPlayer_.get(); }
  int32_t BazookaPointCount() const { return bazookaPointCount_; }
  ScriptObject* BazookaPoint(int32_t i) const {
    return i >= 0 && i < bazookaPointCount_ ? bazookaPoints_[i] : nullptr;
  }
  BazookaTrigger* Trigger() const { return bazookaTrigger_; }
  float RespawnDelay() const { return respawnDelay_; }
  int32_t BazookaAmmo() const { return bazookaAmmo_; }
  bool RespawnTimerRuns() const { return respawnTimer_.IsActive(); }
  void SetSpawnedPickup(SpawnedSlot* slot) { spawnedPickup_ = slot; }
  SpawnedSlot* SpawnedPickup() const { return spawnedPickup_; }

  static const StateDef kInactive;
  static const StateDef kActive;

  static MPGameModeMarkedPlayer* FromOwner(void* owner) {
    return static_cast<MPGameModeMarkedPlayer*>(MPGameMode::FromOwner(owner));
  }

 private:
  CWeakRef<CGameObject> markedPlayer_;
  ScriptObject* bazookaPoints_[kMarkedPlayerBazookaPoints] = {};
  int32_t bazookaPointCount_ = 0;
  BazookaTrigger* bazookaTrigger_ = nullptr;
  CEventTimer respawnTimer_;
  float respawnDelay_ = 0.0f;
  SpawnedSlot* spawnedPickup_ = nullptr;
  int32_t bazookaAmmo_ = -1;
  bool warnedPoints_ = false;
};

// The live mode when it is the marked-player mode; null otherwise.
MPGameModeMarkedPlayer* MarkedPlayerGameMode();
// The kill booking of the round rules: the live mode's, at game-mode code 11.
void MarkedPlayerMode_OnPlayerKilled(CGameObject* killer, CGameObject* victim);
