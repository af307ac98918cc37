/*
 * Runs an emplaced gun, and the switchable marker it can aim at, as state machines. Initialising
 * looks up the weapon and makes the gun idle; a start or trigger begins a countdown, whose event
 * makes it active. From then on the fire timer drives Fire, which gets a direction from ChooseAim,
 * adds spread, launches the projectile and sets the timer for the next shot. The burst timer
 * switches firing_ between bursts and pauses, while the retarget timer only raises retargetNow_
 * for the next shot to act on. All generators share gTracked as their view of tracked objects.
 */
#include "logic/proj_generator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/event_receiver.h"
#include "object/props/mesh_actor.h"
#include "object/props/static_object.h"
#include "object/scene/game_object.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace {

using Rows = StateTransition;
// Closes each transition table below, which carries no separate row count.
constexpr Rows kGenEnd = {0, nullptr, nullptr, nullptr, 0};
constexpr float kGenPi = 3.14159265358979f;
// Squared length under which a position counts as none, that is, within 0.001 units of the world
// origin.
constexpr float kGenMinSquared = 1e-6f;
constexpr uint8_t kGenArcingBit = 0x04;
constexpr int32_t kGenTrackedCount = 200;

// The registry's entry: its health, team and aim point (seen from nowhere in particular).
bool GenRegistryAt(int32_t index, float* health, uint32_t* side, RQ::Vector3* aim) {
  const CAITrackedObject* object = AITracked_Get(index);
  if (object == nullptr) return false;
  *health = object->GetHealth();
  *side = static_cast<uint32_t>(object->GetSide());
  object->GetAimPoint(0.0f, RQ::Vector3(0.0f, 0.0f, 0.0f), aim);
  return true;
}
const ProjTrackedObjects kNoTracked{&GenRegistryAt};
const ProjTrackedObjects* gTracked = &kNoTracked;

// State tables hold plain functions, so each adapter below turns the owner pointer it is handed
// back into the generator and forwards to one method.
ProjGenerator* Gen(void* owner) { return ProjGenerator::FromOwner(owner); }
void GenSetUp(void* o, const CMessage&, const StateTransition&) { Gen(o)->SetUp(); }
void GenCountdown(void* o, const CMessage&, const StateTransition&) { Gen(o)->StartCountdown(); }
void GenEnterActive(void* o, const CMessage&, const StateTransition&) { Gen(o)->EnterActive(); }
void GenFire(void* o, const CMessage&, const StateTransition&) { Gen(o)->Fire(); }
void GenRetarget(void* o, const CMessage&, const StateTransition&) { Gen(o)->Retarget(); }
void GenBurstOver(void* o, const CMessage&, const StateTransition&) { Gen(o)->BurstOver(); }
void GenPauseOver(void* o, const CMessage&, const StateTransition&) { Gen(o)->PauseOver(); }
void GenHideFlash(void* o, const CMessage&, const StateTransition&) { Gen(o)->HideFlash(); }

const Rows kGenInactiveRows[] = {
    {kInitialiseEvent, nullptr, &ProjGenerator::kIdleState, GenSetUp, 0}, kGenEnd};
// Both start rows lead back to idle, because a start only begins the delay; the timer's
// kGenStartEvent is what makes the gun active.
const Rows kGenIdleRows[] = {
    {kStartEvent, nullptr, &ProjGenerator::kIdleState, GenCountdown, 0},
    {kTriggerMessage, nullptr, &ProjGenerator::kIdleState, GenCountdown, 0},
    {kGenStartEvent, nullptr, &ProjGenerator::kActiveState, nullptr, 0},
    kGenEnd};
// Fire, retarget and burst events have rows only in this table, so one still pending when a stop
// returns the gun to idle finds no row there.
const Rows kGenActiveRows[] = {
    {kGenFireEvent, nullptr, &ProjGenerator::kActiveState, GenFire, 0},
    {kGenRetargetEvent, nullptr, &ProjGenerator::kActiveState, GenRetarget, 0},
    {kStopMessage, nullptr, &ProjGenerator::kIdleState, nullptr, 0},
    {kStopEvent, nullptr, &ProjGenerator::kIdleState, nullptr, 0},
    {kGenFlashEvent, nullptr, &ProjGenerator::kActiveState, GenHideFlash, 0},
    {kGenBurstOver, nullptr, &ProjGenerator::kActiveState, GenBurstOver, 0},
    {kGenPauseOver, nullptr, &ProjGenerator::kActiveState, GenPauseOver, 0},
    kGenEnd};

ProjTarget* GenTargetOf(void* owner) { return ProjTarget::FromOwner(owner); }
// Used as the enter actions of the two target states, so that targetActive follows the state.
void TargetOn(void* o, const CMessage&, const StateTransition&) { GenTargetOf(o)->targetActive = true; }
void TargetOff(void* o, const CMessage&, const StateTransition&) { GenTargetOf(o)->targetActive = false; }
const Rows kTargetActiveRows[] = {{kStopMessage, nullptr, &ProjTarget::kInactiveState, nullptr, 0},
                                  kGenEnd};
const Rows kTargetInactiveRows[] = {
    {kTriggerMessage, nullptr, &ProjTarget::kActiveState, nullptr, 0}, kGenEnd};

bool GenFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A unit vector, or the fallback for a zero or non-finite one.
RQ::Vector3 GenUnitOr(RQ::Vector3 v, const RQ::Vector3& fallback) {
  // The call normalises v in place and returns its former length, so v is already a unit vector
  // when it is tested. A NaN length fails the comparison and yields the fallback as well.
  const float length = v.NormalizeGetLength();
  return length > 0.0f && GenFinite(v) ? v : fallback;
}

// A timer never starts with less than a tick: one that fired at once would fire inside the
// step that started it.
float GenAtLeastATick(float ticks) { return ticks >= 1.0f ? ticks : 1.0f; }

// The position a level object offers: its game object's, else its level object's; the origin
// for a switched-off target.
RQ::Vector3 GenCandidatePosition(ScriptObject* object) {
  // The origin doubles as "nothing to aim at": Offer refuses it, so a null object or a
  // switched-off target drops out of the choice without a separate flag.
  RQ::Vector3 p(0.0f, 0.0f, 0.0f);
  if (object == nullptr) return p;
  if (const ProjTarget* target = ProjTarget::Of(object)) {
    if (!target->targetActive) return p;
  }
  if (auto* game = dynamic_cast<CGameObject*>(object->m_handle.Subject())) {
    p = game->WorldMatrix().Row(3);
  } else if (object->m_pInstance != nullptr) {
    object->m_pInstance->GetPosition(&p);
  }
  return p;
}

}  // namespace

// Keeps the pointer, not a copy, so the installed table must outlive its use. Null brings back the
// default, hence gTracked itself is never null, though its function pointer may be and is tested
// before use.
void ProjGenerator_InstallTracked(const ProjTrackedObjects* tracked) {
  gTracked = tracked != nullptr ? tracked : &kNoTracked;
}

// Rodrigues' rotation: the part of x along w stays, the rest turns by the angle. The formula holds
// only for a unit w. Turning (1,0,0) a quarter turn about (0,0,1) leaves just the cross product,
// (0,1,0).
RQ::Vector3 ProjGenerator_Turn(const RQ::Vector3& x, const RQ::Vector3& w, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const RQ::Vector3 cross = RQ::Cross(w, x);
  const float along = (1.0f - c) * RQ::Dot(w, x);
  return RQ::Vector3(x.x * c + along * w.x + s * cross.x, x.y * c + along * w.y + s * cross.y,
                     x.z * c + along * w.z + s * cross.z);
}

// Splits the flight into distance h across and height z. Eliminating time gives a quadratic in sin
// 2θ with coefficients A, B and C, where θ is the launch angle from the vertical. Since sin 2θ is
// the same for θ and its complement, and squaring adds false roots, candidates are checked against
// the real flight before one is used.
RQ::Vector3 ProjGenerator_SolveLaunch(const RQ::Vector3& offset, float speed) {
  const double g = kGenGravity;
  double z = offset.z;
  // The quadratic is divided through by z squared, so a level target is lowered by a hundredth of
  // a unit to keep the division possible.
  if (z == 0.0) z = -0.01;
  const double h = std::sqrt(static_cast<double>(offset.x) * offset.x +
                             static_cast<double>(offset.y) * offset.y);
  // A shot straight up or down has no horizontal direction.
  const double hx = h < 1e-6 ? 0.0 : offset.x / h;
  const double hy = h < 1e-6 ? 0.0 : offset.y / h;
  const double v2 = static_cast<double>(speed) * speed;
  // This 45 degree launch stands when the speed is zero or when D is negative, meaning the target
  // is out of reach.
  double theta = kGenPi / 4.0;
  if (v2 > 0.0) {
    const double A = 1.0 + (h * h) / (z * z);
    const double B = 2.0 * (h / z) * (-g * h * h / (z * v2) - 1.0);
    const double C = g * g * h * h * h * h / (z * z * v2 * v2) + 2.0 * g * h * h / (z * v2);
    const double D = B * B - 4.0 * A * C;
    if (D >= 0.0) {
      const double r1 = (-B - std::sqrt(D)) / (2.0 * A);
      const double r2 = (std::sqrt(D) - B) / (2.0 * A);
      // The order decides which of two valid launches wins. For 10 across and 10 up at a speed of
      // 0.369, the roots are about 0.23 and 0.97, giving 6.5 and 38.5 degrees from the vertical.
      // With z positive the smaller comes first, so the steep lob is fired.
      const double first = z > 0.0 ? r1 : r2;
      const double second = z > 0.0 ? r2 : r1;
      // Each root is sin 2θ of a launch (θ from the vertical). Half its arcsine is at most a
      // quarter turn; where the launch lies beyond (a target well below), its complement is
      // the one whose flight passes through the target.
      const auto reaches = [&](double t) {
        // Computes the height of the flight once it has covered h and accepts t if that matches z
        // to one part in a thousand, or to 0.001 for small z. A vertical shot covers no distance,
        // so it passes unchecked; an angle whose sine is not positive never moves towards the
        // target.
        const double s = std::sin(t);
        if (h < 1e-6) return true;
        if (!(s > 1e-9)) return false;
        const double height = h * std::cos(t) / s - g * h * h / (2.0 * v2 * s * s);
        return std::fabs(height - z) <= 1e-3 * std::max(1.0, std::fabs(z));
      };
      // The roots' own launches first, in their order; then their complements.
      bool chosen = false;
      // For 10 across and 10 down at 0.369 the roots are about 0.18 and -0.98. The first gives 5
      // degrees and is taken in pass 0. The second has a negative half angle, which cannot reach;
      // only its complement, near 130 degrees and so pointing downwards, would hit.
      for (int pass = 0; pass < 2 && !chosen; ++pass) {
        for (const double root : {first, second}) {
          if (chosen || !(std::fabs(root) <= 1.0)) continue;
          const double half = 0.5 * std::asin(root);
          const double t = pass == 0 ? half : kGenPi / 2.0 - half;
          if (reaches(t)) {
            theta = t;
            chosen = true;
          }
        }
      }
      if (!chosen) {
        // No launch checks out (rounding at the edge of reach): the first usable root's.
        if (std::fabs(first) <= 1.0) {
          theta = 0.5 * std::asin(first);
        } else if (std::fabs(second) <= 1.0) {
          theta = 0.5 * std::asin(second);
        }
      }
    }
  }
  // With θ taken from the vertical, the sine scales the horizontal direction and the cosine is the
  // climb; past a quarter turn the climb is negative.
  const double s = std::sin(theta);
  return RQ::Vector3(static_cast<float>(hx * s), static_cast<float>(hy * s),
                     static_cast<float>(std::cos(theta)));
}

// Rows are side, forward, up and position, with up equal to side cross d. A d of (0,1,0) gives
// side (1,0,0) and up (0,0,1), so the rotation is the identity. The fourth column keeps its
// identity values.
RQ::Matrix4 ProjGenerator_ThrownMatrix(const RQ::Vector3& d, const RQ::Vector3& position) {
  RQ::Matrix4 m;
  m.Identity();
  const float flat = d.x * d.x + d.y * d.y;
  RQ::Vector3 side(d.y, -d.x, 0.0f);
  RQ::Vector3 up(-d.x * d.z, -d.y * d.z, flat);
  if (!(flat > 1e-12f)) {
    // Straight up or down: the world x axis stands in for the side.
    side = RQ::Vector3(1.0f, 0.0f, 0.0f);
    up = RQ::Cross(side, d);
  }
  const RQ::Vector3 rows[4] = {side, d, up, position};
  for (int r = 0; r < 4; ++r) {
    m.m[4 * r] = rows[r].x;
    m.m[4 * r + 1] = rows[r].y;
    m.m[4 * r + 2] = rows[r].z;
  }
  return m;
}

// ---- the target ----

const StateDef ProjTarget::kActiveState = {"Active", nullptr, kTargetActiveRows, TargetOn,
                                           nullptr, 0};
const StateDef ProjTarget::kInactiveState = {"Inactive", nullptr, kTargetInactiveRows, TargetOff,
                                             nullptr, 0};

// The flag is read before Attach because it selects the starting state.
ProjTarget::ProjTarget(ScriptObject* object) {
  targetActive = FlexProp_GetBool(Node_Properties(object), kNodePropStartsEnabled);
  Attach(object, targetActive ? &kActiveState : &kInactiveState);
}
ProjTarget::~ProjTarget() = default;

// Looks at component 0 of the object's holder and checks both the receiver and its entity by
// dynamic_cast, so an object of another kind gives null instead of a wrong cast.
// GenCandidatePosition relies on this to tell markers from ordinary objects.
ProjTarget* ProjTarget::Of(const ScriptObject* object) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  CEventReceiver* component = holder != nullptr ? holder->Get(0) : nullptr;
  auto* receiver = dynamic_cast<CStateMachineEntity::Receiver*>(component);
  return receiver != nullptr ? dynamic_cast<ProjTarget*>(&receiver->Entity()) : nullptr;
}

// ---- the generator ----

const StateDef ProjGenerator::kInactiveState = {"Inactive", nullptr, kGenInactiveRows, nullptr,
                                                nullptr, 0};
const StateDef ProjGenerator::kIdleState = {"Idle", nullptr, kGenIdleRows, nullptr, nullptr, 0};
const StateDef ProjGenerator::kActiveState = {"Active", nullptr, kGenActiveRows, GenEnterActive,
                                              nullptr, 0};

// Reads only what the level object itself supplies. Values that depend on the weapon definition
// wait for SetUp. Burst, pause and delay lengths are turned into ticks here, while the retarget
// and fire intervals stay in seconds until their timers start.
ProjGenerator::ProjGenerator(ScriptObject* object) {
  const FlexPropHandle properties = Node_Properties(object);
  weaponType_ = FlexProp_GetUInt(properties, kGenPropWeaponType);
  const char* name = FlexProp_GetString(properties, kGenPropWeaponName);
  if (name != nullptr && name[0] != '\0') weaponType_ = FileBaseNameHash(name);
  transform_.Identity();
  if (properties != nullptr) FlexProp_GetTransform(properties, &transform_);
  burstMin_ = Node_SecondsToTicks(FlexProp_GetFloat(properties, kGenPropBurstMin));
  burstMax_ = Node_SecondsToTicks(FlexProp_GetFloat(properties, kGenPropBurstMax));
  pauseMin_ = Node_SecondsToTicks(FlexProp_GetFloat(properties, kGenPropPauseMin));
  pauseMax_ = Node_SecondsToTicks(FlexProp_GetFloat(properties, kGenPropPauseMax));
  startDelay_ = Node_SecondsToTicks(FlexProp_GetFloat(properties, kGenPropStartDelay));
  // Stored as a cosine so that InCone can compare it directly with a dot product: a half angle of
  // 60 degrees becomes 0.5.
  aimConeCos_ = std::cos(FlexProp_GetFloat(properties, kGenPropAimCone) * kGenPi / 180.0f);
  markStep_ = FlexProp_GetFloat(properties, kGenPropMarkStep);
  Attach(object, &kInactiveState);
}

// The timers were started with a pointer to this entity's receiver, so they are stopped before it
// goes away. The mesh actor is offered to its pool first and destroyed only if the pool does not
// take it.
ProjGenerator::~ProjGenerator() {
  for (CEventTimer* timer : {&fireTimer_, &retargetTimer_, &flashTimer_, &burstTimer_, &startTimer_}) {
    timer->Stop();
  }
  if (meshActor_ != nullptr && !ReleasePooledObject(meshActor_)) meshActor_->Destroy(0);
  meshActor_ = nullptr;
}

// The start event is posted ahead of the setupDone_ test, so a repeated initialise starts the gun
// again without rebuilding its visuals.
void ProjGenerator::SetUp() {
  if (FlexProp_GetBool(GetProperties(), kNodePropStartsEnabled)) {
    Node_PostCode(GetReceiver(), kStartEvent);
  }
  if (setupDone_) return;
  weaponDefinition_ = FindWeaponDefinition(weaponType_);
  // Leaves setupDone_ false, so a later initialise tries the lookup again. Until one succeeds,
  // Fire returns at once.
  if (weaponDefinition_ == nullptr) return;
  isBullet_ =
      ProjectileManager::Instance().FindBulletType(weaponDefinition_->projectileTypeId) != nullptr;
  spreadMin_ = weaponDefinition_->minSpread;
  spreadMax_ = weaponDefinition_->valueU;
  // The definition counts in hundredths of a second: a refireDelay of 25 becomes 0.25 seconds.
  fireInterval_ = static_cast<float>(weaponDefinition_->refireDelay) * 0.01f;
  retargetInterval_ = FlexProp_GetFloat(GetProperties(), kGenPropRetarget);
  if (FlexProp_GetBool(GetProperties(), kGenPropVisuals)) BuildVisuals();
  setupDone_ = true;
}

// A zero or negative delay still takes one tick, so the change to active always arrives as a later
// timer event.
void ProjGenerator::StartCountdown() {
  startTimer_.StartTimer(startDelay_ > 0.0f ? startDelay_ : 1.0f, kGenStartEvent, &GetReceiver());
}

// Draws only from a real range. Equal or reversed limits give the minimum, which makes a fixed
// length.
float ProjGenerator::BurstLength() const {
  return burstMax_ > burstMin_ ? RandomRangeFloat(burstMin_, burstMax_) : burstMin_;
}
float ProjGenerator::PauseLength() const {
  return pauseMax_ > pauseMin_ ? RandomRangeFloat(pauseMin_, pauseMax_) : pauseMin_;
}

// The first shot comes a tick after activation. Setting firing_ again matters because a stop
// during a pause leaves it false, and Fire would then refuse to shoot.
void ProjGenerator::EnterActive() {
  fireTimer_.StartTimer(1.0f, kGenFireEvent, &GetReceiver());
  retargetTimer_.StartTimer(1.0f, kGenRetargetEvent, &GetReceiver());
  firing_ = true;
  burstTimer_.StartTimer(GenAtLeastATick(BurstLength()), kGenBurstOver, &GetReceiver());
}

// Chooses nothing itself. ChooseAim consumes the flag at the next shot, so several retarget events
// between two shots cost one search.
void ProjGenerator::Retarget() {
  retargetNow_ = true;
  retargetTimer_.StartTimer(GenAtLeastATick(Node_SecondsToTicks(retargetInterval_)),
                            kGenRetargetEvent, &GetReceiver());
}

// Clearing firing_ makes the next fire event return without setting its timer again, which ends
// the chain of shots until PauseOver restarts it. With no pause, firing_ goes straight back to
// true and the burst timer is left unset, so the gun fires on without breaks.
void ProjGenerator::BurstOver() {
  firing_ = false;
  const float pause = PauseLength();
  if (pause > 0.0f) {
    burstTimer_.StartTimer(GenAtLeastATick(pause), kGenPauseOver, &GetReceiver());
  } else {
    firing_ = true;
  }
}

// The fire timer has to be started here because the chain ended during the pause. The retarget
// timer is brought forward too, so a new target is sought early in the burst.
void ProjGenerator::PauseOver() {
  firing_ = true;
  burstTimer_.StartTimer(GenAtLeastATick(BurstLength()), kGenBurstOver, &GetReceiver());
  fireTimer_.StartTimer(1.0f, kGenFireEvent, &GetReceiver());
  retargetTimer_.StartTimer(1.0f, kGenRetargetEvent, &GetReceiver());
}

// The base-name hash of a path property, 0 for an empty one.
static uint32_t GenPathHash(FlexPropHandle properties, uint32_t hash) {
  const char* path = FlexProp_GetString(properties, hash);
  return path != nullptr && path[0] != '\0' ? FileBaseNameHash(path) : 0;
}

// Each visual is optional: an empty path hashes to 0 and is skipped, and a failed creation leaves
// a null pointer that ShowFlash and HideFlash test for.
void ProjGenerator::BuildVisuals() {
  const FlexPropHandle properties = GetProperties();
  if (const uint32_t model = GenPathHash(properties, kGenPropFlashModel)) {
    flashObject_ = SpawnStaticObjectEx(static_cast<int32_t>(model), 6, -1, 0, 0, -1);
    if (flashObject_ != nullptr) {
      flashObject_->SetWorldMatrix(transform_);
      flashObject_->SetVisible(false);
      // A flash never collides.
      if (RigidBodyHandle* body = flashObject_->Body()) body->Release();
    }
  }
  if (const uint32_t actor = GenPathHash(properties, kGenPropMeshActor)) {
    meshActor_ = MeshActorType_Create(actor, 0, 0);
    if (meshActor_ != nullptr) meshActor_->SetWorldMatrix(transform_);
  }
}

void ProjGenerator::ShowFlash() {
  if (flashObject_ != nullptr) {
    // Works on a copy, so that each random roll starts from the gun's own transform and the rolls
    // do not add up. The local y axis is row 1, the direction of fire, so the flash spins about
    // the barrel.
    RQ::Matrix4 turned = transform_;
    RQ::Matrix4::RotateAboutLocalAxis(turned, RQ::Vector3(0.0f, 1.0f, 0.0f),
                                      RandomRangeFloat(0.0f, 4.0f * kGenPi));
    flashObject_->SetWorldMatrix(turned);
    flashObject_->SetVisible(true);
    flashObject_->SetFade(RandomRangeFloat(0.1f, 0.5f));
    flashTimer_.StartTimer(1.0f, kGenFlashEvent, &GetReceiver());
  }
  if (meshActor_ != nullptr) meshActor_->Activate();
}

void ProjGenerator::HideFlash() {
  if (flashObject_ != nullptr) flashObject_->SetVisible(false);
}

// Running state of one selection. count drives the random draw, best holds the smallest squared
// distance so far, and origin is the point that distance is measured from.
struct ProjGenerator::Choice {
  bool taken = false;
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  ScriptObject* object = nullptr;
  int32_t index = -1;
  float best = FLT_MAX;
  int32_t count = 0;
  bool random = false;
  RQ::Vector3 origin{0.0f, 0.0f, 0.0f};
};

// Sees candidates one at a time and keeps a single winner, so callers need no list. Refused
// positions do not raise count and therefore do not skew the random draw.
void ProjGenerator::Offer(Choice& choice, const RQ::Vector3& p, ScriptObject* object,
                          int32_t index) const {
  if (!GenFinite(p) || p.LengthSq() < kGenMinSquared) return;
  ++choice.count;
  bool take = false;
  // Candidate number k replaces the winner with probability 1/k. With three, the last is kept a
  // third of the time and the first two share the rest, so each has an equal chance.
  if (choice.random) {
    // The draw may reach 1: the first candidate is taken whatever it gives.
    take = 1.0f / static_cast<float>(choice.count) > RandomRangeFloat(0.0f, 1.0f) ||
           choice.count == 1;
  } else {
    // Nearest means nearest on the ground plane; height is ignored. On a tie the earlier candidate
    // stays.
    const float dx = p.x - choice.origin.x;
    const float dy = p.y - choice.origin.y;
    const float flat = dx * dx + dy * dy;
    take = flat < choice.best;
    if (take) choice.best = flat;
  }
  if (!take) return;
  choice.taken = true;
  choice.position = p;
  choice.object = object;
  choice.index = index;
}

// Writes the aim only on success, so a failed test leaves the caller's value untouched. Row 1 of
// the transform is the forward axis, and a target exactly on the cone's edge is refused.
bool ProjGenerator::InCone(const RQ::Vector3& p, Aim* aim) const {
  const RQ::Vector3 origin = transform_.Row(3);
  RQ::Vector3 d = p - origin;
  const float length = d.NormalizeGetLength();
  if (!(length > 0.0f) || !GenFinite(d)) return false;
  if (!(RQ::Dot(d, transform_.Row(1)) > aimConeCos_)) return false;
  aim->direction = d;
  aim->distance = length;
  return true;
}

// Tries the sources in a fixed order: the remembered target, the player, level objects, tracked
// objects, then straight ahead. The first that passes the cone wins.
ProjGenerator::Aim ProjGenerator::ChooseAim() {
  const FlexPropHandle properties = GetProperties();
  Choice choice;
  choice.random = FlexProp_GetBool(properties, kGenPropRandom);
  choice.origin = transform_.Row(3);
  Aim aim{transform_.Row(1), 1.0f};

  // Between retargets the gun stays on its target but reads the position afresh, so it follows
  // movement. If the target is switched off or leaves the cone, control falls through to a full
  // search.
  if (!retargetNow_) {
    if (targetObject_ != nullptr) {
      Offer(choice, GenCandidatePosition(targetObject_), targetObject_, -1);
      if (choice.taken && InCone(choice.position, &aim)) return aim;
    } else if (targetIndex_ != -1 && gTracked->at != nullptr) {
      float health = 0.0f;
      uint32_t side = 0;
      RQ::Vector3 p;
      if (gTracked->at(targetIndex_, &health, &side, &p) && InCone(p, &aim)) return aim;
    }
  }
  retargetNow_ = false;
  // The attempt above may have left a winner and a count behind, which would distort the new
  // search.
  choice = Choice{};
  choice.random = FlexProp_GetBool(properties, kGenPropRandom);
  choice.origin = transform_.Row(3);

  if (FlexProp_GetBool(properties, kGenPropAimPlayer)) {
    // No field remembers the player, so with no other target held, each shot searches again and
    // follows him.
    if (CGameObject* player = SceneRoot::GetPlayerObject(0)) {
      RQ::Vector3 p;
      player->GetPosition(p);
      p.z += kGenPlayerAimRaise;
      if (InCone(p, &aim)) {
        targetObject_ = nullptr;
        return aim;
      }
    }
  }
  if (FlexProp_GetBool(properties, kGenPropAimObjects)) {
    const FlexPropList* ids = Node_GetList(GetScriptObject(), kGenPropObjectIds);
    for (int32_t i = 0; ids != nullptr && i < ids->count; ++i) {
      ForEachSubscriber(ids->ids[i], [&](ScriptObject* object) {
        Offer(choice, GenCandidatePosition(object), object, -1);
      });
    }
    // The cone is tested on the winner alone. If the nearest object lies outside it, this source
    // gives nothing, even when another object lies inside.
    if (choice.taken && InCone(choice.position, &aim)) {
      targetObject_ = choice.object;
      return aim;
    }
  }
  if (FlexProp_GetBool(properties, kGenPropAimTracked) && gTracked->at != nullptr) {
    const uint32_t wanted = FlexProp_GetUInt(properties, kGenPropTrackedSide);
    // Starts fresh so that a level object that failed the cone test does not compete with tracked
    // objects.
    Choice tracked;
    tracked.random = choice.random;
    tracked.origin = choice.origin;
    for (int32_t index = 0; index < kGenTrackedCount; ++index) {
      float health = 0.0f;
      uint32_t side = 0;
      RQ::Vector3 p;
      if (!gTracked->at(index, &health, &side, &p) || !(health > 0.0f) || side != wanted) continue;
      Offer(tracked, p, nullptr, index);
    }
    if (!tracked.taken) {
      targetIndex_ = -1;
    } else if (InCone(tracked.position, &aim)) {
      targetIndex_ = tracked.index;
      return aim;
    }
  }
  // A distance of 1 gives an arcing shot a point one unit ahead to solve for.
  return Aim{transform_.Row(1), 1.0f};
}

// Sets the fire timer again only at its very end, so either early return breaks the chain of
// shots.
void ProjGenerator::Fire() {
  if (weaponDefinition_ == nullptr || !firing_) return;
  const Aim aim = ChooseAim();
  const RQ::Vector3 dir = aim.direction;
  const RQ::Vector3 offset = dir * aim.distance;
  const float speed = weaponDefinition_->muzzleSpeed;
  ProjectileManager& projectiles = ProjectileManager::Instance();
  float power = 100.0f;
  RQ::Vector3 launch = dir;
  bool arcing = false;
  if (!isBullet_) {
    power = 1.0f;
    if (const ThrownBulletType* type =
            projectiles.FindThrownBulletType(weaponDefinition_->projectileTypeId)) {
      if ((type->flags & kGenArcingBit) != 0) {
        arcing = true;
        const float vmin = type->minThrowSpeed;
        const float vmax = type->maxThrowSpeed;
        // Places the speed within the type's throwing range: 15 between 10 and 20 gives 0.5. Above
        // the range gives 1, below it 0.01, and an empty range keeps 1 and avoids dividing by
        // zero.
        if (vmax > vmin) {
          power = (speed - vmin) / (vmax - vmin);
          if (power > 1.0f) power = 1.0f;
          if (power < 0.0f) power = 0.01f;
        }
        launch = GenUnitOr(ProjGenerator_SolveLaunch(offset, speed), dir);
      }
    }
  }
  // Angle a tilts the shot away from its line and b then swings it around that line, so shots
  // scatter over a ring instead of a flat fan. When a is 0 the second turn is about the shot
  // itself and changes nothing.
  const float a = RandomRangeFloat(spreadMin_, spreadMax_);
  const float b = RandomRangeFloat(0.0f, 2.0f * kGenPi);
  const RQ::Vector3 up = GenUnitOr(transform_.Row(2), RQ::Vector3(0.0f, 0.0f, 1.0f));
  // An arcing shot turns its solved launch: else that launch would never be fired.
  const RQ::Vector3 turned = ProjGenerator_Turn(arcing ? launch : dir, up, a);
  const RQ::Vector3 fired = GenUnitOr(ProjGenerator_Turn(turned, launch, b), dir);

  uint8_t kind = isBullet_ ? 4 : 9;
  // Spreads marked shots evenly. A step of 30 reaches 120 on the fourth shot, which becomes kind
  // 255 and leaves 20, so the next is the seventh.
  markAccumulator_ += markStep_;
  if (markAccumulator_ >= 100.0f) {
    markAccumulator_ -= 100.0f;
    kind = 255;
  }
  const RQ::Vector3 position = transform_.Row(3);
  CProjectile* shot = projectiles.Fire(weaponDefinition_->projectileTypeId, weaponType_, isBullet_,
                                       position, fired, speed, kind, power, nullptr, 0xFFFFFFu);
  // The matrix is built from the direction after spread, so the model points where it actually
  // flies.
  if (shot != nullptr && !isBullet_) shot->SetWorldMatrix(ProjGenerator_ThrownMatrix(fired, position));
  ++shots_;
  lastKind_ = kind;
  lastPower_ = power;
  lastDirection_ = fired;
  ShowFlash();

  // The stop is posted as an event and the fire timer stays unset, so this shot is the last until
  // the gun is started again.
  if (FlexProp_GetBool(GetProperties(), kNodePropOneShot)) {
    Node_PostCode(GetReceiver(), kStopEvent);
    return;
  }
  fireTimer_.StartTimer(GenAtLeastATick(Node_SecondsToTicks(fireInterval_)), kGenFireEvent,
                        &GetReceiver());
}
