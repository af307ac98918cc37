// Fuzz target for animation banks: the input is a bank image, registered as a streamed bank
// would be; when it registers, every channel of its shared table is evaluated across its keys
// and past both ends. The same bytes are then offered as a level's table of animations. Either
// is refused whole or evaluates without reading outside the input.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/character_data.h"
#include "anim/level_anim.h"
#include "platform/print.h"

namespace {

namespace kc = Kesta::Character;

void EvaluateTable(const kc::AnimationBank* table) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < table->Count(); ++i) {
    const auto* data = dynamic_cast<const kc::AnimationData*>(table->ObjectAt(i));
    if (data == nullptr) continue;
    const kc::KeyList& keys = *data->Keys();
    const float last = keys.Time(keys.Count() - 1);
    for (float time : {-1.0f, 0.0f, last * 0.37f, last, last + 1.0f}) {
      const kc::KeyPosition position = kc::Locate(keys, time);
      if (position.index1 >= keys.Count() || position.fraction < 0.0f || position.fraction > 1.0f) abort();
      for (uint32_t j = 0; j < data->JointCount(); ++j) {
        float out[4];
        if (const kc::Channel* rotation = data->Rotation(j)) rotation->Evaluate(position, out);
        if (const kc::Channel* translation = data->Translation(j)) translation->Evaluate(position, out);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PRINT_setchannel(kPrintChannelAlert, false);
  AnimSystem_Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The image lives exactly as long as the bank that views it.
  std::vector<uint8_t> image(data, data + size);
  AnimStore_Create();
  {
    kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "fuzz.bnk");
    if (bank) {
      EvaluateTable(bank->SharedTable());
      for (uint32_t i = 0; i < bank->EntryCount(); ++i) (void)bank->GetEntryName(i);
    } else if (kc::RegisteredBankCount() != 0) {
      abort();  // a refused bank leaves nothing registered
    }
  }
  if (AnimRelocation_Apply(image.data(), static_cast<uint32_t>(image.size()))) {
    EvaluateTable(kc::GetLevelAnimationTable());
  }
  AnimPlayback_LevelEnd();
  AnimData_LevelEnd();
  AnimBanks_LevelEnd();
  return 0;
}
