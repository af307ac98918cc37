#include "anim/anim_loading_hooks.h"

#include <cstdint>

#include "anim/anim_data.h"
#include "anim/anim_registry.h"
#include "engine/resource_table.h"
#include "loading/resourcemanager/FileTypeAnimationGraph.h"

namespace {

bool g_streamedBankRefused = false;

// The bank comes back with a reference for the caller, which keeps none: the handle goes at
// once, the bank array keeps its own.
void RegisterStreamedBank(uint8_t* image, uint32_t size, const char* name) {
  if (!Kesta::Character::RegisterAnimationBank(image, size, name)) g_streamedBankRefused = true;
}

}  // namespace

void AnimLoadingHooks_Install() {
  FileTypeAnimationGraph::SetBankHandler(RegisterStreamedBank);
  ResourceTable::SetInsertCallback(ResourceTable::kAnimationDataType, AnimData::ResetLookupCache);
}

void AnimLoadingHooks_Remove() {
  if (FileTypeAnimationGraph::GetBankHandler() == RegisterStreamedBank) {
    FileTypeAnimationGraph::SetBankHandler(nullptr);
  }
  if (ResourceTable::GetInsertCallback(ResourceTable::kAnimationDataType) ==
      AnimData::ResetLookupCache) {
    ResourceTable::SetInsertCallback(ResourceTable::kAnimationDataType, nullptr);
  }
}

bool AnimLoadingHooks_TakeBankRefusal() {
  const bool refused = g_streamedBankRefused;
  g_streamedBankRefused = false;
  return refused;
}
