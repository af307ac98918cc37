#pragma once

// The first-person arms object of a player, a character of the "PlayerWeapons" pool. It plays
// the hands half of every weapon action (from the held weapon's "<name>Hands" bank) on its
// whole body, and its spine clips (the "Spine" bank) on its spine layer; the end of an
// animation started with a notice id posts that event to its script holder.

#include <cstdint>

#include "player/character/anim_notice.h"
#include "player/character/character.h"

struct PlayerArmsRecord;
class CPlayerWeapon;

// The arms' spine layer.
constexpr int32_t kArmsSpineLayer = 2;
// Full names ("bank:animation") are at most this long, their end included.
constexpr size_t kFirstPersonNameBytes = 256;

class CPlayerArms : public CCharacter {
 public:
  CPlayerArms() = default;
  ~CPlayerArms() override = default;

  CPlayerArms* AsPlayerArms() override { return this; }
  using CGameObject::AsPlayerArms;

  // Held misses post first; then the light fade, and the arms' own animation unless a player
  // with an index drives them.
  void Update(float dt) override;
  // The render node shows the arms unless they are hidden.
  void PostPhysicsUpdate(float dt) override;
  // To the script holder when there is one, then to the parent.
  void SendScriptMessage(int32_t messageId, uintptr_t data) override;
  // Held misses post first; then the graph advances by the ticks.
  void UpdateAnimation(float ticks) override;
  void SetHidden(bool hidden) { m_hidden = hidden; }
  bool IsHidden() const { return m_hidden; }

  // Keeps the arms type record of the id (none when no record has it).
  virtual void SetArmsType(uint32_t typeId);
  virtual RQ::Vector3 GetLinearVelocity() const { return RQ::Vector3(0.0f, 0.0f, 0.0f); }

  // Under the owner, at its origin, the player's index as skin; the spine mask made; queued
  // into the scene; then the standing spine clip.
  void Init(uint32_t typeId, CGameObject* owner);
  // Layer 2: the spine layer (on the spine mask, blend 0; its notice takes the id); any other
  // layer: the whole body with the blend (the whole-body notice takes it). A missing bank or
  // animation, or a name of 256 characters or more, prints "Missing state: %s !" once per
  // name and level and starts nothing; a notice id is then posted at the next update.
  // Always 0.
  int32_t PlayLayerAnimation(const char* name, int32_t noticeId, int32_t layer, float blendSeconds,
                             uint8_t flag);
  // "Spine:<clip>" through PlayLayerAnimation with flag 0.
  void PlaySpineAnimation(const char* clip, int32_t layer, int32_t noticeId, float blendSeconds);
  // The spine mask of the arms' skeleton, made when missing.
  void SetupSpineMask();
  // The mask of this skeleton, or null.
  Kesta::Character::JointMask* SpineMask() const;

  // What the graph asks: the AI's state-choice scripts and expressions, with the arms as
  // their context.
  int32_t RunStateChoiceScript(const char* buffer, uint32_t size, const char* name) override;
  float EvaluateParameter(const AnimExpressionRecord& expression, const char* defaultName) override;

  // Set by animation event 0xC807, cleared by Init.
  void SetWeaponShown(bool shown) { m_weaponShown = shown ? 1 : 0; }
  bool WeaponShown() const { return m_weaponShown != 0; }

  const CAnimNotice& BodyNotice() const { return m_bodyNotice; }
  const CAnimNotice& SpineNotice() const { return m_spineNotice; }
  uint32_t TypeId() const { return m_typeId; }
  const PlayerArmsRecord* TypeRecord() const { return m_record; }

 private:
  friend bool ArmsStateLookup(CPlayerArms*, CPlayerWeapon*, const char*, int32_t, int32_t, float);
  // The start of a full name on a layer (null mask: the whole body) with its notice.
  // False (reported) for a miss.
  bool StartNamed(const char* name, CAnimNotice& notice, Kesta::Character::JointMask* mask,
                  uint8_t flag, float blendSeconds);
  void PostHeldNotices();

  uint32_t m_typeId = 0;
  const PlayerArmsRecord* m_record = nullptr;
  bool m_hidden = false;
  uint8_t m_weaponShown = 0;
  CAnimNotice m_bodyNotice;
  CAnimNotice m_spineNotice;
};

// The hands half of a weapon action: "<weapon name>Hands:<animation>" on the arms' whole body
// with flag 1, the whole-body notice taking the id; a miss is reported as the arms report
// theirs. False without arms or weapon, or for a miss.
bool ArmsStateLookup(CPlayerArms* arms, CPlayerWeapon* weapon, const char* animation,
                     int32_t ignored, int32_t noticeId, float blendSeconds);
