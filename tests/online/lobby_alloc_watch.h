#pragma once

// Counts the online library's module allocations per tag for one test, and can refuse the
// allocations of one tag, so that the paths without memory run.

#include <cstdlib>
#include <map>

#include "online/core/online_hooks.h"

namespace online_test {

class AllocationWatch {
 public:
  AllocationWatch() {
    saved_ = GetOnlineHookTable();
    current_ = this;
    OnlineHookTable watching = saved_;
    watching.tagOverrideAlloc = &Alloc;
    watching.tagOverrideFree = &Free;
    InstallOnlineHookTable(&watching);
  }
  ~AllocationWatch() {
    InstallOnlineHookTable(&saved_);
    current_ = nullptr;
  }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  int Count(uint32_t tag) const {
    auto found = counts_.find(tag);
    return found == counts_.end() ? 0 : found->second;
  }
  // The memory group of the tag's latest allocation (0 when there was none).
  uint32_t GroupOf(uint32_t tag) const {
    auto found = groups_.find(tag);
    return found == groups_.end() ? 0 : found->second;
  }
  // Blocks of the tag allocated and not freed yet.
  int Live(uint32_t tag) const {
    int live = 0;
    for (const auto& block : live_) live += block.second == tag ? 1 : 0;
    return live;
  }
  void Reset() {
    counts_.clear();
    groups_.clear();
  }
  // Allocations of the tag fail from the `after`-th one on (0: all).
  void Refuse(uint32_t tag, int after = 0) {
    refusedTag_ = tag;
    refuseAfter_ = after;
  }
  void AllowAll() { refusedTag_ = 0; }

 private:
  static void* Alloc(size_t size, uint32_t tag, uint32_t group) {
    AllocationWatch* self = current_;
    const int seen = self->counts_[tag]++;
    self->groups_[tag] = group;
    if (self->refusedTag_ != 0 && tag == self->refusedTag_ && seen >= self->refuseAfter_) return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr) self->live_[block] = tag;
    return block;
  }
  static bool Free(void* block) {
    if (current_ != nullptr) current_->live_.erase(block);
    std::free(block);
    return true;
  }

  static inline AllocationWatch* current_ = nullptr;
  OnlineHookTable saved_{};
  std::map<uint32_t, int> counts_;
  std::map<uint32_t, uint32_t> groups_;
  std::map<void*, uint32_t> live_;
  uint32_t refusedTag_ = 0;
  int refuseAfter_ = 0;
};

}  // namespace online_test
