/*
 * Compares a count the caller keeps with a fixed capacity: at capacity 4, 3 passes and 4 is
 * refused.
 */
#include "object/base/capacity_guard.h"

#include "platform/print.h"

bool CapacityGuard::Admit(int32_t used) {
  if (used < capacity_) return true;
  Refuse();
  return false;
}

void CapacityGuard::Refuse() {
  ++refusals_;
  if (alerted_) return;
  alerted_ = true;
  PRINT_alert("%s is full (capacity %d): request refused\n", name_, capacity_);
}
