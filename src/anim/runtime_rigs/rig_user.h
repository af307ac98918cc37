#pragma once

// Rig users: the objects through which a soldier's AI or a player occupies runtime rigs. A user
// enters a rig and, through the rigs around it, holds a chain of them; it leaves the chain,
// picks the nearest usable entry or exit point, and keeps a few own rigs that it places where
// the level has none. Every occupancy change is told to the rig's listener. Main thread only.

#include <cstdint>

#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/entity/message.h"

class CGameObject;

namespace RigMessageId {
constexpr uint32_t kRigEntered = 0x622e6b27;
constexpr uint32_t kRigLeft = 0x936de6fc;
constexpr uint32_t kSoldierEnteredRig = 0xf1014d1d;
constexpr uint32_t kSoldierLeftRig = 0x9cd82900;
}  // namespace RigMessageId

class CRigUser;

// One of the four rig messages: the user (rig entered, left) or the soldier AI's identity.
class RigMessage final : public CMessage {
 public:
  RigMessage(uint32_t typeId, uintptr_t payload) : typeId_(typeId), payload_(payload) {}
  uint32_t GetTypeId() const override { return typeId_; }
  uintptr_t Payload() const { return payload_; }
  CRigUser* User() const { return reinterpret_cast<CRigUser*>(payload_); }

 private:
  uint32_t typeId_;
  uintptr_t payload_;
};

// What a rig user needs of the soldier's AI above the animation code.
class CRigUserOwner {
 public:
  virtual ~CRigUserOwner() = default;
  // The user's held rig was destroyed.
  virtual void OnRigLost() = 0;
  // The value the soldier messages carry.
  virtual uintptr_t GetIdentity() = 0;
  // The soldier's game object (its world matrix), or null.
  virtual CGameObject* GetGameObject() = 0;
  // The direction held by the soldier's physics proxy; false without one.
  virtual bool GetProxyDirection(float* out3) = 0;
  // Clears the soldier's two rig flag bytes.
  virtual void ClearRigFlags() = 0;
};

namespace RigDefinitionId {
constexpr uint32_t kSoldierPlace = 0x619a7533;
constexpr uint32_t kSoldierThird = 0x3ce7aa84;
constexpr uint32_t kShared = 0xea576166;
constexpr uint32_t kSoldierPlaced = 0x588d66d7;
constexpr uint32_t kPlayerFirst = 0x9d3c9d6c;
}  // namespace RigDefinitionId

class CRigUser {
 public:
  CRigUser() = default;
  virtual ~CRigUser();
  CRigUser(const CRigUser&) = delete;
  CRigUser& operator=(const CRigUser&) = delete;

  virtual void RemoveRigFromChain(CRuntimeRig* rig);
  virtual CRuntimeRig* GetOwnRig() { return nullptr; }
  // The rig an attacker strikes the user at: its own rig of the shared definition.
  CRuntimeRig* GetAttackRig() { return GetOwnRig(); }
  virtual void SetRig(CRuntimeRig* rig);
  // Fills the empty own-rig fields: a user makes its own rigs once.
  virtual void CreateOwnRigs() {}
  virtual void DestroyOwnRigs() {}
  virtual void OnRigCleared() {}
  // A rig among the user's whose flags hold every wanted bit, oriented at the target when it is
  // a free own rig; null without one.
  virtual CRuntimeRig* SelectRig(uint32_t wantedFlags, CRigUserOwner* target);
  // The handler destroyed an own rig of this user.
  virtual void ForgetDestroyedOwnRig(CRuntimeRig*) {}

  CRuntimeRig* GetRig() const { return rig_; }
  // The occupant when the rig has one (nothing changes); else null or the listener's answer.
  uintptr_t EnterRig(CRuntimeRig* rig, uint32_t markKind);
  void LeaveRigChain(CRuntimeRig* rig);
  void LeaveRig();
  void LeaveChainUnlessHeld(CRuntimeRig* rig);
  void SetRigForced(CRuntimeRig* rig, bool force);
  void ReleaseRig();
  void OccupyRigsAround(CRuntimeRig* rig);
  bool IsPointUsable(const CRuntimeRig* rig, const RigPointCandidate& candidate) const;
  bool FindNearestRigPoint(bool entries, const float* from3, uint32_t stanceMode, const CRuntimeRig* rig,
                           RigPointCandidate* out) const;
  // Own rigs made, the first placed at the object and entered.
  void EnterRigAt(CGameObject* object);
  void FollowWithOwnRig(CGameObject* object);
  // The first own rig is forgotten (the player's body changes); a held one is left first.
  void ForgetOwnRig();

 protected:
  virtual CRuntimeRig** FirstOwnRigField() { return nullptr; }
  static uintptr_t SendRigMessage(CRuntimeRig* rig, uint32_t typeId, uintptr_t payload);
  // Own rigs that this user still occupies are freed of it.
  void ReleaseOwnRigOccupancy(CRuntimeRig* const* rigs, int count);
  CRuntimeRig* MakeOwnRig(uint32_t definitionId);

  CRuntimeRig* rig_ = nullptr;
};

class CSoldierRigUser final : public CRigUser {
 public:
  CSoldierRigUser() = default;
  ~CSoldierRigUser() override;

  void RemoveRigFromChain(CRuntimeRig* rig) override;
  CRuntimeRig* GetOwnRig() override { return own_[3]; }
  void SetRig(CRuntimeRig* rig) override;
  void CreateOwnRigs() override;
  void DestroyOwnRigs() override;
  void OnRigCleared() override;
  CRuntimeRig* SelectRig(uint32_t wantedFlags, CRigUserOwner* target) override;
  void ForgetDestroyedOwnRig(CRuntimeRig* rig) override;
  CRuntimeRig* PlaceOwnRig(CGameObject* object);
  CRuntimeRig* NextOwnRig(const RQ::Matrix4& m);

  void SetOwner(CRigUserOwner* owner);
  CRigUserOwner* GetOwner() const { return owner_; }
  CRuntimeRig* OwnRig(int i) const { return i >= 0 && i < 5 ? own_[i] : nullptr; }

 protected:
  CRuntimeRig** FirstOwnRigField() override { return &own_[0]; }

 private:
  // 0x619a7533 twice, 0x3ce7aa84, 0xea576166, 0x588d66d7.
  CRuntimeRig* own_[5] = {};
  CRigUserOwner* owner_ = nullptr;
};

class CPlayerRigUser final : public CRigUser {
 public:
  CPlayerRigUser() = default;
  ~CPlayerRigUser() override;

  CRuntimeRig* GetOwnRig() override { return own_[1]; }
  void CreateOwnRigs() override;
  void DestroyOwnRigs() override;
  void ForgetDestroyedOwnRig(CRuntimeRig* rig) override;
  CRuntimeRig* OwnRig(int i) const { return i >= 0 && i < 2 ? own_[i] : nullptr; }

 protected:
  CRuntimeRig** FirstOwnRigField() override { return &own_[0]; }

 private:
  // 0x9d3c9d6c, 0xea576166.
  CRuntimeRig* own_[2] = {};
};
