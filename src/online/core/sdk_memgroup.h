#pragma once

#include <cstdint>

// The stack of memory groups that charges a module's allocations to its owner. The bottom
// entry is 'dflt' and is never popped. Main thread only.

constexpr int kSdkMemGroupDepth = 16;

// Ignored when 15 groups are already pushed above the default.
void SdkMemGroupPush(uint32_t group);
// Ignored at the default.
void SdkMemGroupPop();
uint32_t SdkMemGroupCurrent();
