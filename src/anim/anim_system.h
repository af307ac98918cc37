#pragma once

// The animation system: the registry of bank entries by {set, entry} and of the transition
// clips between tags, with the module's start-up, shutdown and session services.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "anim/playback_task.h"

namespace Kesta {
namespace Character {
class Operation;
}
}  // namespace Kesta

struct TransitionClip {
  uint32_t entryHash = 0;
  uint32_t setHash = 0;
};

class AnimSystem {
 public:
  // Adds the set when it is new, then stores the entry (a second registration replaces it).
  void RegisterAnimation(uint32_t setHash, uint32_t entryHash, const Kesta::Character::Operation* entry);
  // The clip for {fromTag, toTag}; the first registration of a pair stays. The map is made on
  // first use, so that a bank registered before the level start is not lost.
  void RegisterTransition(uint32_t toTag, uint32_t fromTag, uint32_t setHash, uint32_t entryHash);
  bool HasAnimation(uint32_t setHash, uint32_t entryHash) const;
  const Kesta::Character::Operation* FindEntry(uint32_t setHash, uint32_t entryHash) const;
  bool FindTransition(uint32_t fromTag, uint32_t toTag, TransitionClip* out) const;
  // The registered entry made into a new task in the context on top; empty when none.
  PlaybackTask::TaskRef FindAnimation(uint32_t setHash, uint32_t entryHash) const;
  // Level start: an empty transition map; level end: none.
  void InitTransitions();
  void ShutdownTransitions();
  // Level end: every set's entries go.
  void ClearAnimations();
  std::size_t SetCount() const { return sets_.size(); }
  std::size_t TransitionCount() const { return transitions_ ? transitions_->size() : 0; }

 private:
  std::map<uint32_t, std::map<uint32_t, const Kesta::Character::Operation*>> sets_;
  std::unique_ptr<std::map<std::pair<uint32_t, uint32_t>, TransitionClip>> transitions_;
};

// Creates the animation system (and registers the image classes and the loading hooks);
// shutdown frees it. Null before the start-up and after the shutdown.
void AnimSystem_Init();
void AnimSystem_Shutdown();
AnimSystem* AnimSystem_Get();
// Clears the per-session word of the animation code.
void AnimSession_Reset();
// A new session's store: the transition map of the level.
void AnimStore_Create();
