#pragma once

// Counts the online library's module allocations per tag for one test, and can refuse the
// allocations of one tag, so that the paths without memory run.

#include <cstdlib>
#include <map>

#include "online/online_hooks.h"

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
  void Reset() { counts_.clear(); }
  // Allocations of the tag fail from the `after`-th one on (0: all).
  void Refuse(uint32_t tag, int after = 0) {
    refusedTag_ = tag;
    refuseAfter_ = after;
  }
  void AllowAll() { refusedTag_ = 0; }

 private:
  static void* Alloc(size_t size, uint32_t tag, uint32_t /*group*/) {
    AllocationWatch* self = current_;
    const int seen = self->counts_[tag]++;
    if (self->refusedTag_ != 0 && tag == self->refusedTag_ && seen >= self->refuseAfter_) return nullptr;
    return std::malloc(size);
  }
  static bool Free(void* block) {
    std::free(block);
    return true;
  }

  static inline AllocationWatch* current_ = nullptr;
  OnlineHookTable saved_{};
  std::map<uint32_t, int> counts_;
  uint32_t refusedTag_ = 0;
  int refuseAfter_ = 0;
};

}  // namespace online_test
