/*
 * Keeps timed danger spheres in one static list and holds back a side's grenades for a while after
 * one of its soldiers is the source of a grenade danger. AIDangers_Post allocates a danger, whose
 * Post fills it in, may give it a rig and adds it to the list; from then on the list owns it and
 * deletes it when its time runs out or at a clear. Time passes only in the update, which therefore
 * has to run regularly. The weapons layer gets in through a table of three function pointers.
 */
#include "ai/ai_dangers.h"

#include <cmath>

#include "ai/nav_regions.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/matrix4.h"
#include "object/scene/game_object.h"
#include "player/character/soldier.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"
#include "weapons/thrown_bullet.h"

namespace {

constexpr float kDangerSecondsPerTick = 0.016683351f;
// Ticks: three seconds for either side, one for any other.
constexpr float kSideHoldOffTicks = 179.82f;
constexpr float kOtherHoldOffTicks = 59.94f;
constexpr uint32_t kRigLinkedFlag = 0x2u;

// NaN and infinity are refused too, since a countdown from either never reaches 0.
bool DangerValueUsable(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

// Being noexcept, a null from here makes the whole new expression null without running the
// constructor; AIDangers_Post relies on that for its test.
void* CAIDanger::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolGame, "", static_cast<int32_t>(size), 0, 16, 0);
}

void CAIDanger::operator delete(void* block) noexcept { PoolFree(kPoolGame, block); }

CAIDanger::~CAIDanger() {
  if (rig != nullptr) {
    if (CRuntimeRigHandler* handler = RuntimeRig_Handler()) handler->DestroyRig(rig);
    rig = nullptr;
  }
  source.Assign(nullptr);
}

// The fields are filled in before the checks, so after false the danger holds its new values but
// is not listed.
bool CAIDanger::Post(const RQ::Vector3& where, float sphereRadius, uint32_t dangerKind,
                     float seconds, CGameObject* sourceObject, uint32_t rigNameHash) {
  position = where;
  radius = sphereRadius;
  kind = dangerKind;
  remaining = seconds;
  source.Assign(sourceObject);
  active = 1;
  // A danger posted a second time gives back the rig of its first post, which would otherwise lose
  // its only pointer here.
  if (rig != nullptr) {
    if (CRuntimeRigHandler* handler = RuntimeRig_Handler()) handler->DestroyRig(rig);
    rig = nullptr;
  }
  // Checked before a rig is made, so a refused danger has none to give back.
  if (!DangerValueUsable(seconds) || !DangerValueUsable(sphereRadius)) return false;
  if (rigNameHash != 0) {
    CRuntimeRigHandler* handler = RuntimeRig_Handler();
    if (handler != nullptr && handler->FindDefinition(rigNameHash) != nullptr) {
      rig = handler->CreateRig(rigNameHash);
      if (rig != nullptr) {
        RQ::Matrix4 placed;
        placed.Identity();
        placed.m[12] = where.x;
        placed.m[13] = where.y;
        placed.m[14] = where.z;
        rig->SetTransform(placed);
        rig->SetFlags(kRigLinkedFlag);
      }
    }
  }
  // When the list is full the rig already exists; the caller's delete returns it through the
  // destructor.
  return AIDangerList_Get().Add(this);
}

AIDangerList::~AIDangerList() { Clear(); }

void AIDangerList::Reserve() {
  m_data.Reserve(kAIDangerCapacity);
  m_pool = static_cast<int32_t>(kPoolAi);
  for (float& t : m_timers) t = 0.0f;
}

void AIDangerList::Clear() {
  // Deleting may tell observers who look the list up: take each danger off first.
  while (m_data.Count() > 0) {
    // Taken from the end, and the count is read afresh each round, so the loop still ends properly
    // if an observer changes the list.
    CAIDanger* danger = m_data[m_data.Count() - 1];
    m_data.Remove(danger);
    delete danger;
  }
  m_data.Clear();
}

bool AIDangerList::Add(CAIDanger* danger) {
  if (danger == nullptr) return false;
  // The array never grows: past 128 the danger is not listed.
  const bool listed = m_data.Count() < m_data.Capacity() && m_data.PushBack(danger);
  if (danger->kind == kDangerGrenade) {
    CGameObject* from = danger->source.get();
    // A source that is gone, is not a soldier or has no AI leaves the timers alone.
    CSoldier* soldier = from != nullptr ? from->AsSoldier() : nullptr;
    CSoldierAIInterface* ai = soldier != nullptr ? soldier->GetAI() : nullptr;
    if (ai != nullptr) {
      // The side the soldier is tracked by and fights for, which its grenades ask about.
      const uint32_t side = static_cast<uint32_t>(ai->GetTeam());
      // Starts the time over and does not add to it: a second grenade one second after the first
      // makes the wait three seconds again, not five.
      m_timers[TimerIndex(side)] = side == 1 || side == 2 ? kSideHoldOffTicks : kOtherHoldOffTicks;
    }
  }
  return listed;
}

void AIDangerList::Update(float dt) {
  // Dangers count in seconds and the hold-off timers in ticks, so dt is converted for the first
  // and used as it is for the second.
  const float seconds = dt * kDangerSecondsPerTick;
  int32_t i = 0;
  while (i < m_data.Count()) {
    CAIDanger* danger = m_data[i];
    danger->remaining -= seconds;
    if (danger->remaining <= 0.0f) {
      // The later ones move up into this place and are counted down in their turn.
      m_data.Remove(danger);
      // Already off the list at this point, so an observer told of the deletion no longer finds it
      // there.
      delete danger;
      continue;
    }
    ++i;
  }
  for (float& t : m_timers) {
    // May end a little below 0 (1.5 ticks less 2 is -0.5) and then stays there; GrenadeAllowed
    // counts that as run out.
    if (t > 0.0f) t -= dt;
  }
}

bool AIDangerList::GrenadeAllowed(uint32_t team) const { return !(m_timers[TimerIndex(team)] > 0.0f); }

// Compares addresses and never reads the danger, so a pointer can be tested before it is used.
bool AIDangerList::Contains(const CAIDanger* danger) const {
  for (int32_t i = 0; i < m_data.Count(); ++i) {
    if (m_data[i] == danger) return true;
  }
  return false;
}

AIDangerList& AIDangerList_Get() {
  static AIDangerList list;
  return list;
}

void AIDangers_Reserve() { AIDangerList_Get().Reserve(); }

void AIDangers_DeleteAll() { AIDangerList_Get().Clear(); }

void AIDangers_Update(float dt) { AIDangerList_Get().Update(dt); }

bool AIDangers_GrenadeAllowed(int32_t team) {
  return AIDangerList_Get().GrenadeAllowed(static_cast<uint32_t>(team));
}

CAIDanger* AIDangers_Post(const RQ::Vector3& position, float radius, uint32_t kind, float seconds,
                          CGameObject* source, uint32_t rigNameHash) {
  CAIDanger* danger = new CAIDanger();
  if (danger == nullptr) return nullptr;
  if (!danger->Post(position, radius, kind, seconds, source, rigNameHash)) {
    // The destructor gives back the rig and lets go of the source, so a failed post leaves nothing
    // behind.
    delete danger;
    return nullptr;
  }
  return danger;
}

namespace {

bool DangerNearestNavPoint(const RQ::Vector3& p, RQ::Vector3* out) { return NavRegions_PlaceOnNearestRegion(p, out); }

CObservable* DangerPostGrenade(const RQ::Vector3& position, float radius, float seconds, CGameObject* grenade) {
  return AIDangers_Post(position, radius, kDangerGrenade, seconds, grenade, kGrenadeDangerRig);
}

void DangerFollowGrenade(CObservable* danger, const RQ::Vector3& position) {
  // Only a danger still listed is one of ours (the weak reference empties on deletion).
  auto* listed = static_cast<CAIDanger*>(danger);
  if (AIDangerList_Get().Contains(listed)) listed->position = position;
}

// Filled during static initialization, so initializers in other source files should not count on
// it being ready.
const ThrownBulletDangerHooks kThrownBulletHooks = [] {
  ThrownBulletDangerHooks hooks;
  hooks.nearestNavPoint = &DangerNearestNavPoint;
  hooks.postGrenadeDanger = &DangerPostGrenade;
  hooks.moveDanger = &DangerFollowGrenade;
  return hooks;
}();

}  // namespace

const ThrownBulletDangerHooks& AIDangers_ThrownBulletHooks() { return kThrownBulletHooks; }
