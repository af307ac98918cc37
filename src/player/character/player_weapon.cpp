/*
 * Runs a weapon held in first person: it binds a type record, creates the CWeapon that does the
 * shooting and a script that steers it, then poses the model each frame. SetWeaponType should come
 * before Init, which hangs only a muzzle flash that already exists. Update poses the skeleton and
 * passes muzzle data to the CWeapon; PostPhysicsUpdate then shows the flash and throws the queued
 * cases. Shots arrive through SendScriptMessage, which fills that queue. The shown flag gates
 * posing and animation, and the recoil summed by SetFireState reaches the graph in Update.
 */
#include "player/character/player_weapon.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "anim/anim_system.h"
#include "engine/math/matrix4.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/entity/script_object.h"
#include "object/entity/state_machine_entity.h"
#include "object/entity/world.h"
#include "object/props/static_object.h"
#include "object/render/render_node.h"
#include "object/spawning/spawned_objects.h"
#include "player/character/character_hooks.h"
#include "player/character/player_arms.h"
#include "player/character/weapon_script.h"
#include "player/player.h"
#include "player/player_services.h"
#include "weapons/first_person_anim.h"
#include "weapons/player_weapon_types.h"
#include "weapons/weapon.h"

namespace {

// Spawned hidden, as the weapon's own muzzle flash is.
constexpr int32_t kPlayerWeaponFlashSpawnKind = 6;
// The weapon's mesh actor: kind 0 waits for its owner, flag 1 is not a spawned entity.
constexpr int32_t kPlayerWeaponMeshActorKind = 0;
constexpr int32_t kPlayerWeaponMeshActorNotSpawned = 1;
// Flag 1 plays weapon actions.
constexpr uint8_t kPlayerWeaponActionFlag = 1;
// Pi divided by 180, which turns degrees into radians.
constexpr float kPlayerWeaponDegrees = 0.017453292f;
constexpr float kPlayerWeaponTicksPerSecond = 59.94f;
constexpr float kPlayerWeaponPi = 3.14159265f;
// A spent case leaves spinning along this axis range at this rate, with this velocity per tick;
// its turn ranges count three quarters.
constexpr float kPlayerWeaponShellSpinRate = 35.0f;
constexpr float kPlayerWeaponShellVelocity[3] = {0.005f, -0.008f, 0.018f};
constexpr float kPlayerWeaponShellTurnScale = 0.75f;
// The render model's flags: hung with the weapon, and thrown out of it.
constexpr uint8_t kPlayerWeaponModelHung = 4;
constexpr uint8_t kPlayerWeaponModelEjected = 8;
constexpr uint8_t kPlayerWeaponNoLayer = 255;
// Event 58: the dropped round stands this far above the owner, at twice its size.
constexpr float kPlayerWeaponDropLift = 2.0f;
constexpr float kPlayerWeaponDropScale = 2.0f;
// The light at the muzzle sits this much higher and further along than the flash joint.
constexpr float kPlayerWeaponLightLift = 0.1f;
constexpr int32_t kPlayerWeaponRecoilKind = 2;

// 30 divided by the zoom; a zoom of 0 or one that is not finite counts as 1.
float PlayerWeaponZoomedView(float zoom) {
  // A zoom of 2 gives a view of 15, while 0, infinity and NaN all give 30, so the division does
  // not meet a zero.
  if (zoom == 0.0f || !std::isfinite(zoom)) zoom = 1.0f;
  return 30.0f / zoom;
}

// The definition's recoil step: its first spare word, a float of degrees.
float PlayerWeaponRecoilDegrees(const CWeapon& weapon) {
  float degrees = 0.0f;
  // memcpy keeps the word's bits and reads them as a float; a plain cast would convert the
  // integer's value instead.
  std::memcpy(&degrees, &weapon.Working().spare[0], sizeof degrees);
  return degrees;
}

void PlayerWeaponCopyMatrix(const float* source, RQ::Matrix4& out) {
  // The size comes from the destination, so the source must point to as many floats as a whole
  // matrix holds.
  std::memcpy(out.m, source, sizeof out.m);
}

bool PlayerWeaponFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool PlayerWeaponFinite(const RQ::Matrix4& m) {
  for (float value : m.m) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// Turns about x, then y, then z.
RQ::Matrix4 PlayerWeaponTurn(float x, float y, float z) {
  RQ::Matrix4 rx, ry, rz, out;
  RQ::Matrix4::MakeRotationX(x, rx);
  RQ::Matrix4::MakeRotationY(y, ry);
  RQ::Matrix4::MakeRotationZ(z, rz);
  RQ::Matrix4::Product(rx, ry, out);
  // The result is also the left operand here, so this relies on Product accepting the same matrix
  // for both.
  RQ::Matrix4::Product(out, rz, out);
  out.m[15] = 1.0f;
  return out;
}

// A turn drawn from [minimum, maximum) about each axis, the ranges scaled.
RQ::Matrix4 PlayerWeaponTurnIn(const RQ::Vector3& minimum, const RQ::Vector3& maximum,
                               float scale) {
  // Both ends of a range are scaled alike: at 0.75 a range of -0.4 to 0.4 becomes -0.3 to 0.3.
  return PlayerWeaponTurn(RandomRangeFloat(minimum.x * scale, maximum.x * scale),
                          RandomRangeFloat(minimum.y * scale, maximum.y * scale),
                          RandomRangeFloat(minimum.z * scale, maximum.z * scale));
}

RQ::Vector3 PlayerWeaponTurnVector(const RQ::Vector3& v, const RQ::Matrix4& m) {
  RQ::Vector3 out;
  // The w of 0 keeps the matrix's translation out, so a direction is turned but not moved.
  RQ::Matrix4::TransformVector4To3(RQ::Vector4(v.x, v.y, v.z, 0.0f), m, out);
  return out;
}

bool PlayerWeaponNameFits(const std::string& name) { return name.size() < kFirstPersonNameBytes; }

}  // namespace

CPlayerWeapon::~CPlayerWeapon() {
  // The handle is what yields the pointer, so the weapon is released before the handle is cleared.
  ReleaseWeapon(m_weapon.get());
  m_weapon.Assign(nullptr);
  ReleaseScript();
  ReleaseMeshActor();
}

void CPlayerWeapon::Destroy(int32_t delayFrames) {
  // The flash and the light are destroyed with a delay of 0, even when the weapon itself waits for
  // delayFrames.
  CCharacter::Destroy(delayFrames);
  ReleaseMuzzleFlash();
  if (CGameObject* light = m_light.get()) light->Destroy(0);
  m_light.Assign(nullptr);
}

void CPlayerWeapon::ReleaseMuzzleFlash() {
  CStaticObject* flash = m_muzzleFlash.get();
  // The handle is emptied first, so nothing that Destroy sets off can find the dying flash through
  // this weapon.
  m_muzzleFlash.Assign(nullptr);
  if (flash != nullptr) flash->Destroy(0);
}

void CPlayerWeapon::ReleaseScript() {
  ScriptObject* script = m_script;
  // Clearing the member first makes a second call do nothing, which matters because both
  // CreateScript and the destructor come here.
  m_script = nullptr;
  if (script == nullptr) return;
  // The holder is cleared only while it still points at this script; one that was set to something
  // else is left alone.
  if (m_pScriptHolder == script) m_pScriptHolder = nullptr;
  // A level's end may have destroyed every script object already.
  if (m_scriptGeneration == ScriptObject_Generation() && ScriptObject_IsLive(script)) {
    ScriptObject_Destroy(script);
  }
}

void CPlayerWeapon::SetName(const char* name) {
  // Zeroing the buffer and copying at most one byte less than its size keeps the name terminated,
  // since strncpy writes no end after a name that reaches its limit. A longer name is cut.
  std::memset(m_name, 0, sizeof m_name);
  if (name != nullptr) std::strncpy(m_name, name, sizeof m_name - 1);
  m_nameHash = Crc32String(m_name);
  // The size of m_name already counts the terminator, so the five letters of Hands fit in the
  // eight extra bytes even after the longest name.
  char hands[sizeof m_name + 8] = {};
  std::snprintf(hands, sizeof hands, "%sHands", m_name);
  m_handsNameHash = Crc32String(hands);
}

void CPlayerWeapon::SetWeaponType(uint32_t typeId) {
  m_typeId = typeId;
  const PlayerWeaponRecord* r = PlayerWeaponType::FindRecord(typeId);
  // An unknown id changes m_typeId alone; the record and all values copied from an earlier type
  // stay in force.
  if (r == nullptr) return;
  m_record = r;

  m_displayNameId = r->displayNameId;
  char name[kPlayerWeaponNameBytes] = {};
  // The last byte of the zeroed buffer is left unwritten, so a record name that fills its field
  // still ends properly.
  std::memcpy(name, r->name, sizeof name - 1);
  SetName(name);

  m_aimMode = r->aimMode;
  m_zoomedView = PlayerWeaponZoomedView(r->zoomValue);
  for (int i = 0; i < 5; ++i) m_sway[i] = r->swayValues[i];
  m_aimValueA = r->aimValueA;
  m_aimValueB = r->aimValueB;
  m_aimValueBCopy = r->aimValueB;
  m_handlingScaleA = r->handlingScaleA;
  m_handlingScaleB = r->handlingScaleB;

  m_muzzleParticles = r->muzzleParticles;
  m_muzzleParticleCount = r->muzzleParticleCount;
  // A new binding replaces the flash of an earlier one.
  ReleaseMuzzleFlash();
  if (r->muzzleFlashMesh != 0) {
    CStaticObject* flash = SpawnStaticObjectEx(static_cast<int32_t>(r->muzzleFlashMesh),
                                               kPlayerWeaponFlashSpawnKind, -1, 0, 0, -1);
    // The spawn may fail, in which case the handle stays empty and the later flash code skips its
    // work.
    if (flash != nullptr) {
      flash->SetVisible(false);
      m_muzzleFlash.Assign(flash);
    }
  }
  m_muzzleLight = r->muzzleLight;

  m_ejectObjectType = r->ejectObjectType;
  m_lastShotEjectObjectType = r->lastShotEjectObjectType;
  // Twelve floats become four vectors; entry 2, for example, takes floats 6, 7 and 8. Eject reads
  // entries 0 and 1 as the lowest and highest velocity, and entries 2 and 3 as the lowest and
  // highest turn.
  for (int i = 0; i < 4; ++i) {
    m_ejectRanges[i] = RQ::Vector3(r->ejectRanges[3 * i], r->ejectRanges[3 * i + 1],
                                   r->ejectRanges[3 * i + 2]);
  }
  m_meshActorId = r->meshActorId;
  AttachMeshActor(*r);

  m_valueI = r->valueI;
  m_stateWord = 0;
  if (r->flagValue == 1) m_typeFlag = true;
}

void CPlayerWeapon::ReleaseMeshActor() {
  CMeshActor* actor = m_meshActor.get();
  m_meshActor = nullptr;
  if (actor != nullptr) ReleasePooledObject(actor);
}

void CPlayerWeapon::AttachMeshActor(const PlayerWeaponRecord& source) {
  // The old actor goes before the new id is looked at, so changing to a type without a mesh actor
  // removes it too.
  ReleaseMeshActor();
  if (source.meshActorId == 0) return;
  const CMeshActorTypeHandler* types = MeshActorTypes_Handler();
  // The id is checked against the loaded types first, so a record naming an unknown actor simply
  // leaves the weapon without one.
  if (types == nullptr || types->Find(source.meshActorId) == nullptr) return;
  CMeshActor* actor = MeshActorType_Create(source.meshActorId, kPlayerWeaponMeshActorKind,
                                           kPlayerWeaponMeshActorNotSpawned);
  if (actor == nullptr) return;
  // At the weapon's origin, following it.
  actor->QueueSetParent(this, 0, true);
  m_meshActor = actor;
}

int32_t CPlayerWeapon::GetTypeIndex() {
  // The cast to const selects the overload below; without it this method would call itself without
  // end.
  return static_cast<const CPlayerWeapon*>(this)->GetTypeIndex();
}

int32_t CPlayerWeapon::GetTypeIndex() const {
  // The record is the test, not the id, because Init sets m_typeId without looking up a record.
  return m_record != nullptr ? PlayerWeaponType::IndexOf(m_typeId) : -1;
}

void CPlayerWeapon::GetRecoil(float* value, int32_t* kind) const {
  if (value != nullptr) *value = m_recoil;
  if (kind != nullptr) *kind = kPlayerWeaponRecoilKind;
}

CPlayer* CPlayerWeapon::OwnerPlayer() const {
  CGameObject* owner = m_owner.get();
  return owner != nullptr ? owner->AsPlayer() : nullptr;
}

void CPlayerWeapon::SetFlagBits(uint16_t bits, bool on) {
  // The bit operators work on int, hence the casts back to 16 bits. Bits outside the mask keep
  // their values.
  m_flagWord = on ? static_cast<uint16_t>(m_flagWord | bits)
                  : static_cast<uint16_t>(m_flagWord & ~bits);
}

// ---- set-up ----

bool CPlayerWeapon::Init(uint32_t typeId, int16_t ammunition, CGameObject* owner) {
  // Stored before anything else, since OwnerPlayer reads this handle for the skin below and for
  // the script's binding.
  m_owner.Assign(owner);
  m_typeId = typeId;
  // A weapon object that fires nothing would be no weapon at all.
  CWeapon* weapon = CreateWeapon(typeId, owner, ammunition);
  // Leaving here keeps the previous weapon, but the owner and the type id have already been
  // replaced.
  if (weapon == nullptr) return false;
  ReleaseWeapon(m_weapon.get());
  m_weapon.Assign(weapon);
  weapon->SetVisible(false);

  RQ::Matrix4 identity;
  identity.Identity();
  SetLocalMatrix(identity);
  if (RenderNode* node = GetRenderNode()) {
    if (CPlayer* player = OwnerPlayer()) {
      node->SetSkin(1, 1, static_cast<uint8_t>(player->GetPlayerIndex()));
    }
    if (SkinnedRenderNode* skinned = node->AsSkinnedNode()) skinned->SetDrawFlag(1);
  }

  // This must follow the assignment of m_weapon, because the script class is chosen from that
  // weapon's definition.
  CreateScript();
  // With kShown cleared, PlayLayerAnimation refuses to start anything and Update skips the posing
  // until SetShown(true) is called.
  SetFlagBits(PlayerWeaponFlag::kShown | PlayerWeaponFlag::kSpare | PlayerWeaponFlag::kMuzzleJoint,
              false);
  m_words[0] = m_words[1] = m_words[2] = 0;

  // The flash hangs at its point under the weapon, hidden until a shot shows it.
  if (CStaticObject* flash = m_muzzleFlash.get()) {
    flash->QueueAttachToPoint(this, 0, kWeaponMuzzleJointB);
    flash->SetVisible(false);
    if (RigidRenderNode* node = flash->RenderNodeOf()) {
      // The bit is added to the present flags, so the model's other flags survive.
      node->SetModel(node->Model(), static_cast<uint8_t>(node->ModelFlag() | kPlayerWeaponModelHung));
    }
  }

  SetupPartMasks();
  m_animationOption = 0;
  // Only a recoil step above zero brings in the solver. A step that is NaN compares false and is
  // left out as well.
  if (PlayerWeaponRecoilDegrees(*weapon) > 0.0f) {
    AddWeaponSolver();
    // Set before the first weight is sent, because SetSolverWeight ignores every call while this
    // is false.
    m_weaponSolver = true;
    m_graphMode = 2;
    SetSolverWeight(static_cast<float>(m_animationOption));
  }
  return true;
}

void CPlayerWeapon::CreateScript() {
  const CWeapon* weapon = Weapon();
  if (weapon == nullptr) return;
  const char* className = WeaponScriptClassFor(weapon->Working().weaponClassId,
                                               GetPlayerServices().IsMultiplayer());
  if (className == nullptr) return;
  // The old script is dropped only once a class for the new one is known; without a weapon or a
  // class it stays.
  ReleaseScript();
  ScriptObject* script = nullptr;
  if (ScriptObject_Create(className, &script, this, nullptr) != 0 || script == nullptr) return;
  m_script = script;
  // ReleaseScript compares this with the current generation, so that it does not destroy a script
  // object left over from an earlier one.
  m_scriptGeneration = ScriptObject_Generation();
  SetScriptHolder(script);
  CComponentHolder* holder = script->m_pHolder;
  CEventReceiver* component = holder != nullptr ? holder->Get(0) : nullptr;
  auto* binding = dynamic_cast<WeaponScriptBinding*>(component);
  // A table-driven script holds its receiver part in the holder; the binding is the entity's.
  if (binding == nullptr && component != nullptr) {
    binding = dynamic_cast<WeaponScriptBinding*>(CStateMachineEntity::FromComponent(component));
  }
  // A script without a binding is still kept and still receives messages; it just is not handed
  // the weapon and the arms.
  if (binding == nullptr) return;
  CPlayer* player = OwnerPlayer();
  binding->BindWeapon(this, player != nullptr ? player->m_arms : nullptr);
}

bool CPlayerWeapon::IsTwoPartWeapon(uint32_t typeId) {
  return typeId == kTwoPartWeaponTypeA || typeId == kTwoPartWeaponTypeB;
}

void CPlayerWeapon::SetupPartMasks() {
  // PlayLayerAnimation only looks masks up and does not make them, so they have to exist before a
  // part layer is used.
  if (IsTwoPartWeapon(m_typeId)) WeaponPartMasksFor(*GetSkeleton());
}

// ---- animation ----

int32_t CPlayerWeapon::PlayLayerAnimation(const char* name, int32_t noticeId, int32_t layer,
                                          float blendSeconds) {
  // The 1 tells the caller that the weapon is not shown and that even the notice id was not taken.
  // Every later return is 0, including those where nothing starts.
  if (!IsShown()) return 1;
  AnimGraphInstance* graph = GetAnimGraph();
  Kesta::Character::JointMask* mask = nullptr;
  WeaponPartMasks* masks = (layer == kWeaponPartLayerB || layer == kWeaponPartLayerA)
                               ? FindWeaponPartMasks(m_skeleton.GetSkeleton())
                               : nullptr;
  // When the skeleton has no part masks, a part layer falls through to the whole body with the
  // caller's blend.
  if (masks != nullptr) {
    if (layer == kWeaponPartLayerB) {
      graph->FindStateEntry(&masks->b);
      graph->FindStateEntry(&masks->a);
      mask = &masks->b;
    } else {
      graph->FindStateEntry(&masks->a);
      mask = &masks->a;
    }
    // Part animations start without a blend, whatever the caller asked for.
    blendSeconds = 0.0f;
  }
  // Two notices let a part animation and a whole-body one wait for their ends independently.
  CAnimNotice& notice = mask != nullptr ? m_partNotice : m_bodyNotice;
  notice.Take(noticeId, this);
  // Unlike the arms, the weapon does not report a miss or hold its notice for the next update; the
  // notice has taken the id but is not armed.
  if (name == nullptr || !PlayerWeaponNameFits(name)) return 0;
  if (graph->PlayAnimation(name, &notice, mask, nullptr, kPlayerWeaponActionFlag, blendSeconds)) {
    notice.Arm();
    if (mask != nullptr) graph->FindStateEntry(mask);
  }
  return 0;
}

int32_t CPlayerWeapon::PlayAnimation(const char* animation, int32_t noticeId, float blendSeconds) {
  return PlayAnimationOnLayer(animation, noticeId, 0, blendSeconds);
}

int32_t CPlayerWeapon::PlayAnimationOnLayer(const char* animation, int32_t noticeId, int32_t layer,
                                            float blendSeconds) {
  // A weapon named Rifle asked for Fire plays Rifle:Fire; a null animation leaves just the bank
  // and the colon.
  const std::string name = std::string(m_name) + ":" + (animation != nullptr ? animation : "");
  return PlayLayerAnimation(name.c_str(), noticeId, layer, blendSeconds);
}

bool CPlayerWeapon::BankHas(const char* animation) const {
  const AnimSystem* system = AnimSystem_Get();
  // The lookup works on hashes: the bank's was stored by SetName, so the answer means something
  // only after a type is bound.
  return system != nullptr && animation != nullptr &&
         system->HasAnimation(m_nameHash, Crc32String(animation));
}

bool CPlayerWeapon::HandsBankHas(const char* animation) const {
  const AnimSystem* system = AnimSystem_Get();
  return system != nullptr && animation != nullptr &&
         system->HasAnimation(m_handsNameHash, Crc32String(animation));
}

void CPlayerWeapon::SetSolverWeight(float value) {
  // This test lets Update pass the recoil on every frame without asking whether the weapon has a
  // solver.
  if (!m_weaponSolver) return;
  GetAnimGraph()->SetMagazineSolverAngle(value);
}

int32_t CPlayerWeapon::RunStateChoiceScript(const char* buffer, uint32_t size, const char* name) {
  return CharacterHooks_RunStateChoiceScript(this, buffer, size, name);
}

float CPlayerWeapon::EvaluateParameter(const AnimExpressionRecord& expression,
                                       const char* defaultName) {
  return CharacterHooks_EvaluateScriptExpression(this, expression, defaultName);
}

// ---- the weapon's operations ----

void CPlayerWeapon::SetFireState(int32_t state, float value) {
  CWeapon* weapon = Weapon();
  if (weapon != nullptr) weapon->SetFireState(state, value, -1.0f);
  if (CMeshActor* actor = m_meshActor.get()) {
    AnimPlayer& player = actor->ClipPlayer();
    // Only a loop that is still running is rewound, so its cycle starts again with the fire state;
    // clips in other modes are left alone.
    if (player.Clip() != nullptr && player.Mode() == kAnimPlayLoop && !player.IsFinished()) {
      player.SetTime(0.0f);
    }
  }
  if (weapon == nullptr) return;
  // A step that is no number would leave the recoil no number for good.
  const float step = PlayerWeaponRecoilDegrees(*weapon) * kPlayerWeaponDegrees;
  if (std::isfinite(step)) m_recoil -= step;
}

void CPlayerWeapon::LoadOneRound() {
  if (CWeapon* weapon = Weapon()) weapon->LoadOneRound();
  // Set even when there is no weapon, and cleared again by FinishReload. Unlike Reload, loading
  // one round leaves the recoil as it is.
  SetFlagBits(PlayerWeaponFlag::kReloading, true);
}

void CPlayerWeapon::Reload() {
  if (CWeapon* weapon = Weapon()) weapon->Reload();
  SetFlagBits(PlayerWeaponFlag::kReloading, true);
  m_recoil = 0.0f;
}

void CPlayerWeapon::FinishReload() {
  // Two flag words are involved: this object's reloading bit is cleared, while the CWeapon's own
  // bit is set. The state change is announced last, so that it finds the bit already set.
  SetFlagBits(PlayerWeaponFlag::kReloading, false);
  if (CWeapon* weapon = Weapon()) {
    weapon->SetFlagsA(CWeapon::kReloading, true);
    weapon->OnFireStateChanged();
  }
}

bool CPlayerWeapon::CanReload() const {
  const CWeapon* weapon = Weapon();
  if (weapon == nullptr) return false;
  // With a clip size of 30, a full clip is refused, and so is any clip when the reserve is 0; 12
  // rounds with 90 in reserve go on to the next test.
  if (weapon->Clip() >= weapon->Working().clipSize || weapon->Reserve() <= 0) return false;
  // For a weapon that reloads only when empty, those 12 rounds are refused too, and the clip has
  // to reach 0.
  return weapon->Working().reloadOnlyWhenEmpty == 0 || weapon->Clip() <= 0;
}

void CPlayerWeapon::SetShown(bool on) {
  SetFlagBits(PlayerWeaponFlag::kShown, on);
  if (CWeapon* weapon = Weapon()) weapon->SetFlagsA(CWeapon::kNotifyAmmoArrival, on);
}

void CPlayerWeapon::SetAimed(bool on) { SetFlagBits(PlayerWeaponFlag::kAimed, on); }

void CPlayerWeapon::SetHeldHidden(bool on) {
  SetFlagBits(PlayerWeaponFlag::kHeldHidden, on);
  // The change shows at once; PostPhysicsUpdate later works the same byte out again from both the
  // shown and the hidden flag.
  if (RenderNode* node = GetRenderNode()) node->SetConstructorByte(on ? 0 : 1);
}

void CPlayerWeapon::FindMuzzleJoint() {
  // Joint A is preferred and B is the fallback. If neither exists the index is negative and the
  // flag is cleared, which stops UpdateMuzzleFlash early.
  int32_t joint = m_skeleton.FindJointByHash(kWeaponMuzzleJointA);
  if (joint < 0) joint = m_skeleton.FindJointByHash(kWeaponMuzzleJointB);
  m_muzzleJoint = joint;
  SetFlagBits(PlayerWeaponFlag::kMuzzleJoint, joint >= 0);
}

const float* CPlayerWeapon::GetJointMatrixByName(const char* name) const {
  const int32_t joint = m_skeleton.FindJointByName(name);
  return joint >= 0 ? m_skeleton.MatrixOf(static_cast<uint32_t>(joint)) : nullptr;
}

const float* CPlayerWeapon::GetJointMatrixByHash(uint32_t hash) const {
  return m_skeleton.GetJointMatrixByHash(hash);
}

const char16_t* CPlayerWeapon::GetDisplayNameText() const {
  const char16_t* text = GetWeaponDisplayName(m_typeId);
  // Callers get an empty text instead of null for a type without a name, so they need no test of
  // their own.
  return text != nullptr ? text : u"";
}

// ---- the event entry ----

void CPlayerWeapon::SendScriptMessage(int32_t messageId, uintptr_t data) {
  CWeapon* weapon = Weapon();
  // Every case except the scoped shot goes on to the script at the end, and so do ids that have no
  // case here. The weapon's own work is done first, so the script sees its result.
  switch (messageId) {
    case PlayerWeaponEvent::kShot: {
      // Looking through a scope the shot throws nothing out, and the script does not hear it.
      const CPlayer* player = OwnerPlayer();
      if (player != nullptr && player->TestFlags(PlayerFlag::kAimingDownSights) &&
          m_aimMode == kPlayerWeaponScopeAimMode) {
        return;
      }
      QueueShotEjection();
      break;
    }
    case PlayerWeaponEvent::kToPlayer:
      // The owner hears this message in addition to the weapon's script, not in place of it.
      if (CPlayer* player = OwnerPlayer()) player->SendScriptMessage(messageId, data);
      break;
    case PlayerWeaponEvent::kReloadStep:
      // The presence of this animation decides the kind of reload: with it each step loads a
      // single round, without it one step does the whole reload and clears the recoil.
      if (BankHas("ReloadAddBullet")) {
        LoadOneRound();
      } else {
        Reload();
      }
      break;
    case PlayerWeaponEvent::kRefireHold:
      if (weapon != nullptr) {
        // Zero data raises the flag and removes the wait; any other value clears the flag and
        // starts the definition's full refire delay.
        weapon->SetFlagsB(CWeapon::kScriptFlag4, data == 0);
        weapon->SetRefireTimer(data == 0 ? 0.0f
                                         : static_cast<float>(weapon->Working().refireDelay));
      }
      break;
    case PlayerWeaponEvent::kDropRound:
      DropRound();
      break;
    case PlayerWeaponEvent::kFireStateReset:
      if (weapon != nullptr) {
        weapon->SetBurstCount(0);
        // The present throw strength is passed back in, so the reset changes the state without
        // losing that value.
        weapon->SetFireState(kWeaponFireHolding, weapon->ThrowStrength(), -1.0f);
        weapon->OnFireStateChanged();
      }
      break;
    default:
      break;
  }
  if (m_pScriptHolder != nullptr) ScriptObject_SendMessage(&m_pScriptHolder, messageId, data, 0);
}

void CPlayerWeapon::QueueShotEjection() {
  // An object type of 0 marks a free record, so a weapon without a case type has nothing it could
  // queue.
  if (m_ejectObjectType == 0) return;
  PlayerWeaponEjection* free = nullptr;
  for (PlayerWeaponEjection& record : m_ejections) {
    if (record.objectType == 0) {
      free = &record;
      break;
    }
  }
  // Eight cases a frame at most: a ninth shot before the throw keeps its case.
  if (free == nullptr) return;
  const CWeapon* weapon = Weapon();
  // The last round is recognised while the clip still counts it, hence the test for 1 and not 0.
  // The bank must also have a FireLast animation.
  const bool lastRound = weapon != nullptr && weapon->Clip() == 1 && BankHas("FireLast");
  const bool squadFree = GetPlayerServices().GetSquadCommandMode() != 2;
  // A last round gets the shell kind in both branches; squad command mode 2 only swaps the object
  // back to the ordinary type. If the last-shot type is 0 the record stays free and nothing is
  // thrown.
  if (lastRound && squadFree) {
    *free = PlayerWeaponEjection{kEjectKindShell, m_lastShotEjectObjectType};
  } else if (lastRound) {
    *free = PlayerWeaponEjection{kEjectKindShell, m_ejectObjectType};
  } else {
    *free = PlayerWeaponEjection{0, m_ejectObjectType};
  }
}

void CPlayerWeapon::DropRound() {
  CWeapon* weapon = Weapon();
  // Outside multiplayer, or with an empty clip, the event costs no round and drops nothing, though
  // the script still hears it.
  if (weapon == nullptr || !GetPlayerServices().IsMultiplayer() || weapon->Clip() < 1) return;
  weapon->UseRound();
  if (CGameObject* owner = m_owner.get()) {
    const RQ::Matrix4& place = owner->WorldMatrix();
    RQ::Matrix4 at;
    at.Identity();
    // Steps of five walk the matrix diagonal, elements 0, 5 and 10, which hold the scale.
    for (int i = 0; i < 3; ++i) at.m[5 * i] = kPlayerWeaponDropScale;
    // Moved along the owner's up axis: the third row (the second is its forward axis).
    const RQ::Vector3 up = place.Row(2);
    // Elements 12 to 14 hold the position. With an up axis of (0, 0, 1) and an owner at height 10,
    // the round stands at 12; the owner's rotation is not carried over.
    at.m[12] = place.m[12] + up.x * kPlayerWeaponDropLift;
    at.m[13] = place.m[13] + up.y * kPlayerWeaponDropLift;
    at.m[14] = place.m[14] + up.z * kPlayerWeaponDropLift;
    SpawnedObjectPool::Spawn(at, static_cast<int32_t>(kWeaponDroppedRoundModel), false, false, 0, 0,
                             0, false, nullptr, false);
  }
  weapon->SetRefireTimer(static_cast<float>(weapon->Working().refireDelay));
  // kReload has no case in SendScriptMessage, so this call goes straight to the script, and only
  // when there are rounds to reload with.
  if (weapon->Reserve() >= 1) SendScriptMessage(PlayerWeaponEvent::kReload, 0);
}

// ---- the frame ----

void CPlayerWeapon::Update(float ticks) {
  if (IsShown()) {
    if (RenderNode* node = GetRenderNode()) node->UpdateLightFade(ticks);
    // The order matters: the skeleton is posed first, then the joint is found and its matrix read.
    // Placing the muzzle earlier would use the previous frame's pose.
    UpdateAnimation(ticks);
    FindMuzzleJoint();
    PlaceMuzzle();
  }
  // This runs for a weapon that is not shown as well, and comes after the graph's update, so a new
  // recoil value takes part in the next one.
  SetSolverWeight(m_recoil);
  // The qualified name bypasses virtual dispatch and runs the static object's update itself, not a
  // CWeapon override. The holder's part follows in PostPhysicsUpdate.
  if (CWeapon* weapon = Weapon()) weapon->CStaticObject::Update(ticks);
}

void CPlayerWeapon::PlaceMuzzle() {
  CWeapon* weapon = Weapon();
  if (weapon == nullptr) return;
  const CPlayer* player = OwnerPlayer();
  const CGameObject* camera = player != nullptr ? player->GetCamera() : nullptr;
  const float* joint = m_muzzleJoint >= 0 ? m_skeleton.MatrixOf(static_cast<uint32_t>(m_muzzleJoint))
                                          : nullptr;
  if (joint != nullptr) {
    // The joint in the world: the joint's matrix, then the weapon's (the render node's matrix
    // is the weapon's world matrix on a server, which draws nothing).
    RQ::Matrix4 jointMatrix, muzzle;
    PlayerWeaponCopyMatrix(joint, jointMatrix);
    RQ::Matrix4::Product(jointMatrix, GetWorldMatrix(), muzzle);
    const RQ::Vector3 at = muzzle.Row(3);
    if (weapon->Working().weaponClassId == kWeaponClassMountedGun) {
      // The old position has to be saved before the new one overwrites it, so that the weapon
      // knows both ends of this frame's movement.
      weapon->SetPreviousMuzzlePosition(weapon->MuzzlePosition());
      weapon->SetMuzzlePosition(at);
      weapon->SetReferencePoint(at);
      // Row 1 is the forward axis, so a mounted gun fires where its barrel points and needs no
      // camera.
      weapon->SetFireDirection(muzzle.Row(1));
      return;
    }
    // Other guns shoot from the camera along the view; the muzzle is where the tracer starts.
    weapon->SetReferencePoint(at);
  }
  // Without a camera the muzzle position and fire direction keep their last values; only the
  // reference point may have moved.
  if (camera == nullptr) return;
  weapon->SetPreviousMuzzlePosition(weapon->MuzzlePosition());
  weapon->SetMuzzlePosition(camera->WorldMatrix().Row(3));
  weapon->SetFireDirection(camera->WorldMatrix().Row(1));
}

void CPlayerWeapon::PostPhysicsUpdate(float ticks) {
  // Both conditions are needed: a shown weapon can still be hidden in the hand, and the two flags
  // are set independently.
  const bool visible = IsShown() && !IsHeldHidden();
  if (RenderNode* node = GetRenderNode()) node->SetConstructorByte(visible ? 1 : 0);
  if (IsShown()) UpdateMuzzleFlash();
  // Each record is emptied before it is thrown, in record order.
  for (PlayerWeaponEjection& record : m_ejections) {
    if (record.objectType == 0) continue;
    // The copy is needed because Eject takes its record by reference and the slot is cleared
    // before the call.
    const PlayerWeaponEjection thrown = record;
    record = PlayerWeaponEjection{};
    Eject(thrown);
  }
  // Called last, after UpdateMuzzleFlash has read the flash request from the same weapon's flags.
  if (CWeapon* weapon = Weapon()) weapon->HolderUpdate(ticks);
}

void CPlayerWeapon::UpdateMuzzleFlash() {
  CPlayer* player = OwnerPlayer();
  if (player != nullptr && player->TestFlags(PlayerFlag::kAimingDownSights) &&
      m_aimMode == kPlayerWeaponScopeAimMode) {
    return;
  }
  if ((m_flagWord & PlayerWeaponFlag::kMuzzleJoint) == 0) return;
  CWeapon* weapon = Weapon();
  if (weapon == nullptr) return;
  CStaticObject* flash = m_muzzleFlash.get();
  // Without a request the flash is hidden again, so it shows only in frames that ask for it. The
  // light is not touched here.
  if ((weapon->FlagsA() & CWeapon::kMuzzleFlashRequested) == 0) {
    if (flash != nullptr) flash->SetVisible(false);
    return;
  }
  if (m_muzzleLight != 0) {
    if (const float* joint = m_skeleton.GetJointMatrixByHash(kWeaponMuzzleJointB)) {
      RQ::Matrix4 at;
      PlayerWeaponCopyMatrix(joint, at);
      // The offsets are in the weapon's own space, because the joint matrix has not been
      // multiplied by the world matrix; the light is then parented to the weapon with it.
      at.m[13] += kPlayerWeaponLightLift;
      at.m[14] += kPlayerWeaponLightLift;
      PlayerServices& services = GetPlayerServices();
      CGameObject* light = m_light.get();
      // One light serves all shots: the first creates it, later ones restart it, and if the handle
      // has become empty a new one is made.
      if (light == nullptr) {
        light = services.SpawnAnimLight(m_muzzleLight, at);
        m_light.Assign(light);
      } else {
        services.RestartAnimLight(light);
      }
      // Parented anew on each request, so that the light takes the joint's present place and not
      // that of the first shot.
      if (light != nullptr) light->QueueSetParentWithMatrix(this, 0, at);
    }
  }
  if (flash == nullptr) return;
  RQ::Matrix4 at;
  at.Identity();
  GetAttachPoint(kWeaponMuzzleJointB, at);
  flash->SetLocalMatrix(at);
  flash->SetVisible(true);
  weapon->PlaceAtMuzzleMarker(flash, player);
  if (RigidRenderNode* node = flash->RenderNodeOf()) {
    node->SetVisible(true);
    const int32_t index = player != nullptr ? player->GetPlayerIndex() : -1;
    // Without a player the index of -1 becomes 255 in the byte cast.
    node->SetSkin(1, 1, static_cast<uint8_t>(index));
  }
}

void CPlayerWeapon::Eject(const PlayerWeaponEjection& record) {
  CThrownObject* object = SpawnScriptedStaticObject(static_cast<int32_t>(record.objectType), nullptr);
  if (object == nullptr) return;
  RigidRenderNode* node = object->RenderNodeOf();
  // The node is needed further down to mark the model as ejected, so an object without one is
  // destroyed at once and not left in the world.
  if (node == nullptr) {
    object->Destroy(0);
    return;
  }
  const bool shell = record.kind == kEjectKindShell;
  // The orientation: a case spins; anything else leaves at a random turn.
  RQ::Matrix4 turn;
  turn.Identity();
  RQ::Vector3 spinAxis;
  if (shell) {
    // The axis lies mainly along x with a slight lean towards z, and it is not normalised here.
    spinAxis = RQ::Vector3(RandomRangeFloat(0.8f, 1.0f), 0.0f, RandomRangeFloat(0.0f, 0.2f));
  } else if (m_typeId == kEjectNarrowTurnType) {
    // In degrees this is up to 72 either way about x and z, but only 18 about y.
    turn = PlayerWeaponTurn(RandomRangeFloat(-0.4f * kPlayerWeaponPi, 0.4f * kPlayerWeaponPi),
                            RandomRangeFloat(-0.1f * kPlayerWeaponPi, 0.1f * kPlayerWeaponPi),
                            RandomRangeFloat(-0.4f * kPlayerWeaponPi, 0.4f * kPlayerWeaponPi));
  } else {
    // Half of pi is 90 degrees, so each axis may turn up to a quarter circle either way.
    const float half = 0.5f * kPlayerWeaponPi;
    turn = PlayerWeaponTurn(RandomRangeFloat(-half, half), RandomRangeFloat(-half, half),
                            RandomRangeFloat(-half, half));
  }
  // The placement: the ejection point in the world, turned in place.
  RQ::Matrix4 point;
  point.Identity();
  GetAttachPoint(kWeaponEjectPoint, point);
  RQ::Matrix4 placed;
  RQ::Matrix4::Product(point, GetWorldMatrix(), placed);
  // With the turn as the left operand it is applied before the placement, so the object rotates
  // about its own origin and stays at the ejection point.
  RQ::Matrix4::Product(turn, placed, placed);
  // The velocity: per tick, made per second, turned within the weapon's ranges, then by the
  // placement, plus the owner's.
  RQ::Vector3 velocity;
  RQ::Matrix4 rangeTurn;
  if (shell) {
    velocity = RQ::Vector3(kPlayerWeaponShellVelocity[0], kPlayerWeaponShellVelocity[1],
                           kPlayerWeaponShellVelocity[2]);
    // A shell has a fixed velocity, so its spread comes from this turn alone; other objects draw
    // their velocity at random too.
    rangeTurn = PlayerWeaponTurnIn(m_ejectRanges[2], m_ejectRanges[3], kPlayerWeaponShellTurnScale);
  } else {
    velocity = RQ::Vector3(RandomRangeFloat(m_ejectRanges[0].x, m_ejectRanges[1].x),
                           RandomRangeFloat(m_ejectRanges[0].y, m_ejectRanges[1].y),
                           RandomRangeFloat(m_ejectRanges[0].z, m_ejectRanges[1].z));
    rangeTurn = PlayerWeaponTurnIn(m_ejectRanges[2], m_ejectRanges[3], 1.0f);
  }
  // The 0.018 per tick of a shell, for example, becomes about 1.08 per second.
  velocity = velocity * kPlayerWeaponTicksPerSecond;
  // The inner call applies the range turn first, and the outer one brings the result into the
  // world. For anything but a shell the placement includes the random turn, so that changes the
  // flight direction as well.
  velocity = PlayerWeaponTurnVector(PlayerWeaponTurnVector(velocity, rangeTurn), placed);
  if (CGameObject* owner = m_owner.get()) {
    RQ::Vector3 carried;
    // Added after both turns, so that they do not rotate the owner's movement.
    velocity = velocity + owner->GetVelocity(carried);
  }
  // Bad ranges or a bad placement throw nothing: the record is gone all the same.
  if (!PlayerWeaponFinite(velocity) || !PlayerWeaponFinite(placed)) {
    object->Destroy(0);
    return;
  }
  object->SetWorldMatrix(placed);
  // The bit is added to the model's present flags, as with the hanging flash, so the others are
  // kept.
  node->SetModel(node->Model(), static_cast<uint8_t>(node->ModelFlag() | kPlayerWeaponModelEjected));
  object->SetCollisionLayer(kPlayerWeaponNoLayer);
  // The axis is filled in only for shells; for other objects it was not drawn, so they get no
  // spin.
  if (shell) object->SetSpin(spinAxis, kPlayerWeaponShellSpinRate);
  object->SetVelocity(velocity);
  if (CWeapon* weapon = Weapon()) weapon->PlaceInFront(object, OwnerPlayer());
}
