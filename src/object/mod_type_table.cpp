/*
 * Collects number and boolean modifier records from resource data and applies them to short, int
 * and float values. One handler serves both resource types: a type summary makes room, an entry's
 * begin, fields and end fill one slot, and only the end makes it visible to lookups. Callers find
 * a record by name hash and let it replace, add to or multiply their value. Register comes before
 * loading; Release drops the records but keeps the handler registered.
 */
#include "object/mod_type_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "engine/name_hash.h"
#include "platform/print.h"

namespace {

// No data set announces more; a summary beyond it would only ask for memory it never fills.
constexpr int32_t kModTableMostRecords = 1 << 16;
constexpr uint32_t kModTableModeBytes = 64;

// Truncation toward zero that stays defined: out-of-range values saturate, NaN gives 0.
int32_t ModTableTruncate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(std::trunc(value));
}

// Adds as unsigned, since signed overflow is undefined: the largest int plus 1 wraps to the
// smallest.
int32_t ModTableWrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The name hash of a text field, read no further than the field.
uint32_t ModTableTextHash(const RQ::FieldRecord* field) {
  char text[kModTableModeBytes] = {};
  const uint8_t* data = RQ::Field::GetData(field);
  // At most 63 bytes are copied, so the zeroed buffer keeps its terminator even when the field has
  // none.
  const uint32_t size = std::min(RQ::Field::GetSize(field), kModTableModeBytes - 1);
  if (data != nullptr) std::memcpy(text, data, size);
  return Crc32String(text);
}

class CModTypeTable final : public RQ::CResourceTypeHandler {
 public:
  void OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
    logged_ = false;
    if (count == nullptr || count->entries <= 0) return;
    // Each summary adds its room: both types share the table.
    const int32_t room = std::min(count->entries, kModTableMostRecords - Capacity());
    // Room stops at the cap: with 65000 slots present, a summary of 1000 adds 536.
    if (room > 0) records_.resize(records_.size() + static_cast<size_t>(room));
  }
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override {
    open_ = nullptr;
    // A refused entry leaves open_ null, so its later fields and its end are ignored. The message
    // appears once per summary, not once per record.
    if (count_ >= Capacity()) {
      if (!logged_) {
        PRINT_print(kPrintChannelGeneral, "ModTypeTable - record %08x refused: only %d announced\n",
                    entryKey, Capacity());
        logged_ = true;
      }
      return false;
    }
    // The slot is not counted yet. If this entry never ends, the next begin resets the same slot
    // and reuses it.
    ModRecord& record = records_[static_cast<size_t>(count_)];
    record = ModRecord{};
    record.nameHash = entryKey;
    record.type = typeKey != nullptr ? *typeKey : 0u;
    open_ = &record;
    return true;
  }
  void OnField(const uint32_t*, uint32_t entryKey,
               const RQ::FieldRecord* const* fieldRef) override {
    const RQ::FieldRecord* field = fieldRef != nullptr ? *fieldRef : nullptr;
    if (open_ == nullptr || field == nullptr || open_->nameHash != entryKey) return;
    switch (RQ::Field::GetKey(field)) {
      case kModFieldValue:
        if (open_->type == kModTypeNumber) {
          // The raw 32 bits are kept as they come; Value() later reads them back as a float.
          open_->valueWord = RQ::Field::GetUInt(field, 0);
        } else if (open_->type == kModTypeBoolean) {
          // Any nonzero word becomes 1, and a boolean has no use for adding or scaling, so its
          // value also sets the mode to replace.
          open_->valueWord = RQ::Field::GetUInt(field, 0) != 0 ? 1u : 0u;
          open_->mode = kModReplace;
        }
        return;
      case kModFieldMode:
        switch (ModTableTextHash(field)) {
          case kModModeAdd: open_->mode = kModAdd; return;
          case kModModeReplace: open_->mode = kModReplace; return;
          case kModModeMultiply: open_->mode = kModMultiply; return;
          // An unknown mode text leaves the mode as it was.
          default: return;
        }
      default: return;
    }
  }
  void OnEntryEnd(const uint32_t*, uint32_t entryKey) override {
    if (open_ == nullptr || open_->nameHash != entryKey) return;
    open_ = nullptr;
    ++count_;
  }

  const ModRecord* Find(uint32_t nameHash) const {
    // Searches from the newest record back, so when a name occurs twice the one loaded later wins.
    // An entry still being filled lies at count_ and is not seen.
    for (int32_t i = count_ - 1; i >= 0; --i) {
      if (records_[static_cast<size_t>(i)].nameHash == nameHash) {
        return &records_[static_cast<size_t>(i)];
      }
    }
    return nullptr;
  }
  // Pointers that Find handed out are dead after this, and room must be announced again by a new
  // summary.
  void Release() {
    records_.clear();
    count_ = 0;
    open_ = nullptr;
  }
  int32_t Count() const { return count_; }

 private:
  int32_t Capacity() const { return static_cast<int32_t>(records_.size()); }

  // A deque, because growing it at the end leaves its elements in place: open_ and pointers from
  // Find survive a second summary.
  std::deque<ModRecord> records_;
  int32_t count_ = 0;
  ModRecord* open_ = nullptr;
  bool logged_ = false;
};

CModTypeTable* gModTable = nullptr;
bool gModTableRegistered = false;

}  // namespace

float ModRecord::Value() const {
  float value = 0.0f;
  // Copies the bits instead of casting the pointer, which would break the aliasing rules.
  std::memcpy(&value, &valueWord, sizeof value);
  return value;
}

void ModRecord::ApplyToShort(int16_t& value) const {
  const float v = Value();
  int32_t result = value;
  switch (mode) {
    case kModReplace: result = ModTableTruncate(v); break;
    // The operand is truncated before the addition: 10 plus 2.9 gives 12, and 10 plus -2.9 gives
    // 8.
    case kModAdd: result = ModTableWrapAdd(value, ModTableTruncate(v)); break;
    case kModMultiply: result = ModTableTruncate(static_cast<double>(value) * v); break;
    default: return;
  }
  // Keeps the low 16 bits, so a result outside the short range wraps instead of saturating: 300
  // times 200 is 60000, stored as -5536.
  value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xffffu));
}

void ModRecord::ApplyToInt(int32_t& value) const {
  const float v = Value();
  switch (mode) {
    case kModReplace: value = ModTableTruncate(v); break;
    case kModAdd: value = ModTableWrapAdd(value, ModTableTruncate(v)); break;
    // Multiplies in double, since a float cannot hold every int above 16777216. Truncation comes
    // after the product, so 10 times 1.25 gives 12.
    case kModMultiply: value = ModTableTruncate(static_cast<double>(value) * v); break;
    default: break;
  }
}

void ModRecord::ApplyToFloat(float& value) const {
  const float v = Value();
  switch (mode) {
    case kModReplace: value = v; break;
    case kModAdd: value = value + v; break;
    case kModMultiply: value = value * v; break;
    default: break;
  }
}

void ModTable_Register() {
  if (gModTable == nullptr) gModTable = new CModTypeTable();
  const RQ::NameKey number("NumberModType");
  const RQ::NameKey boolean("BooleanModType");
  RQ::ResourceTypes_Register(gModTable, &number);
  RQ::ResourceTypes_Register(gModTable, &boolean);
  gModTableRegistered = true;
}

// Takes both types out of the registry but leaves the handler and its records, so lookups go on
// working until Release or Destroy.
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

void ModTable_Release() {
  if (gModTable != nullptr) gModTable->Release();
}

// Null while unregistered, even if the table object still exists.
RQ::CResourceTypeHandler* ModTable_Handler() { return gModTableRegistered ? gModTable : nullptr; }
