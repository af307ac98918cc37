/*
 * Reads number and boolean modifiers into one table keyed by name hash, and applies a found record
 * to a short, an integer or a float. OnEntryBegin stores the entry's type key in the record, and
 * OnField uses it to decide how to read the value word. Register creates the shared handler;
 * Unregister detaches it but keeps its records, and Destroy deletes it.
 */
#include "object/data/mod_type_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/name_hash.h"
#include "loading/resourcemanager/record_table.h"

namespace {

constexpr uint32_t kModTableModeBytes = 64;

// Truncation toward zero that stays defined: out-of-range values saturate, NaN gives 0.
int32_t ModTableTruncate(double value) {
  // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  // Both limits are exact in a double, so the range tests are precise: 3e9 gives 2147483647, while
  // -2.7 passes them and becomes -2.
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(std::trunc(value));
}

// Adding as unsigned makes overflow wrap, 2147483647 + 1 giving -2147483648, where a signed
// addition would be undefined.
int32_t ModTableWrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The name hash of a text field, read no further than the field.
uint32_t ModTableTextHash(const RQ::FieldRecord* field) {
  char text[kModTableModeBytes] = {};
  const uint8_t* data = RQ::Field::GetData(field);
  // At most 63 bytes are copied into the zeroed buffer, so a terminator always remains for the
  // hash. Longer text is hashed by its first 63 bytes.
  const uint32_t size = std::min(RQ::Field::GetSize(field), kModTableModeBytes - 1);
  if (data != nullptr) std::memcpy(text, data, size);
  return Crc32String(text);
}

class CModTypeTable final : public RQ::CResourceTypeHandler {
 public:
  // Each summary adds its room: both types share the table.
  bool OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
    return records_.AddRoom(count);
  }
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override {
    ModRecord* record = records_.Begin(entryKey);
    if (record == nullptr) return false;
    record->type = typeKey != nullptr ? *typeKey : 0u;
    return true;
  }
  void OnField(const uint32_t*, uint32_t entryKey,
               const RQ::FieldRecord* const* fieldRef) override {
    const RQ::FieldRecord* field = fieldRef != nullptr ? *fieldRef : nullptr;
    ModRecord* open = records_.Open(entryKey);
    if (open == nullptr || field == nullptr) return;
    switch (RQ::Field::GetKey(field)) {
      case kModFieldValue:
        if (open->type == kModTypeNumber) {
          // The word is kept as raw bits, which Value() later reads as a float; it is not
          // converted here.
          open->valueWord = RQ::Field::GetUInt(field, 0);
        } else if (open->type == kModTypeBoolean) {
          open->valueWord = RQ::Field::GetUInt(field, 0) != 0 ? 1u : 0u;
          open->mode = kModReplace;
        }
        return;
      case kModFieldMode:
        // The mode is stored as text and matched by hash. Unknown text leaves the record's mode
        // unchanged.
        switch (ModTableTextHash(field)) {
          case kModModeAdd: open->mode = kModAdd; return;
          case kModModeReplace: open->mode = kModReplace; return;
          case kModModeMultiply: open->mode = kModMultiply; return;
          default: return;
        }
      default: return;
    }
  }
  void OnEntryEnd(const uint32_t*, uint32_t entryKey) override { records_.Complete(entryKey); }

  // The last completed record of the name.
  const ModRecord* Find(uint32_t nameHash) const { return records_.FindLast(nameHash); }
  void Release() { records_.Release(); }
  int32_t Count() const { return records_.Count(); }

 private:
  RecordTable<ModRecord, &ModRecord::nameHash> records_{"ModTypeTable"};
};

CModTypeTable* gModTable = nullptr;
bool gModTableRegistered = false;

}  // namespace

// Copies the bits instead of converting the number: a word of 0x3F800000 gives 1.0.
float ModRecord::Value() const {
  float value = 0.0f;
  std::memcpy(&value, &valueWord, sizeof value);
  return value;
}

// The result is worked out in 32 bits and then cut to its low 16, so it wraps instead of
// saturating: adding 1 to 32767 gives -32768, and replacing with 70000 gives 4464.
void ModRecord::ApplyToShort(int16_t& value) const {
  const float v = Value();
  int32_t result = value;
  switch (mode) {
    case kModReplace: result = ModTableTruncate(v); break;
    case kModAdd: result = ModTableWrapAdd(value, ModTableTruncate(v)); break;
    case kModMultiply: result = ModTableTruncate(static_cast<double>(value) * v); break;
    default: return;
  }
  value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xffffu));
}

// An addend loses its fraction before the sum, so adding 2.9 to 10 gives 12. A product is
// truncated afterwards, so 5 times 1.5 gives 7; it is formed in double because a float cannot hold
// every int32 exactly.
void ModRecord::ApplyToInt(int32_t& value) const {
  const float v = Value();
  switch (mode) {
    case kModReplace: value = ModTableTruncate(v); break;
    case kModAdd: value = ModTableWrapAdd(value, ModTableTruncate(v)); break;
    case kModMultiply: value = ModTableTruncate(static_cast<double>(value) * v); break;
    default: break;
  }
}

// Nothing is truncated or clamped here, so an infinity or NaN in the record carries through to the
// value.
void ModRecord::ApplyToFloat(float& value) const {
  const float v = Value();
  switch (mode) {
    case kModReplace: value = v; break;
    case kModAdd: value = value + v; break;
    case kModMultiply: value = value * v; break;
    default: break;
  }
}

// One object is registered under both names, which is what puts both types in the same table. A
// later call reuses the object if it still exists.
void ModTable_Register() {
  if (gModTable == nullptr) gModTable = new CModTypeTable();
  const RQ::NameKey number("NumberModType");
  const RQ::NameKey boolean("BooleanModType");
  RQ::ResourceTypes_Register(gModTable, &number);
  RQ::ResourceTypes_Register(gModTable, &boolean);
  gModTableRegistered = true;
}

// Only the registry entries go: ModTable_Find and ModTable_Count still reach the table afterwards,
// while ModTable_Handler returns null.
void ModTable_Unregister() {
  if (!gModTableRegistered) return;
  const RQ::NameKey number("NumberModType");
  const RQ::NameKey boolean("BooleanModType");
  RQ::ResourceTypes_Unregister(&number);
  RQ::ResourceTypes_Unregister(&boolean);
  gModTableRegistered = false;
}

void ModTable_Destroy() {
  // Never while the registry still holds it.
  ModTable_Unregister();
  delete gModTable;
  gModTable = nullptr;
}

const ModRecord* ModTable_Find(uint32_t nameHash) {
  return gModTable != nullptr ? gModTable->Find(nameHash) : nullptr;
}

int32_t ModTable_Count() { return gModTable != nullptr ? gModTable->Count() : 0; }

// The handler object and its registration stay, so later data can fill the table again.
void ModTable_Release() {
  if (gModTable != nullptr) gModTable->Release();
}

RQ::CResourceTypeHandler* ModTable_Handler() { return gModTableRegistered ? gModTable : nullptr; }
