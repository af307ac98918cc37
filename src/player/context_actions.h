#pragma once

// The ids, kinds and messages of the player's context actions, and what the medical-kit offer
// reads of the soldier under the player's view. Main thread only.

#include <cstdint>

#include "object/entity/message.h"

class CGameObject;

namespace ContextAction {
// Kinds.
constexpr uint32_t kMountedGun = 7;
constexpr uint32_t kSwapWeapon = 9;
constexpr uint32_t kThrowBack = 10;
constexpr uint32_t kChargeA = 11;
constexpr uint32_t kChargeB = 12;
constexpr uint32_t kCollect = 13;
constexpr uint32_t kGiveMedkit = 14;
constexpr uint32_t kTakeMedkit = 16;
// Ids, action hashes and texts of the player's own offers.
constexpr uint32_t kThrowBackId = 0xA55DDA2Du;
constexpr uint32_t kThrowBackAction = 0x390E53FAu;
constexpr uint32_t kThrowBackText = 0x63420422u;
constexpr uint32_t kMedkitOfferId = 0x5B4AC3EFu;  // also its text
constexpr uint32_t kSwapAction = 0x16654D3Au;
constexpr uint32_t kSwapText = 0xF981FBCAu;
// The multiplayer games drop this action at every physics step.
constexpr uint32_t kMultiplayerDroppedId = 0x360E7561u;
// The mounted gun: the query for its gun object, then man and leave.
constexpr uint32_t kGunQuery = 0x93FEBC31u;
constexpr uint32_t kManGun = 0xFB28D507u;
constexpr uint32_t kLeaveGun = 0xA7A66839u;
}  // namespace ContextAction

// What the medical-kit offer and the hand-over read of the object under the view. The
// defaults read a CSoldier and its AI; tests install a stand-in.
class SoldierCareQueries {
 public:
  virtual ~SoldierCareQueries() = default;
  // A soldier (the other queries answer only for one).
  virtual bool IsSoldier(CGameObject* object);
  // TODO(pending): Soldier AI, actions and the action stack, tactic framework. The AI's health
  // record (value and maximum), its side and its needs-no-help query: until the AI comes the
  // least AI's health against a maximum of 100, its team as the side, and help always needed.
  virtual bool GetHealth(CGameObject* soldier, float* value, float* maximum);
  virtual int32_t GetSide(CGameObject* soldier);
  virtual bool NeedsNoHelp(CGameObject* soldier);
  // The soldier's display value, rank and name texts (null for none).
  virtual float GetDisplayValue(CGameObject* soldier);
  virtual const char16_t* GetRankText(CGameObject* soldier);
  virtual const char16_t* GetNameText(CGameObject* soldier);
};

SoldierCareQueries& CurrentSoldierCareQueries();
// Null restores the defaults. The queries must outlive their use.
void SetSoldierCareQueries(SoldierCareQueries* queries);

// The query the mounted gun answers with its gun object: one value, 0 before it is asked,
// pointer-sized since it carries a pointer.
class CGunObjectQuery final : public CMessage {
 public:
  uint32_t GetTypeId() const override { return ContextAction::kGunQuery; }
  uintptr_t* GetAnswerPlace() override { return &value; }
  uintptr_t value = 0;
};

// What the mounted gun is told when its user leaves it at once (a death at the gun, a mount
// that failed).
constexpr uint32_t kMountedGunUserLeft = 0x5F2555D5u;

// The query the mounted gun answers with its two arcs in degrees (its turning limits to the
// right and to the left); both stay 0 when nothing answers.
class CGunArcQuery final : public CMessage {
 public:
  static constexpr uint32_t kTypeId = 0x23CBBA1Du;
  uint32_t GetTypeId() const override { return kTypeId; }
  float right = 0.0f;
  float left = 0.0f;
};
