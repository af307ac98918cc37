/*
 * Maps hash pairs to bank operations and tag pairs to transition clips, and owns the one
 * AnimSystem instance. Bank registration fills the maps and playback code looks entries up again.
 * The operations are not owned here, so their banks must outlive any use of what FindEntry
 * returns.
 */
#include "anim/anim_system.h"

#include "anim/anim_loading_hooks.h"
#include "anim/character_object.h"

namespace {

std::unique_ptr<AnimSystem> g_animSystem;
uint32_t g_animSessionWord = 0;

}  // namespace

void AnimSystem::RegisterAnimation(uint32_t setHash, uint32_t entryHash, const Kesta::Character::Operation* entry) {
  sets_[setHash][entryHash] = entry;
}

// The parameters come as to, from, but the key is built as {from, to}, the order FindTransition
// uses.
void AnimSystem::RegisterTransition(uint32_t toTag, uint32_t fromTag, uint32_t setHash, uint32_t entryHash) {
  if (!transitions_) transitions_ = std::make_unique<std::map<std::pair<uint32_t, uint32_t>, TransitionClip>>();
  transitions_->emplace(std::make_pair(fromTag, toTag), TransitionClip{entryHash, setHash});
}

bool AnimSystem::HasAnimation(uint32_t setHash, uint32_t entryHash) const {
  const auto set = sets_.find(setHash);
  return set != sets_.end() && set->second.count(entryHash) != 0;
}

// Searches with find, as operator[] would add an empty set for each unknown hash.
const Kesta::Character::Operation* AnimSystem::FindEntry(uint32_t setHash, uint32_t entryHash) const {
  const auto set = sets_.find(setHash);
  if (set == sets_.end()) return nullptr;
  const auto entry = set->second.find(entryHash);
  return entry == set->second.end() ? nullptr : entry->second;
}

// Leaves out untouched when it answers false.
bool AnimSystem::FindTransition(uint32_t fromTag, uint32_t toTag, TransitionClip* out) const {
  if (!transitions_) return false;
  const auto found = transitions_->find(std::make_pair(fromTag, toTag));
  if (found == transitions_->end()) return false;
  *out = found->second;
  return true;
}

void AnimSystem::InitTransitions() {
  transitions_ = std::make_unique<std::map<std::pair<uint32_t, uint32_t>, TransitionClip>>();
}

void AnimSystem::ShutdownTransitions() { transitions_.reset(); }

void AnimSystem::ClearAnimations() { sets_.clear(); }

// A second call keeps the existing system. The hooks go in last, so a bank streamed through them
// finds a system to register its entries with.
void AnimSystem_Init() {
  Kesta::Character::RegisterCharacterTypes();
  if (!g_animSystem) g_animSystem = std::make_unique<AnimSystem>();
  AnimLoadingHooks_Install();
}

// The hooks go first, so no streamed bank arrives while the system is being freed.
void AnimSystem_Shutdown() {
  AnimLoadingHooks_Remove();
  g_animSystem.reset();
}

AnimSystem* AnimSystem_Get() { return g_animSystem.get(); }

void AnimSession_Reset() { g_animSessionWord = 0; }

void AnimStore_Create() {
  if (g_animSystem) g_animSystem->InitTransitions();
}
