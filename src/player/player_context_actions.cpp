// The player's context actions: the action in focus, the use button and what each kind of
// action does, the throw-back of a live grenade, the medical kit offered to a wounded squad
// mate, and the player's side of a demolition charge.

#include <cmath>
#include <cstdint>

#include "engine/localized_text.h"
#include "object/entity/csa_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/projectile.h"
#include "player/character/player_weapon.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/context_actions.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_state.h"
#include "player/player_tuning.h"

namespace {

constexpr uint32_t kCueThrowBack = 27;
constexpr uint32_t kCueCollect = 22;
constexpr uint32_t kCueTakeMedkit = 20;
constexpr uint32_t kGiveMedkitSound = 0x71082B2Bu;
constexpr int32_t kCollectStat = 11;
constexpr int32_t kSquadEventMedkit = 8;
constexpr float kStillSpeed = 0.05f;
// The height band, relative to the player's own position and with both ends included: for a player
// at z = 10, a grenade from 9.5 to 11.5 can be offered.
constexpr float kThrowBackBelow = -0.5f;
constexpr float kThrowBackAbove = 1.5f;
constexpr int32_t kThrowBackPriority = 1;
constexpr float kChargeFieldOfView = 30.0f;
constexpr float kChargeZoomSpeed = 45.0f;
constexpr float kMedkitReach = 8.0f;
constexpr float kMedkitLookOffset = 0.16f;
constexpr float kMedkitDisplayValue = 254.0f;
constexpr float kMedkitOfferSeconds = 1.0f;
constexpr int32_t kMedkitOfferPriority = 9;
constexpr float kSoldierMaximumHealth = 100.0f;

SoldierCareQueries gDefaultCareQueries;
// Never null: SetSoldierCareQueries puts the default object back when it is given null, so
// CurrentSoldierCareQueries can dereference it unchecked.
SoldierCareQueries* gCareQueries = &gDefaultCareQueries;

float ActionLength(const RQ::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

bool WeaponReady(const CPlayerWeapon* weapon) {
  return weapon != nullptr && (weapon->Flags() & PlayerWeaponFlag::kActionB) != 0;
}

// A generic message (its type id alone) to an object: to its receiver, else its script object.
void SendGeneric(CGameObject* object, uint32_t typeId) {
  if (object == nullptr) return;
  if (CEventReceiver* receiver = object->GetEventReceiver()) {
    receiver->HandleEvent(CSimpleMessage(typeId));
    return;
  }
  ScriptObject* script = object->GetScriptObjectRef();
  ScriptObject_SendMessage(&script, static_cast<int32_t>(typeId), 0, 0);
}

// The entry's script holder; without one its target's script object; null when neither.
ScriptObject* ActionHolder(const CSAEntry& entry) {
  if (entry.scriptObject != nullptr) return entry.scriptObject;
  CGameObject* target = entry.target.get();
  return target != nullptr ? target->GetScriptObjectRef() : nullptr;
}

}  // namespace

// ---- the soldier under the view ----

bool SoldierCareQueries::IsSoldier(CGameObject* object) {
  return object != nullptr && object->AsSoldier() != nullptr;
}

// Returns false without an AI interface and then leaves both outputs untouched, so callers set
// them beforehand.
bool SoldierCareQueries::GetHealth(CGameObject* soldier, float* value, float* maximum) {
  CSoldierAIInterface* ai = soldier != nullptr ? soldier->GetAI() : nullptr;
  if (ai == nullptr) return false;
  *value = ai->GetStatus().health;
  *maximum = kSoldierMaximumHealth;
  return true;
}

// A soldier without an AI interface reports side 0, and UpdateMedkitOffer compares that number
// with the player's side like any other.
int32_t SoldierCareQueries::GetSide(CGameObject* soldier) {
  CSoldierAIInterface* ai = soldier != nullptr ? soldier->GetAI() : nullptr;
  return ai != nullptr ? ai->GetTeam() : 0;
}

bool SoldierCareQueries::NeedsNoHelp(CGameObject* /*soldier*/) { return false; }

float SoldierCareQueries::GetDisplayValue(CGameObject* soldier) {
  CSoldier* s = soldier != nullptr ? soldier->AsSoldier() : nullptr;
  return s != nullptr ? s->DisplayValue() : 0.0f;
}

const char16_t* SoldierCareQueries::GetRankText(CGameObject* soldier) {
  CSoldier* s = soldier != nullptr ? soldier->AsSoldier() : nullptr;
  return s != nullptr ? s->GetRank() : nullptr;
}

const char16_t* SoldierCareQueries::GetNameText(CGameObject* soldier) {
  CSoldier* s = soldier != nullptr ? soldier->AsSoldier() : nullptr;
  return s != nullptr ? s->GetName() : nullptr;
}

SoldierCareQueries& CurrentSoldierCareQueries() { return *gCareQueries; }

// Keeps the pointer without taking ownership: the object must outlive its use here, until another
// one or null is set.
void SetSoldierCareQueries(SoldierCareQueries* queries) {
  gCareQueries = queries != nullptr ? queries : &gDefaultCareQueries;
}

// ---- the list and the focus ----

void CPlayer::RemoveCSA(uintptr_t id) { m_contextActions.Remove(id); }

// An id that is no longer in the list finds nothing, so an entry removed while in focus gets no
// lost notice from here.
void CPlayer::TellFocusLost(uintptr_t id) {
  if (CSAEntry* previous = m_contextActions.Find(id)) previous->NotifyLost(this);
}

// Chooses the entry in focus from the view matrix, with the eye in elements 12 to 14 and the
// forward axis in 4 to 6, and keeps m_currentContextAction in step. When focus goes from id 5 to
// id 7, entry 5 is told it lost focus and 7 is stored; when nothing is left, 7 is told and 0 is
// stored. An unchanged focus notifies nobody.
CSAEntry* CPlayer::UpdateContextAction() {
  const float* eye = ViewPlacement().m;
  const RQ::Vector3 position(eye[12], eye[13], eye[14]);
  const RQ::Vector3 forward(eye[4], eye[5], eye[6]);
  CSAEntry* best = m_contextActions.SelectBest(position, forward);
  // Aiming down sights leaves only the throw-back usable. The best entry is discarded without a
  // search for the next best, so a throw-back that ranks second is not found while aiming.
  if (best != nullptr && (m_flags & PlayerFlag::kAimingDownSights) != 0 &&
      best->kind != ContextAction::kThrowBack) {
    best = nullptr;
  }
  if (best != nullptr) {
    if (best->id != m_currentContextAction) {
      TellFocusLost(m_currentContextAction);
      m_currentContextAction = best->id;
    }
    return best;
  }
  if (m_currentContextAction != 0) {
    TellFocusLost(m_currentContextAction);
    m_currentContextAction = 0;
  }
  return nullptr;
}

// ---- the use button ----

void CPlayer::Use() {
  // The press only raises a state event and performs no action itself. With no focus and neither
  // flag set it is dropped.
  if (m_currentContextAction != 0 ||
      (m_flags & (PlayerFlag::kOnMountedGun | PlayerFlag::kNoInput)) != 0) {
    SendScriptMessage(PlayerStateEvent::kUse, 0);
  }
}

void CPlayer::SendActionUsed(const CSAEntry& entry, uintptr_t value) {
  // Ids are hashes and type ids, never addresses: without a script object nobody is told.
  ScriptObject* holder = ActionHolder(entry);
  if (holder == nullptr) return;
  const uintptr_t instance =
      m_scriptHolder != nullptr ? reinterpret_cast<uintptr_t>(m_scriptHolder->m_pInstance) : 0;
  ScriptObject_SendMessage(&holder, kCSAMessageActionUsed, value, instance);
}

// Refreshes the focus first, so it acts on what is in view now and not on the id stored earlier.
// An entry together with a ready weapon runs its action. Otherwise a throw-back still goes ahead,
// and failing that a player on a mounted gun leaves it.
void CPlayer::RunContextAction() {
  CSAEntry* e = UpdateContextAction();
  if (e != nullptr && WeaponReady(m_currentWeapon)) {
    // A case that returns sends no action-used message, while a case that breaks goes on to the id
    // check below. Collecting and both medical kit actions remove their entry, so in practice the
    // message goes out for the mounted gun and for kinds without a case of their own.
    switch (e->kind) {
      case ContextAction::kSwapWeapon:
        SwapForPickup(e);
        return;
      case ContextAction::kThrowBack:
        ThrowBack(e);
        return;
      case ContextAction::kChargeA:
      case ContextAction::kChargeB:
        // The root state answers with the charge state.
        SendScriptMessage(PlayerStateEvent::kChargeStart, reinterpret_cast<uintptr_t>(this));
        return;
      case ContextAction::kMountedGun: {
        // A gun gone from its weak reference is neither manned nor told.
        if (e->target.get() == nullptr) return;
        ScriptObject* holder = ActionHolder(*e);
        CComponentHolder* components = holder != nullptr ? holder->m_pHolder : nullptr;
        CEventReceiver* first = components != nullptr ? components->Get(0) : nullptr;
        if (first != nullptr) {
          // The receiver answers by filling query.value, which is read back as the gun object's
          // address. It is kept in m_mountedGun so that a later use can send the leave message to
          // the same gun.
          CGunObjectQuery query;
          first->HandleEvent(query);
          m_mountedGun = reinterpret_cast<CGameObject*>(query.value);
          SendGeneric(m_mountedGun.get(), ContextAction::kManGun);
        }
        break;
      }
      case ContextAction::kCollect:
        PlaySoundCue(kCueCollect);
        GetPlayerServices().AddLocalPlayerStat(kCollectStat, 0, 1);
        if (CGameObject* target = e->target.get()) target->Destroy(0);
        RemoveCSA(e->id);
        break;
      case ContextAction::kGiveMedkit:
        GiveMedkit(e);
        break;
      case ContextAction::kTakeMedkit:
        AddMedkits(1);
        PlaySoundCue(kCueTakeMedkit);
        if (CGameObject* target = e->target.get()) target->Destroy(0);
        RemoveCSA(e->id);
        break;
      default:
        break;
    }
    // A removed entry is free (id 0): its object hears nothing.
    if (e->id != 0) {
      SendActionUsed(*e, m_currentWeapon != nullptr ? m_currentWeapon->TypeId() : 0);
    }
    return;
  }
  // Reached with a throw-back when the weapon is missing or not ready: the grenade can be returned
  // all the same.
  if (e != nullptr && e->kind == ContextAction::kThrowBack) {
    ThrowBack(e);
    return;
  }
  // Also reached with some other action in focus while the weapon is not ready, so an entry in
  // view does not keep the player on the gun.
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0) SendGeneric(m_mountedGun.get(), ContextAction::kLeaveGun);
}

// ---- throw-back ----

void CPlayer::OfferThrowBack(CGameObject* grenade) {
  if (grenade == nullptr || m_deathLatched != 0) return;
  if ((m_flags & (PlayerFlag::kProne | PlayerFlag::kCrouched)) != 0) return;
  if (GetPlayerServices().IsMultiplayer()) return;
  RQ::Vector3 velocity;
  grenade->GetVelocity(velocity);
  // Written as a negated comparison so that a velocity that is not a number is refused along with
  // a moving grenade. The height test below works the same way.
  if (!(ActionLength(velocity) < kStillSpeed)) return;
  RQ::Vector3 at;
  RQ::Vector3 own;
  grenade->GetPosition(at);
  GetPosition(own);
  const float dz = at.z - own.z;
  if (!(dz >= kThrowBackBelow && dz <= kThrowBackAbove)) return;
  CSAEntry entry(ContextAction::kThrowBackId, kThrowBackPriority,
                 GetLocalizedString(ContextAction::kThrowBackText), ContextAction::kThrowBackAction,
                 1, 0, ContextAction::kThrowBack, RQ::Vector3(), RQ::Vector3(0.0f, 1.0f, 0.0f),
                 0.0f, grenade->GetScriptObjectRef());
  entry.target = grenade;
  m_contextActions.Add(entry);
}

// Checks the grenade again, since it may have gone or started moving after the offer. On false the
// entry stays in the list and nothing has changed.
bool CPlayer::ThrowBack(CSAEntry* entry) {
  CGameObject* target = entry->target.get();
  CProjectile* projectile = target != nullptr ? target->AsProjectile() : nullptr;
  if (projectile == nullptr || projectile->AsThrownBullet() == nullptr) return false;
  RQ::Vector3 velocity;
  projectile->GetVelocity(velocity);
  if (!(ActionLength(velocity) < kStillSpeed)) return false;
  RemoveCSA(entry->id);
  // Only the heading of the view is used, because the elevation comes from the tuning. Looking
  // straight up or down leaves no heading: d stays zero and the grenade gets just the vertical
  // part.
  RQ::Vector3 d = GetForward();
  d.z = 0.0f;
  const float length = ActionLength(d);
  if (length > 0.0f) d = RQ::Vector3(d.x / length, d.y / length, 0.0f);
  const PlayerTuning& tuning = GetPlayerTuning();
  // The tuned speed is per second and is scaled here to a velocity per tick. With a heading of (0,
  // 1, 0) and an elevation of 30 degrees, the velocity becomes (0, 0.866 s, 0.5 s), whose length
  // is again s.
  const float s = tuning.throwBackSpeed * kSecondsPerTick;
  const float a = tuning.throwBackElevation * kDegreesToRadians;
  projectile->SetVelocity(
      RQ::Vector3(d.x * std::cos(a) * s, d.y * std::cos(a) * s, std::sin(a) * s));
  PlaySoundCue(kCueThrowBack);
  return true;
}

// ---- medical kits for squad mates ----

void CPlayer::GiveMedkit(CSAEntry* entry) {
  CGameObject* target = entry->target.get();
  SoldierCareQueries& care = CurrentSoldierCareQueries();
  if (m_medkitCount > 0 && target != nullptr && care.IsSoldier(target)) {
    float health = 0.0f;
    float maximum = 0.0f;
    if (care.GetHealth(target, &health, &maximum)) {
      // The record's maximum: the float message adds to the soldier's health, which its AI
      // holds at the maximum.
      CFloatMessage heal(maximum);
      if (CEventReceiver* receiver = target->GetEventReceiver()) receiver->HandleEvent(heal);
    }
    m_squadCommand.AddEvent(kSquadEventMedkit, -1);
    GetPlayerServices().PlaySoundEvent(this, kGiveMedkitSound);
    AddMedkits(-1);
  }
  // Done whether or not a kit was handed over. The offer's target and timer keep their old values,
  // which UpdateMedkitOffer consults only while the offer is listed.
  m_medkitOffered = 0;
  RemoveCSA(entry->id);
}

void CPlayer::WithdrawMedkitOffer() {
  m_medkitOffered = 0;
  m_medkitOfferTarget = nullptr;
  m_medkitOfferTimer = 0.0f;
  RemoveCSA(ContextAction::kMedkitOfferId);
}

// Runs in three steps: decide whether the soldier in view qualifies, renew, age or withdraw the
// offer already listed, then list a new one if none is left. The order matters, because an offer
// withdrawn in the middle step can be replaced in the same call.
void CPlayer::UpdateMedkitOffer(float ticks) {
  SoldierCareQueries& care = CurrentSoldierCareQueries();
  CGameObject* view = m_viewObject.get();
  CGameObject* s = view != nullptr && care.IsSoldier(view) ? view : nullptr;
  bool viewChanged = false;
  // A change of view holds back a new offer for this call. If the view stays on the same soldier,
  // the next call can make it.
  if (view != m_viewSoldier) {
    m_viewSoldier = s;
    viewChanged = true;
  }
  if (s != nullptr) {
    RQ::Vector3 at;
    RQ::Vector3 own;
    s->GetPosition(at);
    GetPosition(own);
    const RQ::Vector3 d(at.x - own.x, at.y - own.y, at.z - own.z);
    // Clears only the local pointer and leaves m_viewSoldier alone, so a soldier who comes back
    // into reach does not count as a change of view.
    if (!(ActionLength(d) <= kMedkitReach) || !(m_lookTraceOffset <= kMedkitLookOffset) ||
        care.GetSide(s) != static_cast<int32_t>(GetSide())) {
      s = nullptr;
    }
  }
  float health = 0.0f;
  float maximum = 0.0f;
  // GetHealth has to come before the comparisons, as it fills the values they read. With a maximum
  // of 100, a health of 60 qualifies, while 0 and 100 do not.
  const bool wantsToOffer = s != nullptr && !viewChanged && care.GetHealth(s, &health, &maximum) &&
                            health > 0.0f && health < maximum && m_medkitCount > 0 &&
                            care.GetDisplayValue(s) > kMedkitDisplayValue;
  CGameObject* target = m_medkitOfferTarget.get();
  const bool listed = m_contextActions.Find(ContextAction::kMedkitOfferId) != nullptr;
  if (target != nullptr && listed) {
    if (s == nullptr) {
      // A grace period for a soldier who is still in view but fails the reach, look or side test:
      // the offer ends once these steps add up to one second. A change of view does not wait for
      // it, since viewChanged withdraws the offer below at once.
      m_medkitOfferTimer -= ticks * kSecondsPerTick;
    } else if (s == target) {
      m_medkitOfferTimer = kMedkitOfferSeconds;
    }
  }
  if (listed && (m_medkitOfferTimer <= 0.0f || m_medkitCount == 0 || viewChanged ||
                 target == nullptr || care.NeedsNoHelp(target))) {
    WithdrawMedkitOffer();
  }
  if (!wantsToOffer) return;
  if (m_contextActions.Find(ContextAction::kMedkitOfferId) != nullptr &&
      (viewChanged || m_medkitOfferTarget.get() != s)) {
    WithdrawMedkitOffer();
  }
  // The offer to this soldier is already listed, so it is left as it is and its text is not built
  // again.
  if (m_contextActions.Find(ContextAction::kMedkitOfferId) != nullptr) return;
  m_medkitOffered = 1;
  m_medkitOfferTarget = s;
  m_medkitOfferTimer = kMedkitOfferSeconds;
  const char16_t* rank = care.GetRankText(s);
  if (rank == nullptr || rank[0] == u'\0') rank = u" ";
  const char16_t* name = care.GetNameText(s);
  // The string table's text is a format of markers only, never a printf format.
  const char16_t* text = FormatLocalizedString(ContextAction::kMedkitOfferId, rank,
                                               name != nullptr ? name : u"");
  // The same constant serves as the entry's id and as the id of its text, and WithdrawMedkitOffer
  // removes the entry by it.
  CSAEntry entry(ContextAction::kMedkitOfferId, kMedkitOfferPriority, text, 0, 1, 0,
                 ContextAction::kGiveMedkit, RQ::Vector3(), RQ::Vector3(0.0f, 1.0f, 0.0f), 0.0f,
                 nullptr);
  entry.target = s;
  m_contextActions.Add(entry);
}

// ---- the demolition charge ----

bool CPlayer::BeginDemoCharge() {
  // The sights are left before the charge begins. The aiming state is held both in the weapon's
  // flags and in the player's, so both are cleared together.
  if ((m_flags & PlayerFlag::kAimingDownSights) != 0) {
    ZoomTo(kChargeFieldOfView, kChargeZoomSpeed);
    if (m_currentWeapon != nullptr) m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kAimed, false);
    ClearFlags(PlayerFlag::kAimingDownSights);
  }
  // A weapon that does not take the message would never report the charge over.
  ScriptObject* script = m_currentWeapon != nullptr ? m_currentWeapon->ScriptHolder() : nullptr;
  return script != nullptr &&
         ScriptObject_SendMessage(&script, static_cast<int32_t>(PlayerStateEvent::kChargeStart),
                                  0, 0);
}

// Completes the charge actions, for which RunContextAction returned without telling the object.
// The entry is looked up again by its id, because it may have left the list while the charge was
// being set; in that case nobody is told.
void CPlayer::OnChargePlanted() {
  if (m_currentContextAction == 0) return;
  if (CSAEntry* e = m_contextActions.Find(m_currentContextAction)) SendActionUsed(*e, 0);
}
