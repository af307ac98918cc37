#pragma once

// The first-person weapon object a player carries, a character of the "PlayerWeapons" pool: the
// animated weapon model coupled with the CWeapon that shoots, the weapon's state bits that its
// script and its animations drive, the spent cases it throws out, and the script of its weapon
// class, which hears every event the weapon object does not end itself.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/props/mesh_actor.h"
#include "object/props/static_object.h"
#include "player/character/anim_notice.h"
#include "player/character/character.h"
#include "weapons/weapon.h"

struct PlayerWeaponRecord;
class CPlayer;
class CPlayerArms;

// The weapon's flag word.
namespace PlayerWeaponFlag {
constexpr uint16_t kShown = 0x001;
constexpr uint16_t kSpare = 0x002;  // nothing reads it
constexpr uint16_t kHeldHidden = 0x004;  // hidden with the arms
constexpr uint16_t kActionA = 0x008;  // the script's action flags
constexpr uint16_t kActionB = 0x010;
constexpr uint16_t kMuzzleJoint = 0x020;
constexpr uint16_t kFollowsEvent = 0x040;  // animation event 0xC807
constexpr uint16_t kAimed = 0x080;
constexpr uint16_t kReloading = 0x100;
// Construction clears bits 0 to 6 and sets the reloading bit.
constexpr uint16_t kInitial = kReloading;
}  // namespace PlayerWeaponFlag

// The events the weapon object acts on itself before its script hears them.
namespace PlayerWeaponEvent {
constexpr int32_t kReload = 5;
constexpr int32_t kShot = 50;
constexpr int32_t kToPlayer = 51;
constexpr int32_t kReloadStep = 53;
constexpr int32_t kRefireHold = 56;
constexpr int32_t kDropRound = 58;
constexpr int32_t kFireStateReset = 65;
}  // namespace PlayerWeaponEvent

// The part layers of a two-part weapon: 5 plays on part B (and refreshes A), 6 on part A.
constexpr int32_t kWeaponPartLayerB = 5;
constexpr int32_t kWeaponPartLayerA = 6;
// The two-part weapon types.
constexpr uint32_t kTwoPartWeaponTypeA = 0x31053dc7u;
constexpr uint32_t kTwoPartWeaponTypeB = 0xaf9d3436u;
// Names known only by their hashes: a spent case's kind (thrown spinning), the weapon type with
// narrower ejection turns, and the joints of the ejection point and the muzzles.
constexpr uint32_t kEjectKindShell = 0x76efab43u;
constexpr uint32_t kEjectNarrowTurnType = 0xf45e50d5u;
constexpr uint32_t kWeaponEjectPoint = 0x1154fb1eu;
constexpr uint32_t kWeaponMuzzleJointA = 0xf82f5577u;
constexpr uint32_t kWeaponMuzzleJointB = 0x40c0c339u;
// What event 58 drops at the owner's feet.
constexpr uint32_t kWeaponDroppedRoundModel = 0x071d3027u;
constexpr int32_t kWeaponPendingEjections = 8;

// One object to throw at the next post-physics update; free while its object type is 0.
struct PlayerWeaponEjection {
  uint32_t kind = 0;
  uint32_t objectType = 0;
};

// The weapon type's aim mode of a scope.
constexpr uint32_t kPlayerWeaponScopeAimMode = 3;

class CPlayerWeapon : public CCharacter {
 public:
  CPlayerWeapon() = default;
  // The CWeapon, the script object and the mesh actor go with the weapon.
  ~CPlayerWeapon() override;

  CPlayerWeapon* AsPlayerWeapon() override { return this; }
  using CGameObject::AsPlayerWeapon;

  // The game-object destruction, then the muzzle flash and the muzzle light.
  void Destroy(int32_t delayFrames) override;
  // While shown: the animation, the muzzle joint and the firing position; always the recoil
  // to the weapon's solver and the CWeapon's static-object update.
  void Update(float ticks) override;
  // Drawn while shown and not hidden with the arms; the muzzle flash of a shown weapon, the
  // pending ejections in record order, then the CWeapon's frame.
  void PostPhysicsUpdate(float ticks) override;
  // The weapon's event entry (see the .cpp), then the script holder.
  void SendScriptMessage(int32_t messageId, uintptr_t data) override;

  // Binds the weapon to its type record (an id without a record binds nothing) and keeps the
  // record's handling, muzzle and ejection values; a record naming a mesh-actor type gets its
  // actor under the weapon.
  virtual void SetWeaponType(uint32_t typeId);
  // A mesh actor of the source's mesh-actor type, under the weapon, in place of an earlier
  // one: not spawned, not releasing itself (it goes with the weapon). None when the source
  // names no type, the level holds no record of it, or the "MeshActors" pool is full.
  void AttachMeshActor(const PlayerWeaponRecord& source);
  // The index of its weapon type record; -1 while there is none.
  virtual int32_t GetTypeIndex();
  virtual int32_t GetTypeIndex() const;
  // The recoil angle (radians) and its kind, 2.
  virtual void GetRecoil(float* value, int32_t* kind) const;

  // The name (at most 31 characters) and the hashes of it and of "<name>Hands".
  void SetName(const char* name);

  // Owner and type; a hidden CWeapon of the type with the ammunition (false, and nothing more,
  // when the "Weapons" pool gives none); the player's index as skin; the script of its class;
  // the muzzle flash hung at its point, hidden; the part masks; the recoil solver for a weapon
  // that recoils.
  bool Init(uint32_t typeId, int16_t ammunition, CGameObject* owner);
  // The script of the weapon class (see WeaponScriptClassFor) in the weapon's script holder,
  // bound to the weapon and the arms of its player; a class without one, or a failed creation,
  // binds nothing.
  void CreateScript();

  // Plays nothing and answers 1 while the weapon is not shown. Layer 5 or 6 of a two-part
  // weapon plays on its part mask (blend 0, the part notice taking the id), any other layer (and
  // a part layer without masks for this skeleton) on the whole body. A miss is silent. 0.
  int32_t PlayLayerAnimation(const char* name, int32_t noticeId, int32_t layer, float blendSeconds);
  // "<name>:<animation>" on layer 0, or on the layer.
  int32_t PlayAnimation(const char* animation, int32_t noticeId, float blendSeconds);
  int32_t PlayAnimationOnLayer(const char* animation, int32_t noticeId, int32_t layer,
                               float blendSeconds);
  // Whether the weapon's own bank, or its hands bank, holds the animation.
  bool BankHas(const char* animation) const;
  bool HandsBankHas(const char* animation) const;
  static bool IsTwoPartWeapon(uint32_t typeId);
  // The part masks of a two-part weapon's skeleton, made when missing.
  void SetupPartMasks();

  // The CWeapon's fire state (the value as throw strength, the fuse kept); a playing looping
  // mesh actor starts its clip again; the recoil drops by the definition's recoil step.
  void SetFireState(int32_t state, float value);
  // One round, or the whole clip, then the reloading bit; the whole clip also ends the recoil.
  void LoadOneRound();
  void Reload();
  // Clears the reloading bit and marks the CWeapon's reload in progress.
  void FinishReload();
  // False with a full clip or an empty reserve, or with rounds in the clip of a weapon that
  // reloads only when empty.
  bool CanReload() const;
  // Also whether the CWeapon tells its owner of ammunition arriving while empty.
  void SetShown(bool on);
  void SetAimed(bool on);
  void SetHeldHidden(bool on);
  // The muzzle joint of the skeleton (0xf82f5577, else 0x40c0c339), -1 and the bit cleared
  // when it has neither.
  void FindMuzzleJoint();
  const float* GetJointMatrixByName(const char* name) const;
  const float* GetJointMatrixByHash(uint32_t hash) const;
  // The localized display name, or an empty text.
  const char16_t* GetDisplayNameText() const;
  // The muzzle flash shown at its marker while the CWeapon asks for it (none while the player
  // looks through a scope), hidden otherwise.
  void UpdateMuzzleFlash();
  // Throws one object (a spent case, a clip) from the ejection point.
  void Eject(const PlayerWeaponEjection& record);
  // The parameter of the weapon's recoil solver; nothing without the solver.
  void SetSolverWeight(float value);

  // What the graph asks: the AI's state-choice scripts and expressions, with the weapon as
  // their context.
  int32_t RunStateChoiceScript(const char* buffer, uint32_t size, const char* name) override;
  float EvaluateParameter(const AnimExpressionRecord& expression, const char* defaultName) override;

  CWeapon* Weapon() const { return m_weapon.get(); }
  CGameObject* Owner() const { return m_owner.get(); }
  // The owner as a player, or null.
  CPlayer* OwnerPlayer() const;
  uint16_t Flags() const { return m_flagWord; }
  bool IsShown() const { return (m_flagWord & PlayerWeaponFlag::kShown) != 0; }
  bool IsHeldHidden() const { return (m_flagWord & PlayerWeaponFlag::kHeldHidden) != 0; }
  void SetFlagBits(uint16_t bits, bool on);
  int32_t MuzzleJoint() const { return m_muzzleJoint; }
  float RecoilAngle() const { return m_recoil; }
  const PlayerWeaponEjection& PendingEjection(int32_t index) const { return m_ejections[index]; }
  ScriptObject* Script() const { return m_script; }
  const CAnimNotice& BodyNotice() const { return m_bodyNotice; }
  const CAnimNotice& PartNotice() const { return m_partNotice; }
  bool HasWeaponSolver() const { return m_weaponSolver; }
  int32_t GraphMode() const { return m_graphMode; }
  CGameObject* MuzzleLightObject() const { return m_light.get(); }

  uint32_t TypeId() const { return m_typeId; }
  const PlayerWeaponRecord* TypeRecord() const { return m_record; }
  int32_t DisplayNameId() const { return m_displayNameId; }
  const char* Name() const { return m_name; }
  // The name hashes of the name and of the name followed by "Hands": they select the
  // weapon's and the arms' animations.
  uint32_t NameHash() const { return m_nameHash; }
  uint32_t HandsNameHash() const { return m_handsNameHash; }
  uint32_t AimMode() const { return m_aimMode; }
  float ZoomedViewValue() const { return m_zoomedView; }
  const float* SwayValues() const { return m_sway; }
  float AimValueA() const { return m_aimValueA; }
  float AimValueB() const { return m_aimValueB; }
  float AimValueBCopy() const { return m_aimValueBCopy; }
  float HandlingScaleA() const { return m_handlingScaleA; }
  float HandlingScaleB() const { return m_handlingScaleB; }
  const uint32_t* MuzzleParticles() const { return m_muzzleParticles; }
  uint32_t MuzzleParticleCount() const { return m_muzzleParticleCount; }
  CStaticObject* MuzzleFlash() const { return m_muzzleFlash.get(); }
  uint32_t MuzzleLight() const { return m_muzzleLight; }
  uint32_t EjectObjectType() const { return m_ejectObjectType; }
  uint32_t LastShotEjectObjectType() const { return m_lastShotEjectObjectType; }
  // Minimum and maximum linear velocity, minimum and maximum rotation.
  const RQ::Vector3* EjectRanges() const { return m_ejectRanges; }
  uint32_t MeshActorId() const { return m_meshActorId; }
  // Null when the weapon has none, also once the level's end has taken it back.
  CMeshActor* MeshActor() const { return m_meshActor.get(); }
  // The record's valueI, the one word the aimed view reads: set, the gun hides the arms while
  // aimed and its sights take their view at once.
  uint32_t AimedViewWord() const { return m_valueI; }
  uint32_t StateWord() const { return m_stateWord; }
  bool TypeFlag() const { return m_typeFlag; }

 private:
  void ReleaseMuzzleFlash();
  void ReleaseMeshActor();
  void ReleaseScript();
  // A shot: its case goes into the first free record (none when all eight are used).
  void QueueShotEjection();
  // Event 58: a round of the clip dropped at the owner's feet.
  void DropRound();
  // The firing position from the muzzle joint or the owner's camera.
  void PlaceMuzzle();

  uint32_t m_typeId = 0;
  const PlayerWeaponRecord* m_record = nullptr;
  CWeakRef<CGameObject> m_owner;
  // Weak: the "Weapons" pool goes before the weapon objects at a level's end.
  CWeakRef<CWeapon> m_weapon;
  uint32_t m_words[3] = {0, 0, 0};
  uint16_t m_flagWord = PlayerWeaponFlag::kInitial;
  int32_t m_displayNameId = 0;
  char m_name[32] = {};
  uint32_t m_nameHash = 0;
  uint32_t m_handsNameHash = 0;
  uint32_t m_aimMode = 0;
  float m_zoomedView = 30.0f;
  float m_sway[5] = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  float m_aimValueA = 0.0f;
  float m_aimValueB = 0.0f;
  float m_aimValueBCopy = 0.0f;
  float m_handlingScaleA = 1.0f;
  float m_handlingScaleB = 1.0f;
  const uint32_t* m_muzzleParticles = nullptr;
  uint32_t m_muzzleParticleCount = 0;
  // The muzzle flash is the prop that hangs with the weapon, at its flash point.
  CWeakRef<CStaticObject> m_muzzleFlash;
  uint32_t m_muzzleLight = 0;
  CWeakRef<CGameObject> m_light;
  uint32_t m_ejectObjectType = 0;
  uint32_t m_lastShotEjectObjectType = 0;
  RQ::Vector3 m_ejectRanges[4];
  uint32_t m_meshActorId = 0;
  CWeakRef<CMeshActor> m_meshActor;
  PlayerWeaponEjection m_ejections[kWeaponPendingEjections];
  uint32_t m_valueI = 0;
  uint32_t m_stateWord = 0;
  bool m_typeFlag = false;
  uint32_t m_animationOption = 0;
  int32_t m_graphMode = 0;
  bool m_weaponSolver = false;
  int32_t m_muzzleJoint = -1;
  float m_recoil = 0.0f;
  // The script object this weapon made, and the script generation it belongs to.
  ScriptObject* m_script = nullptr;
  uint32_t m_scriptGeneration = 0;
  CAnimNotice m_bodyNotice;
  CAnimNotice m_partNotice;
};
