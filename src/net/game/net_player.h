#pragma once

// The networked player: a player whose changes are replicated. It answers the network kind
// query itself, runs the player's own updates and operations, and marks in its change word
// what the replication must send. The server makes none yet: remote players are avatars.
// Main thread only.

#include <cstdint>

#include "player/player.h"

class NetPlayer : public CPlayer {
 public:
  // The change word's bit for a started item timer.
  static constexpr uint32_t kChangeItemTimer = 0x20000;

  NetPlayer() = default;
  ~NetPlayer() override = default;

  NetPlayer* AsNetworkPlayer() override { return this; }
  using CPlayerBase::AsNetworkPlayer;

  // The player's own, each; TODO(pending): the change bits they set for the replication.
  void OnAddedToScene() override { CPlayer::OnAddedToScene(); }
  void Spawn() override { CPlayer::Spawn(); }
  bool ApplyDamage(float amount, CDamageMessage* record) override {
    return CPlayer::ApplyDamage(amount, record);
  }
  using CPlayer::ApplyDamage;
  bool AddHealth(float delta) override { return CPlayer::AddHealth(delta); }
  bool TakeDamage(float amount) override { return CPlayer::TakeDamage(amount); }
  using CPlayer::TakeDamage;
  void Move(float forward, float strafe, float jump) override {
    CPlayer::Move(forward, strafe, jump);
  }
  void SetBodyFlagA() override { CPlayer::SetBodyFlagA(); }
  void ClearBodyFlagA() override { CPlayer::ClearBodyFlagA(); }
  void NetworkHookA() override { CPlayer::NetworkHookA(); }
  void SetBodyFlagB() override { CPlayer::SetBodyFlagB(); }
  void ClearBodyFlagB() override { CPlayer::ClearBodyFlagB(); }
  void NetworkHookB() override { CPlayer::NetworkHookB(); }
  void NetworkHookC() override { CPlayer::NetworkHookC(); }
  void NetworkHookD() override { CPlayer::NetworkHookD(); }
  bool ChangeStance(int32_t stance, bool force) override {
    return CPlayer::ChangeStance(stance, force);
  }
  void NetworkHookE() override { CPlayer::NetworkHookE(); }
  bool SwapForPickup(CSAEntry* entry) override { return CPlayer::SwapForPickup(entry); }
  void ResetLoadout() override { CPlayer::ResetLoadout(); }
  bool HandleWeaponPickup(CGameObject* object, StaticCollisionDescription& info,
                          SpawnedSlot* slot) override {
    return CPlayer::HandleWeaponPickup(object, info, slot);
  }
  // The operation the networked player adds after the physics step: nothing.
  virtual void AfterPhysicsStep() {}

  // A started item timer marks its bit before the player's update clears the timer's flag.
  void Update(float ticks) override;
  void PostPhysicsUpdate(float ticks) override { CPlayer::PostPhysicsUpdate(ticks); }

  uint32_t ChangeWord() const { return m_changeWord; }
  // The replication has sent what the word marked.
  void ClearChangeWord() { m_changeWord = 0; }

 private:
  uint32_t m_changeWord = 0;
};
