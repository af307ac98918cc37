#pragma once

// The actions that fire a soldier's weapons through its AI's aimer: "STAF" one burst, "LOCF"
// bursts at the current target for as long as its level runs (a move's follower), "WEAA" one
// weapon chore. Main thread only.

#include <cstdint>

#include "ai/ai_actions.h"

class CSoldierAI;

// "STAF": one burst of the rounds on the slot's weapon; finished once the burst has stopped and
// the weapon may fire again.
class CAIFireBurstAction final : public CAIAction {
 public:
  CAIFireBurstAction(uint32_t rounds, uint32_t weaponSlot, uint32_t mode)
      : m_rounds(rounds), m_weaponSlot(weaponSlot), m_mode(mode) {}
  uint32_t GetTypeCode() const override { return AIActionCode::kFireBurst; }
  bool Update(float dt, CSoldierAI* ai) override;
  uint32_t Rounds() const { return m_rounds; }
  uint32_t WeaponSlot() const { return m_weaponSlot; }
  uint32_t Mode() const { return m_mode; }

 private:
  CSoldierAI* m_ai = nullptr;
  uint32_t m_rounds;
  uint32_t m_weaponSlot;
  uint32_t m_mode;
};

// "LOCF": while the soldier moves, a burst at the visible target in front whenever the refire
// delay is spent; a burst stops when the target leaves the front half. Never finishes.
class CAIMoveFireAction final : public CAIAction {
 public:
  static constexpr float kRefireDelay = 0.75f;
  uint32_t GetTypeCode() const override { return AIActionCode::kMoveFire; }
  bool Update(float dt, CSoldierAI* ai) override;
  float RefireDelay() const { return m_refireDelay; }

 private:
  CSoldierAI* m_ai = nullptr;
  float m_refireDelay = 0.0f;
};

// "WEAA": one chore on the first update, then finished.
class CAIWeaponChoreAction final : public CAIAction {
 public:
  // The slot-0 weapon reloaded with a clip's worth more in reserve; the left-hand object
  // hidden; the current target struck at arm's length of the soldier's rig.
  static constexpr uint32_t kReload = 1;
  static constexpr uint32_t kHideLeftHand = 2;
  static constexpr uint32_t kStrike = 3;
  // How near the target must stand to the rig: squared horizontal metres, and vertical metres.
  static constexpr float kStrikeReachSq = 0.25f;
  static constexpr float kStrikeHeight = 1.0f;

  explicit CAIWeaponChoreAction(uint32_t chore) : m_chore(chore) {}
  uint32_t GetTypeCode() const override { return AIActionCode::kWeaponChore; }
  bool Update(float dt, CSoldierAI* ai) override;
  uint32_t Chore() const { return m_chore; }

 private:
  uint32_t m_chore;
};
