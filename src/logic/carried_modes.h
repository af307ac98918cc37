#pragma once

// The three modes around one objective item (pick-up kind 6) that players pick up, carry and
// drop where they die: carry scores its carrier a point each period; zone wins for the team
// whose carrier holds it in one of his own zones for the target time (progress decays at half
// rate while nobody does); delivery scores a point for holding it in a target zone, never the
// zone nearest the pick-up, after which the item respawns. Players are held weakly; a leaver
// is forgotten through GameModes_ForgetPlayer. Main thread only.
// A networked session builds the network layer's zone mode, which announces its outcomes.

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/mp_game_mode.h"
#include "object/base/weak_ref.h"

struct SpawnedSlot;
class CStaticObject;
class PlayerInterface;

constexpr uint32_t kCarryModeTypeHash = 0x61972555u;
constexpr uint32_t kZoneModeTypeHash = 0x0B407C1Fu;
constexpr uint32_t kDeliveryModeTypeHash = 0x634BE2E9u;
constexpr int32_t kGameModeCodeZone = 5;
constexpr int32_t kGameModeCodeDelivery = 6;
constexpr int32_t kGameModeCodeCarry = 7;

constexpr uint32_t kCarriedItemModel = 0xF4A6B7D5u;
constexpr int32_t kCarriedItemKind = 6;

constexpr uint32_t kCarryPropScorePeriod = 0xC032D856u;
constexpr uint32_t kCarriedPropScoreLimit = 0x75C39E85u;
constexpr uint32_t kZonePropAlliedZones = 0x5FE63D2Fu;
constexpr uint32_t kZonePropAxisZones = 0x74F36FC4u;
constexpr uint32_t kZonePropTargetSeconds = 0x6EC9EE6Au;
constexpr uint32_t kDeliveryPropCaptureSeconds = 0x6EC9EE6Au;
constexpr uint32_t kDeliveryPropRespawnSeconds = 0x5ADAF19Au;

// Announcer events: side events for a team game, team events (by player index) without teams.
constexpr int32_t kCarryAnnounceTaken = 19;
constexpr int32_t kCarryAnnounceTakenSolo = 2;
constexpr int32_t kZoneAnnounceTaken = 5;
constexpr int32_t kZoneAnnounceCountdown = 6;
constexpr int32_t kDeliveryAnnounceTaken = 18;
constexpr int32_t kDeliveryAnnounceTakenSolo = 1;

constexpr int32_t kCarrySpawnCapacity = 4;
constexpr int32_t kZoneSpawnCapacity = 10;
constexpr int32_t kZonePointCapacity = 10;
constexpr int32_t kZoneOccupantCapacity = 32;
constexpr int32_t kDeliveryCapacity = 6;

// What the three share: the item's spawn points, its spawn and drop, the common pick-up.
class MPCarriedObjectiveMode : public MPGameMode, public MPCarriedObjective {
 public:
  MPCarriedObjectiveMode(ScriptObject* object, int32_t spawnCapacity);
  ~MPCarriedObjectiveMode() override;

  bool CanPickUp(int32_t kind, CGameObject* player) override;
  void OnPickUp(int32_t kind, CGameObject* player, CGameObject* pickup, bool fromDrop) override;

  virtual void SpawnObjective();
  void DropObjective(CGameObject* player);
  virtual void ForgetPlayer(const CGameObject* player) = 0;

  // --- for tests ---
  int32_t SpawnPointCount() const { return spawnPointCount_; }
  const RQ::Vector3& SpawnPoint(int32_t i) const { return spawnPoints_[i]; }
  // The item's pick-up while its slot still holds it.
  SpawnedSlot* ItemPickup() const;

 protected:
  // Every FlagSpawn's position, up to the capacity.
  void CollectSpawnPoints();
  void SpawnItemAt(const RQ::Vector3& position);
  void ReleaseItem();
  // Where the item was last put down (valid while ItemPickup holds it).
  const RQ::Vector3& ItemPosition() const { return itemAt_; }
  // The carrier's pick-up text. TODO(pending): the localised texts of the presentation layer.
  static void ShowTakenText(PlayerInterface* player);
  // The round end after the mode's own point: at least a positive limit.
  void EndIfLimitReached(CGameObject* scorer);

 private:
  RQ::Vector3 spawnPoints_[kZoneSpawnCapacity];
  int32_t spawnPointCount_ = 0;
  int32_t spawnCapacity_;
  SpawnedSlot* item_ = nullptr;
  CStaticObject* itemObject_ = nullptr;
  RQ::Vector3 itemAt_;
  bool warnedSpawns_ = false;
  bool warnedNoSpawn_ = false;
};

class MPGameModeCarry final : public MPCarriedObjectiveMode {
 public:
  explicit MPGameModeCarry(ScriptObject* object);

  void Update(float dt) override;
  void SetUp();
  void OnPickUp(int32_t kind, CGameObject* player, CGameObject* pickup, bool fromDrop) override;
  void OnCarrierDropped(CGameObject* player) override;
  void ForgetPlayer(const CGameObject* player) override;

  CGameObject* Holder() const { return holder_.get(); }
  float HoldTime() const { return holdTime_; }
  float ScorePeriod() const { return scorePeriod_; }

  static const StateDef kInactive;
  static MPGameModeCarry* FromOwner(void* owner) {
    return static_cast<MPGameModeCarry*>(MPGameMode::FromOwner(owner));
  }

 private:
  float scorePeriod_ = 0.0f;
  float holdTime_ = 0.0f;
  CWeakRef<CGameObject> holder_;
};

class MPGameModeZone : public MPCarriedObjectiveMode {
 public:
  explicit MPGameModeZone(ScriptObject* object);

  void Update(float dt) override;
  void SetUp();
  void OnZoneEntered(const CMessage& message);
  void OnZoneLeft(const CMessage& message);
  virtual void OnCountdownStarted(int32_t team);
  void OnPickUp(int32_t kind, CGameObject* player, CGameObject* pickup, bool fromDrop) override {
    OnObjectiveTaken(kind, player, pickup, fromDrop);
  }
  virtual void OnObjectiveTaken(int32_t kind, CGameObject* player, CGameObject* pickup,
                                bool fromDrop);
  void OnCarrierDropped(CGameObject* player) override;
  void ForgetCarrier(CGameObject* player);
  void ForgetPlayer(const CGameObject* player) override;

  bool Running() const { return running_ != 0; }
  float Progress() const { return progress_; }
  float TargetTime() const { return targetTime_; }
  int32_t CarrierTeam() const { return carrierTeam_; }
  CGameObject* Carrier() const { return carrier_.get(); }
  bool IsOccupant(const CGameObject* player) const;
  uint32_t AlliedZone(int32_t i) const { return alliedZones_[i]; }
  uint32_t AxisZone(int32_t i) const { return axisZones_[i]; }
  int32_t AlliedPointCount() const { return alliedPointCount_; }
  int32_t AxisPointCount() const { return axisPointCount_; }

  static const StateDef kInactive;
  static const StateDef kReady;
  static MPGameModeZone* FromOwner(void* owner) {
    return static_cast<MPGameModeZone*>(MPGameMode::FromOwner(owner));
  }

 private:
  // 1 or 2 for a trigger of that team's zones; 0 for another.
  int32_t ZoneTeamOf(const ScriptObject* trigger) const;
  void SendToZones(uint32_t messageId, int32_t team);
  void StopCountdown();

  uint32_t alliedZones_[2] = {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  uint32_t axisZones_[2] = {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  int32_t alliedPointCount_ = 0;
  int32_t axisPointCount_ = 0;
  float targetTime_ = 0.0f;
  float progress_ = 0.0f;
  uint8_t running_ = 0;
  int32_t carrierTeam_ = 0;
  CWeakRef<CGameObject> carrier_;
  CWeakRef<CGameObject> occupants_[kZoneOccupantCapacity];
  RQ::Vector3 alliedPoints_[kZonePointCapacity];
  RQ::Vector3 axisPoints_[kZonePointCapacity];
  bool warnedPoints_ = false;
  bool warnedOccupants_ = false;
};

class MPGameModeDelivery final : public MPCarriedObjectiveMode {
 public:
  explicit MPGameModeDelivery(ScriptObject* object);

  void Update(float dt) override;
  void SetUp();
  void OnZoneEntered(const CMessage& message);
  void OnZoneLeft(const CMessage& message);
  void StartCapture(int32_t team);
  void OnPickUp(int32_t kind, CGameObject* player, CGameObject* pickup, bool fromDrop) override;
  void OnCarrierDropped(CGameObject* player) override;
  void ForgetPlayer(const CGameObject* player) override;

  int32_t ZoneCount() const { return zoneCount_; }
  int32_t ZonePointCount() const { return zonePointCount_; }
  uint32_t ZoneId(int32_t i) const { return zoneIds_[i]; }
  int32_t TargetIndex() const { return targetIndex_; }
  uint32_t TargetZone() const { return targetZone_; }
  bool Capturing() const { return capturing_ != 0; }
  bool RespawnPending() const { return respawnPending_ != 0; }
  float Progress() const { return progress_; }
  float CaptureTime() const { return captureTime_; }
  float RespawnDelay() const { return respawnDelay_; }
  CGameObject* Capturer() const { return capturer_.get(); }

  static const StateDef kInactive;
  static const StateDef kReady;
  static MPGameModeDelivery* FromOwner(void* owner) {
    return static_cast<MPGameModeDelivery*>(MPGameMode::FromOwner(owner));
  }

 private:
  bool TriggerIsTarget(const ScriptObject* trigger) const;
  void StopCapture();

  int32_t zonePointCount_ = 0;
  int32_t zoneCount_ = 0;
  int32_t targetIndex_ = -1;
  uint32_t targetZone_ = 0;
  float captureTime_ = 0.0f;
  float progress_ = 0.0f;
  float respawnDelay_ = 0.0f;
  uint8_t capturing_ = 0;
  uint8_t respawnPending_ = 0;
  CWeakRef<CGameObject> capturer_;
  RQ::Vector3 zonePoints_[kDeliveryCapacity];
  bool hasPoint_[kDeliveryCapacity] = {};
  uint32_t zoneIds_[kDeliveryCapacity] = {};
  bool warnedZones_ = false;
};

// The live carried mode; null when none runs.
MPCarriedObjectiveMode* CurrentCarriedObjectiveMode();
