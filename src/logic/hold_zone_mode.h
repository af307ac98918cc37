#pragma once

// The hold-zone mode: one zone. In a team game the side that alone has living players in it
// controls it and scores a point each scoring period; without teams the one living player in
// it holds it and scores. Occupants are held weakly, each once, whatever his slot: slots close
// up when somebody leaves, so a slot-indexed table would let one player's exit clear another's
// entry. A leaver is forgotten through GameModes_ForgetPlayer. Main thread only.

#include <cstdint>

#include "logic/mp_game_mode.h"
#include "object/base/weak_ref.h"

constexpr uint32_t kHoldZoneTypeHash = 0x9A2588ECu;
constexpr int32_t kGameModeCodeHoldZone = 10;

constexpr uint32_t kHoldZonePropScorePeriod = 0xC032D856u;
constexpr uint32_t kHoldZonePropScoreLimit = 0x75C39E85u;
// Sent to the zone at the level's start.
constexpr uint32_t kHoldZoneSetUpMessage = 0x22F713ECu;
constexpr uint32_t kHoldZoneSoundTaken = 0x0ADA474Fu;
constexpr uint32_t kHoldZoneSoundLost = 0x56A2EAD3u;
constexpr int32_t kHoldZoneAnnounceHolder = 9;
constexpr int32_t kHoldZoneAnnounceSide = 12;
constexpr int32_t kHoldZoneOccupantCapacity = 32;

class MPGameModeHoldZone final : public MPGameMode {
 public:
  explicit MPGameModeHoldZone(ScriptObject* object);

  void Update(float dt) override;

  // --- the table's actions ---
  void SetUp();
  void OnZoneEntered(const CMessage& message);
  void OnZoneLeft(const CMessage& message);

  void AddOccupant(CGameObject* player);
  void RemoveOccupant(const CGameObject* player);
  void Recount();
  void ForgetPlayer(const CGameObject* player);

  // --- for tests ---
  int32_t OccupantCount() const;
  CGameObject* Holder() const { return holder_.get(); }
  int32_t ControllingSide() const { return controllingSide_; }
  float HoldTime() const { return holdTime_; }
  int32_t ScorePeriod() const { return scorePeriod_; }
  uint32_t Zone() const { return zone_; }

  static const StateDef kReady;

  static MPGameModeHoldZone* FromOwner(void* owner) {
    return static_cast<MPGameModeHoldZone*>(MPGameMode::FromOwner(owner));
  }

 private:
  void RecountAlone();
  void RecountTeams();

  CWeakRef<CGameObject> occupants_[kHoldZoneOccupantCapacity];
  int32_t scorePeriod_ = 0;
  uint32_t zone_ = 0;
  CWeakRef<CGameObject> holder_;
  int32_t controllingSide_ = -1;
  float holdTime_ = 0.0f;
  bool warnedFull_ = false;
};

// The live mode when it is the hold zone; null otherwise.
MPGameModeHoldZone* CurrentHoldZoneMode();
