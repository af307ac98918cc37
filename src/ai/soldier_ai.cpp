/*
 * Steps one soldier's brain. A full update applies damage over time, advances timers and senses,
 * lets tactics fill an empty action stack and then runs that stack; a reduced update keeps damage
 * and hit reactions going and lets the stack fall behind. Init has to come first, since it finds
 * the archetype, sets up the damage record and creates the state machine. Hits enter through
 * OnMessage into the damage record, whose host gives it a way back to SetWounded, OnKilled and
 * DestroyOwner. The dead bit gates the rest: once it is set, neither update starts a tactic or a
 * hit reaction, and ResetActions leaves the stack alone.
 */
#include "ai/soldier_ai.h"

#include <cmath>
#include <new>

#include "ai/ai_events.h"
#include "ai/ai_target_tracker.h"
#include "ai/soldier_lists.h"
#include "ai/soldier_state_machine.h"
#include "ai/squads.h"
#include "ai/tactics.h"
#include "engine/math/scalar.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/object_message.h"
#include "object/entity/script_object.h"
#include "object/scene/scene_root.h"
#include "platform/print.h"
#include "player/bot_spawner.h"
#include "player/character/soldier.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/soldier_spawner.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

// Updates are given in ticks; 60 of them make about 1.001 seconds.
constexpr float kSoldierAITickSeconds = 0.016683351f;
// A critical soldier heals, or below a tenth of its health bleeds, 2 % of its maximum a second.
constexpr float kCriticalRate = 0.02f;
constexpr float kBleedRatio = 0.1f;
// Spread either way around the archetype's difficulty: 0.5 becomes a value between 0.45 and 0.55,
// so soldiers of one archetype differ a little.
constexpr float kDifficultyJitter = 0.05f;
constexpr float kDangerResetChance = 0.66f;

// Raised in the constructor and lowered in the destructor, so it counts AIs that exist, including
// those whose soldier is already dead.
int32_t gLiveSoldierAIs = 0;

// Null when the script object or its world entry is missing, so callers test the result before
// they read a property.
const FlexPropInstance* InstanceProperties(const ScriptObject* instance) {
  return instance != nullptr && instance->m_pInstance != nullptr
             ? instance->m_pInstance->instance
             : nullptr;
}

// A soldier's team is read from its AI, while other objects answer for themselves. The source must
// not be null.
int32_t TeamOfSource(CGameObject* source) {
  if (CSoldier* soldier = source->AsSoldier()) return soldier->AI().GetTeam();
  return source->GetTeam();
}

CSoldierAIInterface* MakeSoldierAI(CSoldier*) { return CreateInPool<CSoldierAI>(kPoolAi, ""); }

// Only an AI that answers with a full CSoldierAI goes back to the pool; null, or an interface
// without one behind it, is left alone.
void ReleaseSoldierAI(CSoldierAIInterface* ai) {
  CSoldierAI* full = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (full == nullptr) return;
  // The actions may still point at the soldier: they go while it is whole.
  full->GetActionStack()->Clear();
  DestroyInPool(kPoolAi, full);
}

const SoldierAIMaker kMaker{&MakeSoldierAI, &ReleaseSoldierAI};

}  // namespace

// ---- the timer block ----

void CAIParamBlock::Reset(uint32_t key, uint32_t count) {
  // A fresh block already holds key 0, so Reset(0, 3) returns here and the count stays 0, which
  // leaves Advance nothing to move.
  if (key == m_key) return;
  m_key = key;
  // A request for 9 timers is cut to 6, the size of the array. Slots past the count are not zeroed
  // and do not advance, though Get still reads them.
  m_count = count < static_cast<uint32_t>(kTimers) ? count : static_cast<uint32_t>(kTimers);
  for (uint32_t i = 0; i < m_count; ++i) m_timers[i] = 0.0f;
}

// Takes ticks and adds seconds: 30 ticks move each counted timer on by about half a second.
void CAIParamBlock::Advance(float dt) {
  for (uint32_t i = 0; i < m_count; ++i) m_timers[i] += dt * kSoldierAITickSeconds;
}

// All six slots are copied, not just the counted ones, so Restore also brings back values set past
// the count.
void CAIParamBlock::Save() {
  for (int32_t i = 0; i < kTimers; ++i) m_savedTimers[i] = m_timers[i];
  m_savedCount = m_count;
  m_savedKey = m_key;
  m_saved = 1;
}

// Call Save first. The saved flag is not tested here, and a block that was never saved gets back
// its zeroed initial copy: no timers, key 0, count 0.
void CAIParamBlock::Restore() {
  for (int32_t i = 0; i < kTimers; ++i) m_timers[i] = m_savedTimers[i];
  m_count = m_savedCount;
  m_key = m_savedKey;
}

// ---- life ----

CSoldierAI::CSoldierAI() {
  // Stays unset until Init finds the owner's instance properties and reads the team from them.
  m_team = kTeamUnset;
  ++gLiveSoldierAIs;
}

CSoldierAI::~CSoldierAI() {
  // The squad is left first, while the other members still exist, and the pointer is cleared so
  // the rest of the teardown cannot reach the membership.
  if (m_squadMember != nullptr) m_squadMember->LeaveSquad();
  m_squadMember = nullptr;
  delete m_stateMachine;
  m_stateMachine = nullptr;
  m_actions.Clear();
  --gLiveSoldierAIs;
  // The rig user leaves its rigs with its own destructor; the observable part tells its
  // observers last.
}

const SoldierAIMaker& SoldierAI_AIMaker() { return kMaker; }
int32_t SoldierAI_LiveCount() { return gLiveSoldierAIs; }

// Team 0 is tested first and so wins over team 3: 0 and 3 are not enemies, 3 and 3 are, 1 and 2
// are, 1 and 1 are not.
bool CSoldierAI::AreEnemyTeams(int32_t a, int32_t b) {
  if (a == 0 || b == 0) return false;
  if (a == 3 || b == 3) return true;
  return a != b;
}

// The order matters. The owner's instance is needed for the archetype key, the team and the damage
// flag; the archetype for health, difficulty and the tactics list; and the team has to be known
// before the perception is given it.
void CSoldierAI::Init(CSoldier* owner, uint32_t squadHash, uint32_t archetypeKey) {
  m_owner = owner;
  m_ownerInstance = owner != nullptr ? owner->GetScriptObjectRef() : nullptr;
  m_squad = squadHash;
  PlayerServices& services = GetPlayerServices();

  uint32_t key = archetypeKey;
  // Outside multiplayer the argument names a property of the owner's instance, and that property's
  // value is the real archetype key. In multiplayer, or without an instance, the argument is the
  // key itself.
  if (!services.IsMultiplayer() && m_ownerInstance != nullptr &&
      m_ownerInstance->m_pInstance != nullptr) {
    key = m_ownerInstance->m_pInstance->GetIdProperty(archetypeKey);
  }
  m_archetypeKey = key;
  m_archetype = key;
  m_archetypeRecord = Archetype_Find(key, GetVariantKey());
  // After this fallback the record is not null, which the reference below and the reads through it
  // depend on.
  if (m_archetypeRecord == nullptr) {
    Archetype_WarnMissing(key);
    m_archetypeRecord = &Archetype_Default();
  }
  const AIArchetype& archetype = *m_archetypeRecord;

  if (const FlexPropInstance* properties = InstanceProperties(m_ownerInstance)) {
    m_team = FlexProp_GetInt(properties, kTeamProperty);
  }

  const int32_t difficulty = services.GetDifficulty();
  // Difficulties 1 and 2 pick their own health entry; 0 and anything out of range pick entry 0.
  const int32_t healthIndex = difficulty == 1 ? 1 : difficulty == 2 ? 2 : 0;
  const float health = static_cast<float>(archetype.health[healthIndex]);
  m_damage.Setup(m_damageHost, health, health);
  if (archetype.mayBecomeCritical != 0) m_damage.flags |= AIDamageRecord::kMayBecomeCritical;

  // A difficulty outside 0 to 2 leaves the scalar as it was, 0 for a new AI, and the jitter below
  // is applied all the same.
  if (difficulty >= 0 && difficulty <= 2) m_difficulty = archetype.difficulty[difficulty];
  m_difficulty = RandomRangeFloat(m_difficulty - kDifficultyJitter, m_difficulty + kDifficultyJitter);

  burstMin = archetype.burstMin;
  burstMax = archetype.burstMax;
  grenadeIntervalMin = archetype.grenadeIntervalMin;
  grenadeIntervalMax = archetype.grenadeIntervalMax;
  grenadeRange = archetype.grenadeRange;

  if (const FlexPropInstance* properties = InstanceProperties(m_ownerInstance)) {
    if (FlexProp_GetBool(properties, kOnlyPlayersDamageProperty)) {
      m_damage.flags |= AIDamageRecord::kOnlyPlayersDamage;
    }
  }

  JoinSquad(squadHash);

  m_tacticsList = TacticsList_Choose(archetype.tacticsListId);

  m_perception.Init(this, m_team, archetype.targetRange,
                    owner != nullptr ? owner->GetAITrackable() : nullptr);
  m_rigUser.SetOwner(&m_rigOwner);
  m_path.SetWriteList(CAIPath::kListA);
  m_fireControl.Init(this);

  // An exhausted pool leaves the AI without a machine, which it then never calls.
  delete m_stateMachine;
  // The nothrow form gives null instead of an exception when memory runs out, and OnMessage tests
  // for that before it passes a hit on.
  m_stateMachine = new (std::nothrow) CSoldierStateMachine(m_ownerInstance);
  if (m_stateMachine != nullptr) m_stateMachine->SetSoldierAI(this);

  coverState[0] = coverState[1] = 0;
  coverByte = 0;
  orderMode = 0;
}

// ---- the updates ----

void CSoldierAI::DamageStep(float seconds) {
  if (m_damage.state == AIDamageRecord::kCritical) {
    // The amount grows with the step: a maximum of 200 over half a second gives 200 * 0.5 * 0.02,
    // or 2 points.
    const float amount = m_damage.maxHealth * seconds * kCriticalRate;
    // A ratio of exactly a tenth heals; only one below it bleeds.
    if (m_damage.healthRatio < kBleedRatio) {
      CDamageMessage bleed;
      bleed.InitBleed(amount);
      m_damage.OnDamage(bleed, m_damageHost);
    } else {
      CFloatMessage heal(amount);
      m_damage.OnFloat(heal, m_damageHost);
    }
  }
  // The frame's hits move into the life total before the counts are cleared. The other way round
  // they would be lost, and DeathHits, which adds the two, would fall short.
  m_hitsTaken += m_damage.hitsThisFrame;
  m_damage.ClearFrameCounts();
}

// Both updates raise one counter by one before they call this, so the sum meets the reported
// number exactly once and the line is printed a single time.
void CSoldierAI::ReportSteps() const {
#if defined(AGFX_TEST_HOOKS)
  // The test build says once how a soldier's AI has been stepped.
  if (m_updates + m_reducedUpdates != kReportedSteps) return;
  const WorldEntry* entry = m_ownerInstance != nullptr ? m_ownerInstance->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  const CAITrackedObject* target = m_perception.Tracker().GetTarget();
  const CGameObject* targetOwner = target != nullptr ? target->GetOwner() : nullptr;
  const char* kind = "none";
  if (target != nullptr) {
    kind = targetOwner == nullptr ? "object" : targetOwner->AsSoldier() != nullptr ? "soldier" : "player";
  }
  PRINT_print(kPrintChannelGeneral,
              "CSoldierAI - soldier '%s' of team %d after %d frames: %d full and %d reduced "
              "updates, archetype 0x%08x, health %d, target %s of team %d\n",
              name != nullptr ? name : "", m_team, kReportedSteps, m_updates, m_reducedUpdates,
              m_archetypeKey, static_cast<int32_t>(m_damage.maxHealth), kind,
              target != nullptr ? target->GetSide() : 0);
#endif
}

// Called after the record has taken the hit, so the count and the health printed already include
// it. A source that is neither a soldier nor a player prints nothing.
void CSoldierAI::ReportHit(const CDamageMessage& damage) const {
#if defined(AGFX_TEST_HOOKS)
  // The test build says each hit its record counted that a soldier or a player dealt.
  CGameObject* source = damage.GetSource();
  CSoldier* shooter = source != nullptr ? source->AsSoldier() : nullptr;
  const WorldEntry* entry = m_ownerInstance != nullptr ? m_ownerInstance->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  if (const CPlayer* player = shooter == nullptr && source != nullptr ? source->AsPlayer() : nullptr) {
    PRINT_print(kPrintChannelGeneral,
                "CSoldierAI - soldier '%s' of team %d hit by player %d of team %d: %u hits, "
                "health %d\n",
                name != nullptr ? name : "", m_team, player->GetPlayerIndex(), player->GetTeam(),
                DeathHits(), static_cast<int32_t>(m_damage.health));
    return;
  }
  if (shooter == nullptr) return;
  const ScriptObject* script = shooter->GetScriptObjectRef();
  const WorldEntry* shooterEntry = script != nullptr ? script->m_pInstance : nullptr;
  const char* shooterName = shooterEntry != nullptr ? shooterEntry->GetName() : nullptr;
  PRINT_print(kPrintChannelGeneral,
              "CSoldierAI - soldier '%s' of team %d hit by soldier '%s' of team %d: %u hits, "
              "health %d\n",
              name != nullptr ? name : "", m_team, shooterName != nullptr ? shooterName : "",
              shooter->AI().GetTeam(), DeathHits(), static_cast<int32_t>(m_damage.health));
#else
  (void)damage;
#endif
}

void CSoldierAI::Update(float ticks) {
  ++m_updates;
  ReportSteps();
  // The senses catch up on every tick since the last full update, the stack only on those it has
  // not run. After three reduced updates of 2 ticks that held the stack back, a full one of 2
  // gives 8 and 8; had the stack run in each of them, 8 and 2.
  const float a = ticks + m_fullBacklog;
  const float b = ticks + m_actionBacklog;
  m_fullBacklog = 0.0f;
  m_actionBacklog = 0.0f;
  // Level 3 freezes the soldier. The backlogs are already zeroed here, so the saved ticks are
  // dropped and not caught up later.
  if (m_combatLevel == 3) return;

  // Read before DamageStep, which clears the frame's count; read after it, a hit would never show
  // as a wound.
  const bool hit = m_damage.hitsThisFrame > 0;
  // Uses this call's ticks without the backlog, because each reduced update has already done the
  // damage step for its own ticks.
  DamageStep(ticks * kSoldierAITickSeconds);
  SetWounded(hit);
  // The timers and the fire control take ticks, while the perception takes seconds, hence the
  // conversion in only one of these calls.
  m_timers.Advance(a);
  m_perception.Update(a * kSoldierAITickSeconds);
  m_fireControl.Update(a);

  // The cover state doubles as a latch: once it holds the danger value the block is skipped, so
  // the chance is drawn once and not in every update, until something else changes the state.
  if (m_perception.HasDanger() && coverState[0] != kDangerCover) {
    // A draw of 0.4 drops the current actions and one of 0.8 keeps them, so about two dangers in
    // three interrupt the soldier. A demo charge asks for the reset whatever the draw.
    const float r = RandomRangeFloat(0.0f, 1.0f);
    if ((r > 0.0f && r < kDangerResetChance) ||
        m_perception.DangerKind() == Crc32String("DemoCharge")) {
      ResetActions();
    }
    coverState[0] = kDangerCover;
    coverState[1] = kDangerSubCover;
    coverByte = 0;
  }

  // A lethal hit must not wait for a queued list to drain, or a level could end on the kill
  // before the soldier's death is reported.
  if (!IsDead() && Health() <= 0.0f) RunHitReaction();

  m_actions.Validate();
  // The rig handler has no pool marks or update flag to set around the run: nothing of the
  // tactics built so far selects rigs.
  if (!IsDead() && m_actions.IsEmpty()) {
    // Tactics are asked only when the stack is empty, so a queued list plays out before the next
    // decision. Until then the result keeps naming the last choice.
    m_tacticsResult = m_tacticsList != nullptr ? m_tacticsList->Run(this) : nullptr;
  }
  // The stack runs for a dead soldier too, so actions queued before or by the death still play
  // out.
  m_actions.Run(b, this);
}

// Combat levels 0 and 1 get the normal reaction, higher ones the ambient one. If no tactic is
// registered under the hash, nothing happens.
void CSoldierAI::RunHitReaction() {
  if (CTactic* reaction = Tactic_FindByCrc(TacticHash::kHitReaction)) {
    if (m_combatLevel > 1) {
      reaction->RunAmbient(this);
    } else {
      reaction->Run(this);
    }
  }
}

void CSoldierAI::UpdateReduced(float ticks) {
  ++m_reducedUpdates;
  ReportSteps();
  // Added before the freeze test, so ticks given here at level 3 still count towards the next full
  // update, which drops them if the soldier is still frozen then.
  m_fullBacklog += ticks;
  if (m_combatLevel == 3) return;

  const bool hit = m_damage.hitsThisFrame > 0;
  DamageStep(ticks * kSoldierAITickSeconds);
  SetWounded(hit);

  // A visible soldier that is merely moving gives up its actions, and the stack this empties lets
  // the hit reaction below run in the same update. ResetActions may refuse, and then the movement
  // goes on.
  if (!m_actions.IsEmpty() && m_perception.IsVisible() &&
      m_actions.GetFrontTypeCode() == AIActionCode::kLocomotion) {
    ResetActions();
  }
  // The tactics list is not run here; the hit reaction is the only tactic a reduced update starts.
  // Health at zero starts it even when actions are still queued.
  if (!IsDead() && (m_actions.IsEmpty() || Health() <= 0.0f)) RunHitReaction();

  // Saves ticks until the backlog has passed the limit. With updates of 1 tick from an empty
  // backlog, 31 calls only save, and the 32nd runs the stack with 32 ticks. At level 0, and for
  // the dead, the stack runs in every call.
  if (m_combatLevel != 0 && !IsDead() && m_actionBacklog <= kActionBacklogTicks) {
    m_actionBacklog += ticks;
    return;
  }
  const float t = ticks + m_actionBacklog;
  m_actionBacklog = 0.0f;
  m_actions.Validate();
  m_actions.Run(t, this);
}

// ---- decisions that reach the stack ----

void CSoldierAI::SetCombatLevel(int32_t level) {
  m_combatLevel = level;
  // A dead soldier is removed when it freezes, while a living one stays frozen. Setting level 3
  // again is harmless, since DestroyOwner acts once.
  if (level == 3 && IsDead()) DestroyOwner();
}

// A request, not a guarantee. A wanted reload or a set grenade byte keeps the stack unless the
// damage state is dead, and the dead bit keeps it in any case, so callers must not assume it is
// empty afterwards.
void CSoldierAI::ResetActions() {
  if ((reloadWanted != 0 || grenadeByte != 0) && m_damage.state != AIDamageRecord::kDead) return;
  if (!IsDead()) m_actions.Clear();
}

// Acts only on a change, but on both changes. A hit in one update sets the bit, the next update
// without a hit clears it, and each time the source is looked at and the actions may be reset.
void CSoldierAI::SetWounded(bool wounded) {
  if (IsWounded() == wounded) return;
  if (wounded) {
    m_statusBits |= kWounded;
  } else {
    // The complement is computed as an int, so it is cast back to the byte's type.
    m_statusBits &= static_cast<uint8_t>(~kWounded);
  }
  CGameObject* source = m_damage.lastDamage.GetSource();
  // The source draws attention only if it is an enemy and the perception accepts it; a hit from
  // the soldier's own team draws none unless that team is 3.
  if (source != nullptr && IsEnemyTeam(TeamOfSource(source)) && m_perception.Accepts(source)) {
    AIAttention_Add(source, kWoundAttention);
  }
  // A living soldier whose front action is in this state plays it on through the wound. At zero
  // health the exception no longer holds.
  if (m_damage.health > 0.0f && m_actions.GetFrontStateHash() == kKeptOnWoundState) return;
  ResetActions();
}

void CSoldierAI::OnMessage(const CMessage& message) {
  // The type id picks the class; only a message of that class is read as one.
  switch (message.GetTypeId()) {
    case CDamageMessage::kTypeId:
      if (const auto* damage = dynamic_cast<const CDamageMessage*>(&message)) {
        // The count before and after shows whether the record counted the hit; one it did not
        // count is not reported, though the state machine still hears of it.
        const uint32_t hitsBefore = m_damage.hitsThisFrame;
        m_damage.OnDamage(*damage, m_damageHost);
        if (m_damage.hitsThisFrame != hitsBefore) ReportHit(*damage);
        // The machine reads the health after the hit.
        if (m_stateMachine != nullptr) m_stateMachine->GetReceiver().HandleEvent(message);
      }
      return;
    case CFloatMessage::kTypeId:
      if (const auto* value = dynamic_cast<const CFloatMessage*>(&message)) {
        m_damage.OnFloat(*value, m_damageHost);
      }
      return;
    default:
      return;
  }
}

// ---- death ----

const char* CSoldierAI::OwnerName() const {
  const WorldEntry* entry = m_ownerInstance != nullptr ? m_ownerInstance->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  return name != nullptr ? name : "";
}

// Passing false does nothing and does not bring a soldier back: no code here clears the dead bit.
void CSoldierAI::OnKilled(bool killed) {
  // Once, when the bit comes on; a later call with the bit already set does nothing.
  if (!killed || IsDead()) return;
  // Set before anyone is told, so a listener that asks sees the soldier as dead, and a call that
  // comes back here returns at the test above.
  m_statusBits |= kDead;
  const WorldEntry* entry = m_ownerInstance != nullptr ? m_ownerInstance->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  PRINT_print(kPrintChannelGeneral,
              "CSoldierAI - soldier '%s' of team %d died: archetype 0x%08x, %u hits\n",
              name != nullptr ? name : "", m_team, m_archetypeKey, DeathHits());

  // Nobody targets the dead: its tracked object leaves the registry and every weak hold on it
  // empties, while the object itself lives on with the soldier.
  if (CAITrackedObject* tracked = m_owner != nullptr ? m_owner->GetAITrackable() : nullptr) {
    AITracked_Remove(tracked);
    tracked->Notify(kNotifyDeleted);
  }
  m_perception.Stop();
  if (m_owner != nullptr) m_owner->followFlags = 0;

  // The death notice, with the last damage: the soldier cries out and keeps where it fell; the
  // spawner's entry hears the same notice.
  const CDamageMessage& last = m_damage.lastDamage;
  if (CEventReceiver* receiver = m_owner != nullptr ? m_owner->GetEventReceiver() : nullptr) {
    CSoldierDiedEvent notice;
    notice.ai = this;
    notice.damage = last;
    receiver->HandleEvent(notice);
  }
  if (m_owner != nullptr) SpawnedSoldier_OnDied(m_owner, &last);

  CreditKill(last);

  if (m_owner != nullptr) m_owner->characterState = kDeadCharacterState;
  // Soldier gone, to every subscriber.
  Message_SendToObject(kSoldierGoneMessage, 0, m_owner != nullptr ? m_owner->ScriptHolder() : nullptr, 0, 0,
                       reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(m_owner)));
}

void CSoldierAI::CreditKill(const CDamageMessage& last) {
  // Kills are booked only in a local multiplayer game (the bots'), for a hit with a source that
  // is not of the kinds without a killer.
  PlayerServices& services = GetPlayerServices();
  if (!services.IsMultiplayer() || services.IsNetworked()) return;
  CGameObject* source = last.GetSource();
  // These kinds end here, without a score or a kill message.
  if (source == nullptr || last.kind == 7 || last.kind == 8 || last.kind == 9) return;
  // Kind 6 skips the scores but still posts the kill message below.
  if (last.kind != 6) {
    CBotSpawner* bots = CBotSpawner::Instance();
    if (source->AsSoldier() != nullptr) {
      // A soldier that kills itself gets neither a kill nor a death booked, only the message. The
      // same holds for all soldier kills while there is no bot spawner; a player's kill is
      // credited even then.
      if (source != m_owner && bots != nullptr) {
        bots->AddKill(source);
        bots->AddDeath(m_owner);
      }
    } else if (CPlayer* player = source->AsPlayer()) {
      services.CreditPlayerKill(player->GetPlayerIndex());
      if (bots != nullptr) bots->AddDeath(m_owner);
    }
  }
  services.PostKillMessage(m_owner, source);
}

void CSoldierAI::DestroyOwner() {
  if (m_ownerDestroyed != 0 || m_owner == nullptr) return;
  // Set before the calls below, so a further request, from the damage record or from a change to
  // level 3, returns at once.
  m_ownerDestroyed = 1;
  // A player watching the soldier looks elsewhere before it goes.
  if (CPlayer* first = SceneRoot::PlayerCount() > 0 ? GetPlayerByIndex(0) : nullptr) {
    if (first->GetAvatarBody() != nullptr) first->DropSpectateTarget(m_owner);
  }
  // Its script object is left to its owner: the spawner's record frees it at the release, the
  // level's end otherwise. Freed here, the soldier would read it in the two frames it has left.
  m_owner->Destroy(2);
}

// OnKilled does not call this itself. The fade, the event and the removal from the team's list
// come when a caller reports the death, with the delay it chooses.
void CSoldierAI::ReportDeath(float delaySeconds) {
  if (m_owner != nullptr) m_owner->StartFadeOut(delaySeconds);
  AIEvents_OnSoldierDied(m_team);
  SoldierLists_Remove(m_owner, m_team);
}

// ---- queries ----

uint8_t CSoldierAI::GetArchetypeOption() const {
  // Before Init there is no record, and this query and the two after it then answer 0 or false.
  return m_archetypeRecord != nullptr ? m_archetypeRecord->option : 0;
}

bool CSoldierAI::IsNemesis() const {
  return m_archetypeRecord != nullptr && m_archetypeRecord->nemesis != 0;
}

bool CSoldierAI::CanBecomeCritical() const {
  return m_archetypeRecord != nullptr && m_archetypeRecord->mayBecomeCritical != 0;
}

// The base class and the fire control are both given the setting, so the two agree on whether
// mounted fire is on and where it aims.
void CSoldierAI::SetMountedFire(bool on, float aimX, float aimY) {
  CSoldierAIInterface::SetMountedFire(on, aimX, aimY);
  m_fireControl.SetMountedFire(on, aimX, aimY);
}

void CSoldierAI::SetInCover(bool inCover) {
  if (inCover) {
    m_statusBits |= kInCover;
  } else {
    m_statusBits &= static_cast<uint8_t>(~kInCover);
  }
}

// The soldier's world position (its feet), not the middle of its proxy.
const RQ::Vector3& CSoldierAI::GetOwnerPosition() {
  // Refreshed on each call. Without an owner the last known position is returned, the origin if
  // there never was one. The reference is to a member the next call overwrites, so copy it to keep
  // a value.
  if (m_owner != nullptr) m_lastPosition = m_owner->FootPosition();
  return m_lastPosition;
}

// Tries the animation graph's owner first, then the soldier's feet, and gives the origin when
// there is neither.
RQ::Vector3 CSoldierAI::GetOwnerBodyPoint() const {
  RQ::Vector3 point(0.0f, 0.0f, 0.0f);
  // The animation part's position: where its owner, the soldier, stands.
  AnimGraphInstance* graph = m_owner != nullptr ? m_owner->GetAnimGraph() : nullptr;
  if (graph != nullptr && graph->m_owner != nullptr) {
    float p[3];
    graph->m_owner->GetPosition(p);
    point = RQ::Vector3(p[0], p[1], p[2]);
  } else if (m_owner != nullptr) {
    point = m_owner->FootPosition();
  }
  return point;
}

void CSoldierAI::GetEffectivePosition(RQ::Vector3& out) {
  if (const CRuntimeRig* rig = m_rigUser.GetRig()) {
    out = RQ::Vector3(rig->position[0], rig->position[1], rig->position[2]);
    return;
  }
  out = GetOwnerPosition();
}

float CSoldierAI::GetSquadOrderDistanceSq() {
  // Without a squad the soldier stands where it is to be.
  if (m_squadMember == nullptr) return 0.0f;
  RQ::Vector3 at;
  GetEffectivePosition(at);
  const RQ::Vector3 order = m_squadMember->GetPosition();
  const float dx = order.x - at.x;
  const float dy = order.y - at.y;
  // Squared and flat: 3 and 4 units apart gives 25, and height is ignored. Compare it with a
  // squared limit.
  return dx * dx + dy * dy;
}

void CSoldierAI::JoinSquad(uint32_t squadHash) {
  // The old squad is left before the new one is joined, so the soldier is not a member of two at
  // once. The id is stored even if no membership comes back.
  if (m_squadMember != nullptr) m_squadMember->LeaveSquad();
  m_squadMember = SquadManager_JoinSquad(squadHash, this);
  m_squad = squadHash;
}

void CSoldierAI::GetHeadPosition(RQ::Vector3& out) {
  RQ::Matrix4 head;
  // Without an owner or a head matrix the output is left untouched, so callers should give it a
  // usable value first. Elements 12 to 14 hold the matrix's translation.
  if (m_owner != nullptr && m_owner->GetHeadMatrix(head)) {
    out = RQ::Vector3(head.m[12], head.m[13], head.m[14]);
  }
}

// The answer depends on the archetype alone; which player asks makes no difference.
bool CSoldierAI::DamageHost::IsNemesisOf(const CGameObject*) const { return m_ai.IsNemesis(); }

CGameObject* CSoldierAI::RigOwner::GetGameObject() { return m_ai.m_owner; }

bool CSoldierAI::RigOwner::GetProxyDirection(float* out3) {
  if (m_ai.m_owner == nullptr || out3 == nullptr) return false;
  out3[0] = 0.0f;
  out3[1] = 0.0f;
  out3[2] = 1.0f;
  return true;
}

// ---- facing tests ----

namespace {

constexpr float kRigFacesBothLinks = 1.1344640f;  // 65 degrees
constexpr float kRigFacesOneLink = 0.6108652f;    // 35 degrees
constexpr float kRigFacesWideBothLinks = 1.3962634f;  // 80 degrees
constexpr float kRigFacesWideOneLink = 1.0471976f;    // 60 degrees
constexpr uint32_t kRigBarsTeam2 = 1u << 28;
constexpr uint32_t kRigBarsTeam1 = 1u << 29;
constexpr uint32_t kRigBarsOtherTeams = 1u << 30;

bool RigLinkedBothSides(const CRuntimeRig& rig) {
  return rig.GetNeighbor(0) != nullptr && rig.GetNeighbor(1) != nullptr;
}

}  // namespace

bool RigFacesPoint(const CRuntimeRig& rig, const RQ::Vector3& point, int32_t mode) {
  float at[3];
  rig.GetPosition(at);
  const float h = RQ::Heading(point.x - at[0], point.y - at[1]);
  // Wrapping keeps the difference right across the seam: headings of 3.0 and -3.0 differ by 6.0 as
  // plain numbers, but by only about 0.28 radians, or 16 degrees, on the circle.
  const float d = std::fabs(RQ::WrapAngle(h - rig.GetHeading()));
  const bool both = RigLinkedBothSides(rig);
  // A point 50 degrees off passes in mode 1 for a rig linked on both sides and fails for one at
  // the end of a row; in any other mode it passes for both.
  const float tolerance = mode == 1 ? (both ? kRigFacesBothLinks : kRigFacesOneLink)
                                    : (both ? kRigFacesWideBothLinks : kRigFacesWideOneLink);
  return d < tolerance;
}

bool RigFacesTarget(CRuntimeRig* const* rigHolder, CSoldierAI* ai) {
  const CRuntimeRig* rig = rigHolder != nullptr ? *rigHolder : nullptr;
  if (rig == nullptr || ai == nullptr) return false;
  const float threat = ai->Perception().SquadThreatHeading();
  const float tolerance = RigLinkedBothSides(*rig) ? kRigFacesBothLinks : kRigFacesOneLink;
  // The negated less-than also turns away a heading that is not a number, since such a comparison
  // is false.
  if (!(std::fabs(RQ::WrapAngle(threat - rig->GetHeading())) < tolerance)) return false;
  const int32_t team = ai->GetTeam();
  // Each soldier is tested against a single bit; team 3 and an unset team both fall under the one
  // for other teams.
  const uint32_t bar = team == 2 ? kRigBarsTeam2 : team == 1 ? kRigBarsTeam1 : kRigBarsOtherTeams;
  if ((rig->GetFlags() & bar) != 0) return false;
  // The target is tested with the narrower cone of mode 1. Without a target, the squad's threat
  // heading alone decides.
  if (const CAITrackedObject* target = ai->Perception().Tracker().GetTarget()) {
    RQ::Vector3 p;
    target->GetPosition(&p);
    return RigFacesPoint(*rig, p, 1);
  }
  return true;
}
