// Fuzz target for the property database: the input is a database block. Binding either refuses
// it or every reader on every instance stays inside it: each property its class chain
// declares, by hash, with strings ending inside the block and lists inside it too, the world
// entry readers and the trigger volume, and the transform written back and read again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "object/data/property_database.h"
#include "object/data/world_entry.h"

namespace {

// Aborting turns a broken promise into a crash, which is what the fuzzer records as a finding.
void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "property database check failed: %s\n", what);
    abort();
  }
}

// The end is exclusive: in a 16-byte block, 4 bytes at offset 12 pass because 12 + 4 equals 16,
// while at offset 13 they fail.
bool Inside(const std::vector<uint8_t>& block, const void* p, std::size_t size) {
  const auto* at = static_cast<const uint8_t*>(p);
  return at >= block.data() && at + size <= block.data() + block.size();
}

void ReadEverything(const std::vector<uint8_t>& block, FlexPropHandle instance) {
  const WorldEntry entry{0, nullptr, instance};
  // Walks from the instance's own class up through its parents, yet looks each hash up on the
  // instance itself, so inherited properties must resolve too.
  for (const FlexPropClass* c = instance->cls; c != nullptr; c = c->parent) {
    for (uint32_t e = 0; e < c->entryCount; ++e) {
      const uint32_t hash = c->entries[e].nameHash;
      Check(FlexProp_Find(instance, hash) != nullptr, "a declared property is found");
      uint8_t* value = FlexProp_GetValuePtr(instance, hash);
      Check(Inside(block, value, 4), "value inside the block");
      (void)FlexProp_GetInt(instance, hash);
      (void)FlexProp_GetFloat(instance, hash);
      if (const char* text = FlexProp_GetString(instance, hash)) {
        // The extra byte counts the terminator. An empty string may lie outside the block.
        Check(Inside(block, text, std::strlen(text) + 1) || text[0] == '\0', "string inside");
      }
      if (const FlexPropList* list = FlexProp_GetList(instance, hash)) {
        Check(list->count >= 0, "list count");
        // Summing reads every id, so a count larger than the stored list shows up as a bad read
        // under a memory checker.
        uint32_t sum = 0;
        for (int32_t i = 0; i < list->count; ++i) sum += list->ids[i];
        (void)sum;
      }
      (void)entry.GetIdProperty(hash);
      (void)entry.GetStringHash(hash);
    }
  }
  (void)entry.GetTypeName();
  (void)entry.GetTriggerClassName();
  (void)entry.GetId();
  (void)entry.GetChildType();
  (void)entry.GetSpawnMessage();
  (void)entry.IsPlayer();
  (void)FlexProp_IsOfClass(instance, "BasicTrigger");
  (void)entry.ContainsPoint(RQ::Vector3(1.0f, 2.0f, 3.0f));
  RQ::Matrix4 m;
  entry.GetTransform(&m);
  entry.SetTransform(m);
  RQ::Vector3 angles;
  entry.GetEulerAngles(&angles);
  if (instance->cls != nullptr) (void)GetParentClassName(instance->cls->name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The values are checked to lie in this very copy, so it has to outlive the loaded database.
  std::vector<uint8_t> block(data, data + size);
  FlexPropDatabase& database = FlexProp_Database();
  std::string error;
  if (!database.Load(block.data(), block.size(), nullptr, 0, &error)) {
    Check(!error.empty() && !database.IsLoaded(), "a refusal names its reason");
    return 0;
  }
  for (int32_t i = 0; i < FlexProp_GetInstanceCount(); ++i) {
    FlexPropHandle instance = FlexProp_GetInstance(i);
    ReadEverything(block, instance);
    FlexPropHandle byName = nullptr;
    // Only success is asked for, not the same handle, so instances sharing a name don't fail here.
    Check(FindInstanceByName(&byName, instance->name), "every instance is found by name");
  }
  FlexProp_ResetIterator();
  FlexPropHandle instance = nullptr;
  int32_t delivered = 0;
  // A false return may still hand over an instance, so the loop stops only when the handle is null
  // as well.
  while (FlexProp_NextInstance(&instance) || instance != nullptr) {
    ++delivered;
    // Bounds the loop: with 3 instances, a fourth delivery aborts instead of spinning forever.
    Check(delivered <= FlexProp_GetInstanceCount(), "iteration ends");
  }
  Check(delivered == FlexProp_GetInstanceCount(), "iteration delivers every instance");
  // Unloads while the block is still alive, and leaves the shared database empty for the next
  // input.
  database.Unload();
  return 0;
}
