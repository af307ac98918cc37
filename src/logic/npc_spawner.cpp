/*
 * Runs the nodes that put computer-controlled soldiers into a level, bound their number, and start
 * or stop groups of spawners. A spawner is a state machine: entering Active makes it decide, the
 * decision posts a code to the spawner itself, and the state tables turn that code into the next
 * state, where it spawns, waits on its one timer or waits for deaths. Spawned, killed and
 * remaining counts carry the quota through this loop, so each request, death and recycle has to
 * adjust them together. The population limiter keeps its own counts per slot, fed by calls from
 * outside, and offers distant soldiers for recycling. The reset zone works on spawners purely
 * through group messages.
 */
#include "logic/npc_spawner.h"

#include <cstdio>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "physics/collision_queries.h"
#include "platform/print.h"
#include "player/character/soldier_ai_interface.h"
#include "player/player_services.h"

namespace {

using Rows = StateTransition;

// Set by the first limiter constructed and cleared by that same limiter's destructor, so a second
// one can tell that the place is taken.
CPopulationLimiter* gPopulationLimiter = nullptr;

// Asked at each counting call. In multiplayer the slot counts are left untouched, so they stay at
// 0 there.
bool LimiterCounts() { return !CurrentWorldUpdateServices().IsMultiplayer(); }

NPCSpawner* Spawner(void* owner) { return NPCSpawner::FromOwner(owner); }

void SpawnerStop(void* owner, const CMessage&, const StateTransition&) { Spawner(owner)->StopTimer(); }
void SpawnerStart(void* owner, const CMessage&, const StateTransition&) { Spawner(owner)->Start(); }
void SpawnerDecide(void* owner, const CMessage&, const StateTransition&) { Spawner(owner)->Decide(); }
void SpawnerSpawn(void* owner, const CMessage&, const StateTransition&) { Spawner(owner)->Spawn(); }
void SpawnerDied(void* owner, const CMessage& message, const StateTransition&) {
  Spawner(owner)->OnDied(message);
}
// The death must be counted first: CheckRespawn compares Alive() with the limit and would
// otherwise still include the dead soldier.
void SpawnerDiedWaiting(void* owner, const CMessage& message, const StateTransition&) {
  Spawner(owner)->OnDied(message);
  Spawner(owner)->CheckRespawn();
}
void SpawnerRespawnDelay(void* owner, const CMessage&, const StateTransition&) {
  Spawner(owner)->StartRespawnDelay();
}
void SpawnerRecycled(void* owner, const CMessage&, const StateTransition&) {
  Spawner(owner)->OnRecycled();
}
// No limit check is needed here, because Decide tests the limit again once the delay has run out.
void SpawnerRecycledWaiting(void* owner, const CMessage&, const StateTransition&) {
  Spawner(owner)->OnRecycled();
  Spawner(owner)->StartRespawnDelay();
}
void SpawnerNonVis(void* owner, const CMessage&, const StateTransition&) {
  Spawner(owner)->StartNonVisTimer();
}
// The restart's work is done before the decision on entering Active: a guard runs first.
bool SpawnerRestart(void* owner, const CMessage&, const StateTransition&) {
  // Returning true lets the transition go ahead; the work sits in the guard so that Decide, run on
  // entering Active, already sees the new quota.
  Spawner(owner)->Restart();
  return true;
}
// A player walking in stops the spawner only when its property asks for it; otherwise the guard
// refuses the row.
bool SpawnerEnterStops(void* owner, const CMessage&, const StateTransition&) {
  return Spawner(owner)->EnterStops();
}

// The rows shared by five of the tables. The last row has no trailing comma, so a use is written
// with one, like an ordinary row.
#define NPC_STOP_KILL_ENTER                                                        \
  {kStopMessage, nullptr, &NPCSpawner::kInactiveState, nullptr, 0},                \
      {kKillMessage, nullptr, &NPCSpawner::kDisabledState, nullptr, 0}, {          \
    kPlayerEnterEvent, SpawnerEnterStops, &NPCSpawner::kInactiveState, nullptr, 0  \
  }

// Start runs on the level start message, which has a row in this table alone, and so does the
// restart message: a spawner elsewhere must be stopped before a restart can reach it. A plain
// trigger resumes with the counts as they stand, while a restart draws a new quota. The row of
// zeros closes the table.
const Rows kNPCSpawnerInactiveRows[] = {
    {kLevelStartMessage, nullptr, &NPCSpawner::kReadyState, SpawnerStart, 0},
    {kSoldierDiedEvent, nullptr, &NPCSpawner::kInactiveState, SpawnerDied, 0},
    {kTriggerMessage, nullptr, &NPCSpawner::kActiveState, nullptr, 0},
    {kKillMessage, nullptr, &NPCSpawner::kDisabledState, nullptr, 0},
    {kSpawnerRestartMessage, SpawnerRestart, &NPCSpawner::kActiveState, nullptr, 0},
    {kSoldierRecycledMessage, nullptr, &NPCSpawner::kInactiveState, SpawnerRecycled, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kNPCSpawnerReadyRows[] = {
    {kTriggerMessage, nullptr, &NPCSpawner::kActiveState, nullptr, 0},
    NPC_STOP_KILL_ENTER,
    {0, nullptr, nullptr, nullptr, 0},
};
// Decide posts exactly one of the five codes below on each path, and each code has its row here. A
// new outcome in Decide needs a new row too.
const Rows kNPCSpawnerActiveRows[] = {
    {kSpawnerCodeDoSpawn, nullptr, &NPCSpawner::kDoSpawnState, nullptr, 0},
    {kSpawnerCodeWaitTimer, nullptr, &NPCSpawner::kWaitingForTimerState, nullptr, 0},
    {kSpawnerCodeWaitNonVis, nullptr, &NPCSpawner::kWaitingForNonVisState, nullptr, 0},
    {kSpawnerCodeWaitKill, nullptr, &NPCSpawner::kWaitingForKillState, nullptr, 0},
    {kSpawnerCodeEmpty, nullptr, &NPCSpawner::kEmptyState, nullptr, 0},
    NPC_STOP_KILL_ENTER,
    {0, nullptr, nullptr, nullptr, 0},
};
// Spawn posts the timer code after a single soldier when an interval is set, and the spawned code
// when its loop has run to the end.
const Rows kNPCSpawnerDoSpawnRows[] = {
    {kSpawnerCodeWaitTimer, nullptr, &NPCSpawner::kWaitingForTimerState, nullptr, 0},
    {kSpawnerCodeSpawned, nullptr, &NPCSpawner::kWaitingForKillState, nullptr, 0},
    NPC_STOP_KILL_ENTER,
    {0, nullptr, nullptr, nullptr, 0},
};
// Whoever sends the spawner here starts the timer beforehand: Decide for the first delay, Spawn
// for the interval, or a row action for the respawn delay. The state itself starts nothing on
// entry.
const Rows kNPCSpawnerWaitingForTimerRows[] = {
    {kSpawnerTimerEvent, nullptr, &NPCSpawner::kActiveState, nullptr, 0},
    {kSoldierDiedEvent, nullptr, &NPCSpawner::kWaitingForTimerState, SpawnerDied, 0},
    {kStopMessage, nullptr, &NPCSpawner::kInactiveState, nullptr, 0},
    {kKillMessage, nullptr, &NPCSpawner::kDisabledState, nullptr, 0},
    {kSoldierRecycledMessage, nullptr, &NPCSpawner::kWaitingForTimerState, SpawnerRecycled, 0},
    {kPlayerEnterEvent, SpawnerEnterStops, &NPCSpawner::kInactiveState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A death keeps the spawner here until CheckRespawn posts the respawn code; that row then starts
// the delay and moves on to the timer state. A recycled soldier goes straight to the delay.
const Rows kNPCSpawnerWaitingForKillRows[] = {
    {kSoldierDiedEvent, nullptr, &NPCSpawner::kWaitingForKillState, SpawnerDiedWaiting, 0},
    {kSpawnerCodeRespawn, nullptr, &NPCSpawner::kWaitingForTimerState, SpawnerRespawnDelay, 0},
    {kStopMessage, nullptr, &NPCSpawner::kInactiveState, nullptr, 0},
    {kKillMessage, nullptr, &NPCSpawner::kDisabledState, nullptr, 0},
    {kSoldierRecycledMessage, nullptr, &NPCSpawner::kWaitingForTimerState, SpawnerRecycledWaiting,
     0},
    {kPlayerEnterEvent, SpawnerEnterStops, &NPCSpawner::kInactiveState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// When the timer ends the spawner returns to Active, where Decide casts the sight ray afresh, so
// it keeps polling until the view is blocked.
const Rows kNPCSpawnerWaitingForNonVisRows[] = {
    {kSpawnerTimerEvent, nullptr, &NPCSpawner::kActiveState, nullptr, 0},
    NPC_STOP_KILL_ENTER,
    {0, nullptr, nullptr, nullptr, 0},
};
// Soldiers may still be alive when the quota runs out, so deaths are counted here as well. To
// spawn again the spawner goes through Inactive and a restart.
const Rows kNPCSpawnerEmptyRows[] = {
    {kSoldierDiedEvent, nullptr, &NPCSpawner::kEmptyState, SpawnerDied, 0},
    NPC_STOP_KILL_ENTER,
    {0, nullptr, nullptr, nullptr, 0},
};

#undef NPC_STOP_KILL_ENTER

// Indexed by the result of NPCSpawner_PickVariant, so the order must match the weights. The prefix
// goes into the mesh property's name and into the spawn request.
constexpr const char* kVariantPrefixes[3] = {"", "NPC2_", "NPC3_"};

// A count reached: with step n the messages go at every multiple, or once at n itself.
bool CountReached(int32_t count, int32_t step, bool repeat) {
  // A step of 0 or less sends nothing (the count is divided by it).
  if (step <= 0 || count <= 0) return false;
  // With step 3 and no repeat, counts 1 and 2 fail the remainder test, 3 passes, and 6 is turned
  // away here; with repeat 6 passes too.
  if (!repeat && count > step) return false;
  return count % step == 0;
}

}  // namespace

// Walks the weights as adjoining ranges. Weights 5, 3 and 2 give variant 0 for r from 0 to 4,
// variant 1 for 5 to 7, and variant 2 from 8 on. Weights -1, 4 and 0 give variant 1 for r from 0
// to 3, since the negative one takes up no range.
int32_t NPCSpawner_PickVariant(int32_t r, const int32_t (&weights)[3]) {
  const int32_t w1 = weights[0] > 0 ? weights[0] : 0;
  const int32_t w2 = weights[1] > 0 ? weights[1] : 0;
  if (r < w1) return 0;
  if (r < w1 + w2) return 1;
  const int32_t w3 = weights[2] > 0 ? weights[2] : 0;
  // A zero sum draws 0: the first variant.
  return w1 + w2 + w3 == 0 ? 0 : 2;
}

// Stopping the timer on entry keeps a delay begun before the stop from running on into a later
// activation.
const StateDef NPCSpawner::kInactiveState = {"Inactive", nullptr, kNPCSpawnerInactiveRows,
                                             SpawnerStop, nullptr, 0};
const StateDef NPCSpawner::kReadyState = {"Ready", nullptr, kNPCSpawnerReadyRows,
                                          nullptr, nullptr, 0};
// Decide runs on each entry, whether from a trigger, a restart or an expired timer, so all its
// conditions are tested anew each time.
const StateDef NPCSpawner::kActiveState = {"Active", nullptr, kNPCSpawnerActiveRows,
                                           SpawnerDecide, nullptr, 0};
const StateDef NPCSpawner::kDoSpawnState = {"DoSpawn", nullptr, kNPCSpawnerDoSpawnRows,
                                            SpawnerSpawn, nullptr, 0};
const StateDef NPCSpawner::kWaitingForTimerState = {
    "WaitingForTimer", nullptr, kNPCSpawnerWaitingForTimerRows, nullptr, nullptr, 0};
const StateDef NPCSpawner::kWaitingForKillState = {
    "WaitingForKill", nullptr, kNPCSpawnerWaitingForKillRows, nullptr, nullptr, 0};
const StateDef NPCSpawner::kWaitingForNonVisState = {
    "WaitingForNonVis", nullptr, kNPCSpawnerWaitingForNonVisRows, SpawnerNonVis, nullptr, 0};
const StateDef NPCSpawner::kEmptyState = {"Empty", nullptr, kNPCSpawnerEmptyRows,
                                          nullptr, nullptr, 0};
// There are no rows, so no message leads out of this state: a killed spawner stays disabled.
const StateDef NPCSpawner::kDisabledState = {"Disabled", nullptr, nullptr, nullptr, nullptr, 0};

NPCSpawner::NPCSpawner(ScriptObject* object) { Attach(object, &kInactiveState); }

// The timer and the spawned soldiers both refer to this node's receiver, so both ties are cut
// before the node goes away.
NPCSpawner::~NPCSpawner() {
  spawnTimer_.Stop();
  SpawnedSoldiers_ForgetReceiver(&GetReceiver());
}

// Replaces what was left of the quota rather than adding to it.
void NPCSpawner::DrawQuota() {
  const FlexPropHandle properties = GetProperties();
  remainingCount_ = RandomRange(FlexProp_GetInt(properties, kNPCSpawnerPropCountLow),
                                FlexProp_GetInt(properties, kNPCSpawnerPropCountHigh));
}

// Fixes the population slot and the quota, then posts the trigger if the spawner starts active.
// Otherwise it stays in Ready until a trigger comes from elsewhere.
void NPCSpawner::Start() {
  const FlexPropHandle properties = GetProperties();
  // Valid slots are 0 to 3. Slot 2 with team 2 becomes 3, which agrees with FindFarSoldier, where
  // slots 0 and 2 belong to team 1 and slots 1 and 3 to team 2. A slot of 7 is reported and
  // replaced by 0.
  uint32_t slot = FlexProp_GetUInt(properties, kNPCSpawnerPropSlot);
  if (slot == 2 && FlexProp_GetInt(properties, kNPCSpawnerPropTeam) == 2) slot = 3;
  if (slot >= static_cast<uint32_t>(kPopulationSlots)) {
    PRINT_print(kPrintChannelGeneral,
                "WARNING: NPCSpawner - '%s' names population slot %u; slot 0 is used\n",
                GetName() != nullptr ? GetName() : "", slot);
    slot = 0;
  }
  populationSlot_ = static_cast<int32_t>(slot);
  DrawQuota();
  if (FlexProp_GetBool(properties, kNPCSpawnerPropStartsActive)) {
    Node_PostCode(GetReceiver(), kTriggerMessage);
  }
}

// With 10 spawned and 7 killed the counts become 3 and 0: Alive() is still 3, and the kill
// messages count from the beginning again.
void NPCSpawner::Restart() {
  // Alive stays as it was and an emptied spawner spawns again; the first delay stays done.
  spawnedCount_ -= killedCount_;
  killedCount_ = 0;
  DrawQuota();
}

bool NPCSpawner::EnterStops() const {
  return FlexProp_GetBool(GetProperties(), kNPCSpawnerPropEnterStops);
}

void NPCSpawner::StartTimerSeconds(float seconds) {
  // The negated comparison below also turns a NaN into one tick, which a plain "less than" test
  // would let through.
  float ticks = Node_SecondsToTicks(seconds);
  // At least one tick: a timer that fired at once would be heard by the state before.
  if (!(ticks >= 1.0f)) ticks = 1.0f;
  spawnTimer_.StartTimer(ticks, kSpawnerTimerEvent, &GetReceiver());
}

// Tests in a fixed order: quota, number alive, first delay, then sight. Each branch posts one code
// and returns, because a second code would meet a state that the first had already changed.
void NPCSpawner::Decide() {
  const FlexPropHandle properties = GetProperties();
  // At the start of a wave the limit is 1, so the next wave waits until no soldier of the last one
  // is alive. In mid-wave the full limit applies.
  int32_t limit = FlexProp_GetInt(properties, kNPCSpawnerPropLimit);
  if (FlexProp_GetBool(properties, kNPCSpawnerPropWaves) && waveCounter_ == 0) limit = 1;
  // Tested before the number alive, so a spawner with nothing left goes to Empty even while its
  // soldiers still stand.
  if (remainingCount_ == 0) {
    Node_PostCode(GetReceiver(), kSpawnerCodeEmpty);
    return;
  }
  if (Alive() >= limit) {
    Node_PostCode(GetReceiver(), kSpawnerCodeWaitKill);
    return;
  }
  const float firstDelay = FlexProp_GetFloat(properties, kNPCSpawnerPropFirstDelay);
  // The flag is what lets the second pass, after the timer, go on to the tests below. Restart does
  // not clear it, so the delay is served once in the spawner's life.
  if (!firstDelayDone_ && firstDelay > 0.0f) {
    StartTimerSeconds(firstDelay);
    firstDelayDone_ = true;
    Node_PostCode(GetReceiver(), kSpawnerCodeWaitTimer);
    return;
  }
  CGameObject* player = SceneRoot::GetPlayerObject(0);
  // Without a player there is nobody to hide the spawn from, so the ray is skipped, as it is in
  // phase 1 or when the property turns the test off.
  if (GetPlayerServices().GetGamePhase() == 1 || player == nullptr ||
      FlexProp_GetBool(properties, kNPCSpawnerPropNoSightTest)) {
    Node_PostCode(GetReceiver(), kSpawnerCodeDoSpawn);
    return;
  }
  RQ::Vector3 eye;
  player->GetPosition(eye);
  RQ::Vector3 spot(0.0f, 0.0f, 0.0f);
  if (const WorldEntry* entry = GetWorldEntry()) entry->GetPosition(&spot);
  // Both ends are raised by the same amount, so the ray runs above the two positions rather than
  // along the ground between them.
  const float from[3] = {eye.x, eye.y, eye.z + kSpawnerSightRaise};
  const float to[3] = {spot.x, spot.y, spot.z + kSpawnerSightRaise};
  // Something in the way means the player cannot see the spot, so the soldier may appear; a clear
  // line makes the spawner wait and look again.
  const bool blocked = PhysicsRayCast(from, to, player, nullptr, nullptr, kSpawnerSightMask);
  Node_PostCode(GetReceiver(), blocked ? kSpawnerCodeDoSpawn : kSpawnerCodeWaitNonVis);
}

// Requests soldiers until the quota or the limit is reached, or a single one per pass when an
// interval is set. It uses the full limit even for waves, since Decide has already made sure that
// a new wave may begin.
void NPCSpawner::Spawn() {
  const FlexPropHandle properties = GetProperties();
  const int32_t limit = FlexProp_GetInt(properties, kNPCSpawnerPropLimit);
  const float shortest = FlexProp_GetFloat(properties, kNPCSpawnerPropIntervalMin);
  const float longest = FlexProp_GetFloat(properties, kNPCSpawnerPropIntervalMax);
  int32_t weights[3];
  int32_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    weights[i] = FlexProp_GetInt(properties, kNPCSpawnerPropWeights[i]);
    // Negative weights are left out here just as in NPCSpawner_PickVariant; the two must agree, or
    // the draw would not fit the ranges.
    if (weights[i] > 0) sum += weights[i];
  }
  while (remainingCount_ > 0 && Alive() < limit) {
    const int32_t variant = NPCSpawner_PickVariant(RandomRange(0, sum), weights);
    const char* prefix = kVariantPrefixes[variant];
    char name[32];
    // The property is looked up by the hash of a name built here. The longest, such as
    // "NPC2_CharacterMesh", takes 19 bytes with its terminator, well within the buffer.
    std::snprintf(name, sizeof name, "%sCharacterMesh", prefix);
    const char* mesh = FlexProp_GetString(properties, Crc32String(name));
    // A variant without a mesh cannot be spawned: the pass ends here, in DoSpawn.
    if (mesh == nullptr || mesh[0] == '\0') return;
    const SoldierSpawnerRef ref{nullptr, GetWorldEntry(), populationSlot_, &GetReceiver()};
    Spawner_RequestSoldier(ref, FileBaseNameHash(mesh), prefix);
    ++requested_;
    // These two move together, so a request shifts one soldier from the quota to the living. They
    // change before SendCountMessages, which therefore counts the new soldier.
    ++spawnedCount_;
    --remainingCount_;
    SendCountMessages(true);
    if (longest > 0.0f) {
      // Counts down the soldiers still due in this wave. With a limit of 3 it goes to 2, 1 and 0
      // over three passes, and at 0 Decide waits for the wave to die. Without an interval it stays
      // at 0 and the loop fills the wave in one pass: a quota of 7 then comes as 3, 3 and 1.
      if (waveCounter_ == 0) waveCounter_ = limit;
      --waveCounter_;
      StartTimerSeconds(RandomRangeFloat(shortest, longest));
      Node_PostCode(GetReceiver(), kSpawnerCodeWaitTimer);
      return;
    }
  }
  Node_PostCode(GetReceiver(), kSpawnerCodeSpawned);
}

// Serves both spawns and kills: the flag picks the count and the matching set of properties. The
// count must already include the event being reported.
void NPCSpawner::SendCountMessages(bool spawns) {
  const FlexPropHandle properties = GetProperties();
  const bool enabled =
      FlexProp_GetBool(properties, spawns ? kNPCSpawnerPropSpawnSends : kNPCSpawnerPropKillSends);
  if (!enabled) return;
  const bool repeat = FlexProp_GetBool(
      properties, spawns ? kNPCSpawnerPropSpawnRepeat : kNPCSpawnerPropKillRepeat);
  const int32_t step =
      FlexProp_GetInt(properties, spawns ? kNPCSpawnerPropSpawnStep : kNPCSpawnerPropKillStep);
  if (!CountReached(spawns ? spawnedCount_ : killedCount_, step, repeat)) return;
  Node_SendListToTargets(GetScriptObject(),
                         spawns ? kNPCSpawnerPropSpawnMessages : kNPCSpawnerPropKillMessages,
                         spawns ? kNPCSpawnerPropSpawnTargets : kNPCSpawnerPropKillTargets);
}

void NPCSpawner::OnDied(const CMessage& message) {
  // The cast gives null for a message of another type, which is then handled like a death with no
  // source.
  const auto* died = dynamic_cast<const CSoldierDiedEvent*>(&message);
  if (died == nullptr || died->damage.kind == kDamageKind8) {
    // A death with no source: the spawner stops and owes the soldier again.
    Node_PostCode(GetReceiver(), kStopMessage);
    // Alive() drops by one as with a normal kill, but killedCount_ stays, so no kill message is
    // sent. For example 4 spawned, 1 killed and 2 remaining become 3, 1 and 3.
    --spawnedCount_;
    ++remainingCount_;
    return;
  }
  ++killedCount_;
  SendCountMessages(false);
}

// With waves the next delay begins once none are alive; otherwise as soon as there is room below
// the limit. The quota is not looked at here: if it is used up, Decide goes to Empty after the
// delay.
void NPCSpawner::CheckRespawn() {
  const FlexPropHandle properties = GetProperties();
  const int32_t limit = FlexProp_GetBool(properties, kNPCSpawnerPropWaves)
                            ? 1
                            : FlexProp_GetInt(properties, kNPCSpawnerPropLimit);
  if (Alive() < limit) Node_PostCode(GetReceiver(), kSpawnerCodeRespawn);
}

void NPCSpawner::StartRespawnDelay() {
  StartTimerSeconds(FlexProp_GetFloat(GetProperties(), kNPCSpawnerPropRespawnDelay));
}

// A recycled soldier returns to the quota and was not killed, so killedCount_ and the kill
// messages are left alone.
void NPCSpawner::OnRecycled() {
  ++remainingCount_;
  --spawnedCount_;
}

// The constant is already in ticks, so it bypasses StartTimerSeconds and its conversion.
void NPCSpawner::StartNonVisTimer() {
  spawnTimer_.StartTimer(kSpawnerNonVisTicks, kSpawnerTimerEvent, &GetReceiver());
}

// ---- the population limiter ----

namespace {
// The limiter reacts to no messages; its work is done through direct calls.
const Rows kLimiterReadyRows[] = {{0, nullptr, nullptr, nullptr, 0}};
}  // namespace

const StateDef CPopulationLimiter::kReadyState = {"Ready", nullptr, kLimiterReadyRows,
                                                  nullptr, nullptr, 0};

CPopulationLimiter* GetPopulationLimiter() { return gPopulationLimiter; }

CPopulationLimiter::CPopulationLimiter(ScriptObject* object) {
  Attach(object, &kReadyState);
  const FlexPropHandle properties = GetProperties();
  for (int32_t i = 0; i < kPopulationSlots; ++i) {
    slots_[i].limit = FlexProp_GetInt(properties, kLimiterPropLimit[i]);
    slots_[i].capEnabled = FlexProp_GetBool(properties, kLimiterPropCapOn[i]);
    slots_[i].cap = FlexProp_GetInt(properties, kLimiterPropCap[i]);
    // The limit for the whole level is the sum of the slot limits: 4, 6, 2 and 3 give 15.
    totalLimit_ += slots_[i].limit;
  }
  const float distance = FlexProp_GetFloat(properties, kLimiterPropRecycleDistance);
  // Kept squared so that FindFarSoldier can compare it with a dot product and needs no square
  // root: 50 metres are stored as 2500.
  recycleDistanceSquared_ = distance * distance;
  maxSpawnsPerFrame_ = 1;
  if (gPopulationLimiter != nullptr) {
    PRINT_print(kPrintChannelGeneral,
                "WARNING: CPopulationLimiter - '%s' ignored: the level has a limiter\n",
                GetName() != nullptr ? GetName() : "");
    return;
  }
  gPopulationLimiter = this;
  SoldierSpawner_InstallLimiter(this);
}

CPopulationLimiter::~CPopulationLimiter() {
  // A limiter that was ignored at construction must leave the installed one in place when it is
  // destroyed.
  if (gPopulationLimiter != this) return;
  gPopulationLimiter = nullptr;
  // The spawn code's limiter is cleared only if it is still this one, so another installed in the
  // meantime is kept.
  if (SoldierSpawner_Limiter() == this) SoldierSpawner_InstallLimiter(nullptr);
}

// Gives null for a slot outside 0 to 3, and the counting methods then do nothing.
PopulationSlot* CPopulationLimiter::SlotAt(int32_t slot) {
  return slot >= 0 && slot < kPopulationSlots ? &slots_[slot] : nullptr;
}

void CPopulationLimiter::OnSoldierSpawned(int32_t slot) {
  if (!LimiterCounts()) return;
  PopulationSlot* s = SlotAt(slot);
  if (s == nullptr) return;
  ++s->alive;
  ++s->spawnedTotal;
  ++spawnsThisFrame_;
}

// Takes back a counted spawn entirely, including its share of the total, unlike a removal.
void CPopulationLimiter::UncountSpawn(int32_t slot) {
  if (!LimiterCounts()) return;
  PopulationSlot* s = SlotAt(slot);
  if (s == nullptr) return;
  --s->alive;
  --s->spawnedTotal;
  // The spawn may have been counted in an earlier frame, after which BeginFrame set this to 0; the
  // test keeps it from going negative.
  if (spawnsThisFrame_ > 0) --spawnsThisFrame_;
}

// The total is not lowered, so a slot's cap covers all its spawns and not just those now present.
void CPopulationLimiter::OnSoldierRemoved(int32_t slot, CGameObject* soldier) {
  if (!LimiterCounts()) return;
  PopulationSlot* s = SlotAt(slot);
  if (s == nullptr) return;
  const CSoldierAIInterface* ai = soldier != nullptr ? soldier->GetAI() : nullptr;
  // Balances the increment made in SoldierDied, which therefore has to be called before a dead
  // soldier is removed. After three spawns and one death the slot has alive 3 and one body; once
  // the body is removed it has 2 and none.
  if (ai != nullptr && ai->IsDead()) --s->deadAwaitingRemoval;
  --s->alive;
}

// The alive count stays as it is: a body still takes up its place until it is removed.
void CPopulationLimiter::SoldierDied(int32_t slot) {
  if (!LimiterCounts()) return;
  if (PopulationSlot* s = SlotAt(slot)) ++s->deadAwaitingRemoval;
}

// Includes bodies not yet removed, as each slot's count does.
int32_t CPopulationLimiter::GetAliveCount() const {
  int32_t sum = 0;
  for (const PopulationSlot& s : slots_) sum += s.alive;
  return sum;
}

// Callers should ask this before TotalLimitReached, which does not look at the switch: with a cap
// of 0 and nothing spawned, 0 >= 0 already reports the limit as reached.
bool CPopulationLimiter::HasTotalLimit(int32_t slot) const {
  return slot >= 0 && slot < kPopulationSlots && slots_[slot].capEnabled;
}
bool CPopulationLimiter::TotalLimitReached(int32_t slot) const {
  return slot >= 0 && slot < kPopulationSlots && slots_[slot].spawnedTotal >= slots_[slot].cap;
}
int32_t CPopulationLimiter::AliveCount(int32_t slot) const {
  return slot >= 0 && slot < kPopulationSlots ? slots_[slot].alive : 0;
}
int32_t CPopulationLimiter::AliveLimit(int32_t slot) const {
  return slot >= 0 && slot < kPopulationSlots ? slots_[slot].limit : 0;
}

// Returns the first soldier in list order beyond the recycle distance, which need not be the
// farthest, or null if there is none.
CGameObject* CPopulationLimiter::FindFarSoldier(int32_t slot) {
  const PopulationSlot* s = SlotAt(slot);
  // No living soldier goes while a body of the slot still lies in the world.
  if (s == nullptr || s->deadAwaitingRemoval > 0) return nullptr;
  const SoldierSpawnerHooks& hooks = SoldierSpawner_Hooks();
  CGameObject* player = SceneRoot::GetPlayerObject(0);
  if (hooks.soldierListAt == nullptr || player == nullptr) return nullptr;
  RQ::Vector3 from;
  player->GetPosition(from);
  // The list is kept by team and not by slot, so soldiers of the team's other slot turn up as well
  // and are skipped below.
  const int32_t team = slot == 0 || slot == 2 ? 1 : 2;
  for (int32_t i = 0;; ++i) {
    CGameObject* soldier = hooks.soldierListAt(team, i);
    // A null entry marks the end of the list and is the loop's way out when no soldier qualifies.
    if (soldier == nullptr) return nullptr;
    const SpawnedSoldierRecord* record = SpawnedSoldiers_FindBySoldier(soldier);
    // Soldiers without a spawn record are passed over, since their slot is unknown.
    if (record == nullptr || record->slot != slot) continue;
    // The soldier's world position (its feet), not the middle of its proxy.
    const RQ::Vector3 d = soldier->WorldMatrix().Row(3) - from;
    // With 2500 stored, a soldier 40 metres away gives 1600 and stays; one 60 metres away gives
    // 3600 and is returned. Height counts in the distance too.
    if (RQ::Dot(d, d) > recycleDistanceSquared_) return soldier;
  }
}

// ---- the reset zone ----

namespace {

void ResetZoneFire(void* owner, const CMessage& message, const StateTransition&) {
  SpawnerResetZone::FromOwner(owner)->Fire(message);
}

// Firing leads back to Ready, so the zone works again each time a player enters, until it is
// stopped.
const Rows kResetZoneReadyRows[] = {
    {kPlayerEnterEvent, nullptr, &SpawnerResetZone::kReadyState, ResetZoneFire, 0},
    {kStopMessage, nullptr, &SpawnerResetZone::kInactiveState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// There is no row for the player here, so a stopped zone ignores entries until a trigger or a
// level start arms it again.
const Rows kResetZoneInactiveRows[] = {
    {kLevelStartMessage, nullptr, &SpawnerResetZone::kReadyState, nullptr, 0},
    {kTriggerMessage, nullptr, &SpawnerResetZone::kReadyState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const StateDef SpawnerResetZone::kReadyState = {"Ready", nullptr, kResetZoneReadyRows,
                                                nullptr, nullptr, 0};
const StateDef SpawnerResetZone::kInactiveState = {"Inactive", nullptr, kResetZoneInactiveRows,
                                                   nullptr, nullptr, 0};

// The zone is armed from construction and does not wait for the level start, unlike a spawner.
SpawnerResetZone::SpawnerResetZone(ScriptObject* object) {
  Attach(object, &kReadyState);
  restartSpawners_ = FlexProp_GetBool(GetProperties(), kResetZonePropRestart);
}

SpawnerResetZone::~SpawnerResetZone() = default;

// The property picks what the first group hears: a restart draws a new quota, a trigger goes on
// with the old one. The second group is then told to stop, which also ends a spawner's running
// timer. Both sends pass on the data of the event that set the zone off.
void SpawnerResetZone::Fire(const CMessage& message) {
  const uintptr_t data = Node_EventData(message);
  Message_SendToGroup(restartSpawners_ ? kSpawnerRestartMessage : kTriggerMessage,
                      GetScriptObject(), data, 0, kResetZonePropStart);
  Message_SendToGroup(kStopMessage, GetScriptObject(), data, 0, kResetZonePropStop);
}
