/*
 * Keeps the groups in a fixed array and moves one index up and down it; the entry at that index is
 * the current group.
 */
#include "online/core/sdk_memgroup.h"

#include "online/core/four_cc.h"

namespace {

struct SdkMemGroupStack {
  uint32_t groups[kSdkMemGroupDepth] = {FourCC("dflt")};
  int depth = 0;
};

SdkMemGroupStack gStack;

}  // namespace

void SdkMemGroupPush(uint32_t group) {
  if (gStack.depth >= kSdkMemGroupDepth - 1) return;
  gStack.groups[++gStack.depth] = group;
}

void SdkMemGroupPop() {
  if (gStack.depth > 0) --gStack.depth;
}

uint32_t SdkMemGroupCurrent() { return gStack.groups[gStack.depth]; }
