/*
 * Lets callers plug in an archetype look-up and an attention observer through plain function
 * pointers, and works with neither set. A soldier without a record can share one default, and a
 * flag keeps the warning to one message until it is rearmed.
 */
#include "ai/soldier_ai_parts.h"

#include "object/entity/ai_tracked_objects.h"
#include "object/scene/game_object.h"
#include "platform/print.h"

namespace {

bool gArchetypeWarned = false;
AIAttentionObserver gAttentionObserver = nullptr;
ArchetypeLookup gArchetypeLookup = nullptr;

}  // namespace

const AIArchetype* Archetype_Find(uint32_t key, uint32_t variant) {
  return gArchetypeLookup != nullptr ? gArchetypeLookup(key, variant) : nullptr;
}

void Archetype_InstallLookup(ArchetypeLookup lookup) { gArchetypeLookup = lookup; }

const AIArchetype& Archetype_Default() {
  static const AIArchetype kDefault;
  return kDefault;
}

void Archetype_WarnMissing(uint32_t key) {
  if (gArchetypeWarned) return;
  gArchetypeWarned = true;
  PRINT_print(kPrintChannelGeneral,
              "WARNING: ArchetypeType - no record 0x%08x for a soldier: the default (health "
              "100) stands for it and for every other soldier without one this level\n",
              key);
}

void Archetype_RearmWarning() { gArchetypeWarned = false; }

// The observer is called before the null check, so it may receive a null object. The inner call
// passes the tracked part and so picks another overload, not this one.
void AIAttention_Add(CGameObject* object, float amount) {
  if (gAttentionObserver != nullptr) gAttentionObserver(object, amount);
  if (object != nullptr) AIAttention_Add(object->GetAITrackable(), amount);
}

void AIAttention_SetObserver(AIAttentionObserver observer) { gAttentionObserver = observer; }

