/*
 * Describes game settings with typed descriptors and turns lists of them into text fields or
 * packed bits and back. Setup calls fix a descriptor's kind, limits and default, and later changes
 * end in OnChanged, which marks the setting and tells its callback. The settings object joins a
 * derived class's descriptors with its own four into one list of pointers, so decoding into that
 * list changes the live settings. The encoders and decoders walk such a list by position, so both
 * sides need the same settings in the same order. They share one process-wide magic word, which
 * the bit-packed decoder insists on.
 */
#include "server/online/net_core_settings.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "online/core/base64.h"
#include "online/services/tag_field.h"

namespace {

std::atomic<uint32_t> gSettingsMagic{kSettingsMagicBase};

// Bits are written most significant first, each byte filled from its top bit down.
class BitWriter {
 public:
  // False once the blob would pass its largest size; nothing more is written then.
  bool Write(uint32_t value, int bits) {
    if (bits < 1 || bits > 32) return false;
    // Checking the room before the loop means a refused field leaves no partial bits behind and
    // the position where it was.
    if (position_ + static_cast<size_t>(bits) > sizeof bytes_ * 8) return false;
    for (int bit = bits - 1; bit >= 0; --bit, ++position_) {
      // Only one bits are stored; zero bits rely on the array starting cleared. Writing 5 in 3
      // bits at position 0 sets 0x80 and 0x20, so the first byte becomes 0xA0.
      if ((value >> bit) & 1u) bytes_[position_ / 8] |= static_cast<uint8_t>(0x80u >> (position_ % 8));
    }
    return true;
  }
  // A partly filled last byte counts whole: 116 bits take 15 bytes.
  size_t Length() const { return (position_ + 7) / 8; }
  const uint8_t* Bytes() const { return bytes_; }

 private:
  uint8_t bytes_[kBitBlobMaxBytes] = {};
  size_t position_ = 0;
};

// Reads bits the same way, never past the data's length.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t length) : data_(data), bits_(length * 8) {}

  bool Read(int bits, uint32_t* value) {
    // A refused read moves nothing and leaves the output untouched. The position therefore never
    // passes the end, and the subtraction in Remaining cannot wrap.
    if (bits < 1 || bits > 32 || Remaining() < static_cast<size_t>(bits)) return false;
    uint32_t result = 0;
    for (int i = 0; i < bits; ++i, ++position_) {
      // Reading 3 bits from 0xA0 builds 1, then 2, then 5.
      result = (result << 1) | ((data_[position_ / 8] >> (7 - position_ % 8)) & 1u);
    }
    *value = result;
    return true;
  }
  size_t Remaining() const { return bits_ - position_; }

 private:
  // Borrowed from the caller, so the data must outlive the reader.
  const uint8_t* data_;
  size_t bits_;
  size_t position_ = 0;
};

// The smallest width of at least 1 bit that holds every offset of the range.
int RangeWidth(int64_t minimum, int64_t maximum) {
  // The span needs 64 bits: from -2147483648 to 2147483647 it is 4294967296, one more than 32 bits
  // can hold.
  const uint64_t span = static_cast<uint64_t>(maximum - minimum) + 1;
  // A range of 0 to 5 has a span of 6, so the width grows from 1 to 3, because 4 is too few and 8
  // is enough. Encoder and decoder both derive the width here, so it is not stored in the blob.
  int width = 1;
  while (width < 32 && (uint64_t{1} << width) < span) ++width;
  return width;
}

// What the bit-packed form carries for a setting: its value, or its text's length.
int64_t QuantizedOf(const NetCoreSettingsQuantizer& setting) {
  return setting.IsText() ? static_cast<int64_t>(strlen(setting.GetText())) : setting.GetValue();
}

bool ListUsable(int32_t count, NetCoreSettingsList list) {
  // An empty list may be null; a list with entries may not, nor may it hold a null descriptor.
  if (count < 0 || (count > 0 && list == nullptr)) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i] == nullptr) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Descriptors

void NetCoreSettingsQuantizer::OnChanged() {
  // The flag is raised before the callback runs, so the callback already sees the setting as
  // changed.
  changed_ = true;
  if (callback_) callback_(*this);
}

void NetCoreSettingsQuantizer::SetupCommon(SettingKind kind, const char* name,
                                           const char* description, bool published) {
  kind_ = kind;
  name_ = name != nullptr ? name : "";
  description_ = description != nullptr ? description : "";
  published_ = published;
  // Setup writes the fields directly instead of going through OnChanged, so it triggers no
  // callback. A callback installed earlier stays in place.
  changed_ = false;
}

void NetCoreSettingsQuantizer::SetupRange(const char* name, const char* description,
                                          int32_t minimum, int32_t maximum, int32_t extra,
                                          bool published) {
  SetupCommon(SettingKind::kRange, name, description, published);
  minimum_ = minimum;
  maximum_ = maximum;
  extra_ = extra;
  // The default comes from the virtual DefaultValue and is stored without comparing it to the
  // limits.
  value_ = DefaultValue();
}

void NetCoreSettingsQuantizer::SetupEnum(const char* name, const char* description,
                                         int32_t count, const NetCoreSettingsEnumEntry* table,
                                         bool published) {
  SetupCommon(SettingKind::kEnumeration, name, description, published);
  SetEntries(table, count);
  value_ = DefaultValue();
}

void NetCoreSettingsQuantizer::SetupText(const char* name, const char* description,
                                         int32_t word1, int32_t word2, int32_t word3,
                                         bool published, bool secondForm) {
  SetupCommon(secondForm ? SettingKind::kTextSecondForm : SettingKind::kText, name, description,
              published);
  // These words limit nothing for a text setting, since AcceptsValue refuses text kinds before
  // looking at them.
  minimum_ = word1;
  maximum_ = word2;
  extra_ = word3;
  const char* text = DefaultText();
  text_.assign(text != nullptr ? text : "", 0,
               text != nullptr ? strnlen(text, kSettingTextMax) : 0);
  value_ = 0;
}

void NetCoreSettingsQuantizer::SetValue(int32_t value) {
  value_ = value;
  OnChanged();
}

bool NetCoreSettingsQuantizer::SetEnumIndex(int32_t index) {
  if (entries_ == nullptr || index < 0 || index >= entryCount_) return false;
  value_ = entries_[index].value;
  OnChanged();
  return true;
}

int32_t NetCoreSettingsQuantizer::EnumIndexOf(int32_t value) const {
  // With duplicate values in the table the first entry wins. Without a table the loop does not run
  // and the result is -1.
  for (int32_t i = 0; entries_ != nullptr && i < entryCount_; ++i) {
    if (entries_[i].value == value) return i;
  }
  return -1;
}

void NetCoreSettingsQuantizer::SetText(const char* text) { SetText(text, kSettingTextMax); }

void NetCoreSettingsQuantizer::SetText(const char* text, int32_t length) {
  // A negative length gives an empty text and a length of 300 is cut to 255. The copy also ends at
  // the first zero byte within that limit.
  size_t limit = length < 0 ? 0 : static_cast<size_t>(length);
  if (limit > static_cast<size_t>(kSettingTextMax)) limit = kSettingTextMax;
  text_.assign(text != nullptr ? text : "", text != nullptr ? strnlen(text, limit) : 0);
  OnChanged();
}

bool NetCoreSettingsQuantizer::AcceptsValue(int64_t word) const {
  switch (kind_) {
    case SettingKind::kRange:
      return word >= minimum_ && word <= maximum_;
    case SettingKind::kEnumeration:
      // The word is checked at 64 bits before it is narrowed; otherwise 4294967296 would become 0
      // and could match an entry.
      return word >= std::numeric_limits<int32_t>::min() &&
             word <= std::numeric_limits<int32_t>::max() &&
             EnumIndexOf(static_cast<int32_t>(word)) >= 0;
    case SettingKind::kText:
    case SettingKind::kTextSecondForm:
      return false;
  }
  return false;
}

void NetCoreSettingsQuantizer::SetEntries(const NetCoreSettingsEnumEntry* table, int32_t count) {
  entries_ = table;
  entryCount_ = table != nullptr && count > 0 ? count : 0;
}

void NetCoreSettingsQuantizer::SetPublished(bool published) {
  published_ = published;
  // Raises the flag without OnChanged, so the change callback does not run here.
  changed_ = true;
}

void NetCoreSettingsIntQuantizer::SetupRange(int32_t defaultValue, const char* name,
                                             const char* description, int32_t minimum,
                                             int32_t maximum, int32_t extra, bool published) {
  // Must come before the base setup, which asks DefaultValue for the starting value.
  default_ = defaultValue;
  NetCoreSettingsQuantizer::SetupRange(name, description, minimum, maximum, extra, published);
}

void NetCoreSettingsIntQuantizer::SetupEnum(int32_t defaultIndex, const char* name,
                                            const char* description, int32_t count,
                                            const NetCoreSettingsEnumEntry* table,
                                            bool published) {
  // The index is checked before the table is read: with 3 entries, index 2 takes the last one's
  // value and index 3 falls back to 0.
  const bool inTable = table != nullptr && defaultIndex >= 0 && defaultIndex < count;
  default_ = inTable ? table[defaultIndex].value : 0;
  NetCoreSettingsQuantizer::SetupEnum(name, description, count, table, published);
}

// ---------------------------------------------------------------------------------------------
// The settings list

NetCoreSettings::NetCoreSettings()
    : serviceList_{&ranked_, &linkPort_, &pingPort_, &zeroPlayerTimeout_} {}

// The derived class is gone by now, so a list it still holds cannot be handed back to it.
NetCoreSettings::~NetCoreSettings() = default;

void NetCoreSettings::Init() {
  // The setup replaces current values with the default 0, so Init also resets ports, ranked flag
  // and time-out set before it. InitDerived comes last and finds these four ready.
  ranked_.SetupRange(0, nullptr, nullptr, 0, 1, 0, true);
  linkPort_.SetupRange(0, nullptr, nullptr, 0, 65535, 0, true);
  pingPort_.SetupRange(0, nullptr, nullptr, 0, 65535, 0, true);
  zeroPlayerTimeout_.SetupRange(0, nullptr, nullptr, 0, std::numeric_limits<int32_t>::max(), 0,
                                true);
  InitDerived();
}

void NetCoreSettings::ReleaseHeld() {
  if (derivedHeld_) {
    // Cleared before the virtual call, so that a nested release does not hand the same list back
    // twice.
    derivedHeld_ = false;
    ReleaseDerivedSettings(derivedList_);
  }
  derivedList_ = nullptr;
  derivedCount_ = 0;
  combined_.clear();
}

int32_t NetCoreSettings::GetPublishedList(NetCoreSettingsList* list) {
  // A list still out from an earlier call is given up first, so that none is lost.
  ReleaseHeld();
  NetCoreSettingsList derived = nullptr;
  const int32_t count = GetDerivedSettings(&derived);
  if (count > 0 && derived != nullptr) {
    // Copies descriptor addresses, not settings. The derived list stays held until ReleaseHeld
    // gives it back.
    combined_.assign(derived, derived + count);
    combined_.insert(combined_.end(), serviceList_, serviceList_ + kServiceSettingCount);
    derivedList_ = derived;
    derivedCount_ = count;
    derivedHeld_ = true;
    if (list != nullptr) *list = combined_.data();
    return count + kServiceSettingCount;
  }
  // A list that came with no usable count is returned at once, because the service list handed out
  // below does not depend on it.
  if (derived != nullptr) ReleaseDerivedSettings(derived);
  if (list != nullptr) *list = serviceList_;
  return kServiceSettingCount;
}

void NetCoreSettings::ReleasePublishedList(NetCoreSettingsList list) {
  // Only the combined list has something to give back. The plain service list, or a pointer from
  // elsewhere, matches nothing here and is ignored.
  if (list != nullptr && !combined_.empty() && list == combined_.data()) ReleaseHeld();
}

void NetCoreSettings::SetServicePorts(int32_t linkPort, int32_t pingPort) {
  linkPort_.SetValue(linkPort);
  pingPort_.SetValue(pingPort);
}

void NetCoreSettings::SetRankedFlag(int32_t ranked) { ranked_.SetValue(ranked); }

void NetCoreSettings::SetZeroPlayerTimeout(int32_t milliseconds) {
  zeroPlayerTimeout_.SetValue(milliseconds);
}

uint32_t GetSettingsMagic() { return gSettingsMagic.load(std::memory_order_relaxed); }

void SetSettingsGameVersion(uint32_t gameVersion) {
  // Version 0x12345 keeps 0x2345 and gives 0x114F2345. A blob made before the version changed is
  // then refused by DecodeFromBitBlob, while the plain form still decodes.
  gSettingsMagic.store(kSettingsMagicBase | (gameVersion & 0xFFFFu), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Encodings

int EncodeToPlainText(int32_t count, NetCoreSettingsList list, char* record, int size,
                      const char* key) {
  // The count limit also guards the fixed array below: 30 settings fill words 0 to 29 and the
  // magic takes word 30.
  if (count > kPlainTextMaxSettings || !ListUsable(count, list)) return -1;
  int32_t words[kPlainTextMaxSettings + 1];
  for (int32_t i = 0; i < count; ++i) words[i] = list[i]->IsText() ? 0 : list[i]->GetValue();
  words[count] = static_cast<int32_t>(GetSettingsMagic());
  return TagFieldSetStructure(record, size, key, words,
                              static_cast<int>((count + 1) * sizeof(int32_t)), "l*");
}

bool DecodeFromPlainText(int32_t count, NetCoreSettingsList list, const char* valueText) {
  if (count > kPlainTextMaxSettings || !ListUsable(count, list)) return false;
  int32_t words[kPlainTextMaxSettings + 1];
  const int filled = TagFieldGetStructure(valueText, words, sizeof words, "l*");
  // Bytes become whole words, so 8 bytes give 2 words and a trailing fragment is dropped.
  const int32_t present = filled > 0 ? filled / static_cast<int>(sizeof(int32_t)) : 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t word = i < present ? words[i] : -1;
    // A missing word, read as -1, leaves a 0 to 1 range alone. Text settings refuse their
    // placeholder 0 here and keep their text. An accepted word runs OnChanged even when it equals
    // the current value.
    if (list[i]->AcceptsValue(word)) list[i]->SetValue(word);
  }
  return true;
}

bool EncodeToBitBlob(int32_t count, NetCoreSettingsList list, int32_t* size, void* buffer) {
  if (size == nullptr || !ListUsable(count, list)) return false;
  int64_t minimum = 0;
  int64_t maximum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t quantized = QuantizedOf(*list[i]);
    // Integer values and text lengths share one range: values 0 and 3 with a five-character text
    // give 0 to 5, hence 3 bits per field. One large value widens the field of each setting. An
    // empty list keeps 0 to 0.
    if (i == 0 || quantized < minimum) minimum = quantized;
    if (i == 0 || quantized > maximum) maximum = quantized;
  }
  const int width = RangeWidth(minimum, maximum);

  BitWriter out;
  // The header takes 96 bits. A negative minimum travels as its 32-bit pattern, and the decoder
  // casts it back to a signed number.
  bool fits = out.Write(GetSettingsMagic(), 32) && out.Write(static_cast<uint32_t>(minimum), 32) &&
              out.Write(static_cast<uint32_t>(maximum), 32);
  for (int32_t i = 0; fits && i < count; ++i) {
    const NetCoreSettingsQuantizer& setting = *list[i];
    const uint32_t offset = static_cast<uint32_t>(QuantizedOf(setting) - minimum);
    // Each setting is a kind bit, then its offset from the minimum; a text's characters follow
    // directly, without a terminator, since the offset gives their count.
    fits = out.Write(setting.IsText() ? 1 : 0, 1) && out.Write(offset, width);
    if (setting.IsText()) {
      for (const char* c = setting.GetText(); fits && *c != '\0'; ++c) {
        fits = out.Write(static_cast<uint8_t>(*c), 8);
      }
    }
  }
  // The blob is built aside, so a failure leaves both the caller's buffer and size untouched.
  if (!fits || buffer == nullptr || *size < 0 || out.Length() > static_cast<size_t>(*size)) {
    return false;
  }
  memcpy(buffer, out.Bytes(), out.Length());
  *size = static_cast<int32_t>(out.Length());
  return true;
}

bool DecodeFromBitBlob(const void* data, int32_t length, int32_t count, NetCoreSettingsList list) {
  if (data == nullptr || length < 0 || !ListUsable(count, list)) return false;
  BitReader in(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  uint32_t magic = 0;
  uint32_t minimumBits = 0;
  uint32_t maximumBits = 0;
  if (!in.Read(32, &magic) || magic != GetSettingsMagic()) return false;
  if (!in.Read(32, &minimumBits) || !in.Read(32, &maximumBits)) return false;
  const int64_t minimum = static_cast<int32_t>(minimumBits);
  const int64_t maximum = static_cast<int32_t>(maximumBits);
  // RangeWidth needs an ordered range, so a reversed one is refused before the width is derived.
  if (maximum < minimum) return false;
  const int width = RangeWidth(minimum, maximum);

  // Everything is read first and applied only when the whole blob has parsed.
  struct Staged {
    bool apply = false;
    int32_t value = 0;
    std::string text;
  };
  std::vector<Staged> staged(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const NetCoreSettingsQuantizer& setting = *list[i];
    uint32_t kindBit = 0;
    uint32_t field = 0;
    // The kind bit must agree with the local descriptor, which catches lists that differ in
    // layout.
    if (!in.Read(1, &kindBit) || (kindBit == 1) != setting.IsText()) return false;
    if (!in.Read(width, &field)) return false;
    // The sum can pass the stated maximum, because the width rounds up: with 0 to 5 in 3 bits a
    // field may hold 7. AcceptsValue decides whether an integer is taken.
    const int64_t quantized = minimum + field;
    Staged& entry = staged[static_cast<size_t>(i)];
    if (kindBit == 0) {
      entry.apply = setting.AcceptsValue(quantized);
      entry.value = entry.apply ? static_cast<int32_t>(quantized) : 0;
      continue;
    }
    // The length is compared with the bits left before looping, so a huge one is refused at once
    // and the 8-bit reads below cannot run short.
    if (quantized < 0 || static_cast<uint64_t>(quantized) * 8 > in.Remaining()) return false;
    for (int64_t c = 0; c < quantized; ++c) {
      uint32_t byte = 0;
      in.Read(8, &byte);
      // Characters past 255 are still read though not kept, so that the next setting starts at the
      // right bit.
      if (entry.text.size() < static_cast<size_t>(kSettingTextMax)) {
        entry.text.push_back(static_cast<char>(byte));
      }
    }
    entry.apply = true;
  }
  // Change callbacks run during this pass, in list order, so a callback may see later settings
  // with their old values.
  for (int32_t i = 0; i < count; ++i) {
    Staged& entry = staged[static_cast<size_t>(i)];
    if (!entry.apply) continue;
    if (list[i]->IsText()) {
      list[i]->SetText(entry.text.c_str(), static_cast<int32_t>(entry.text.size()));
    } else {
      list[i]->SetValue(entry.value);
    }
  }
  return true;
}

int EncodeToBase64Field(int32_t count, NetCoreSettingsList list, char* record, int size,
                        const char* key) {
  uint8_t blob[kBitBlobMaxBytes];
  // Carries the buffer size in and the blob length out, so the base64 step covers just the bytes
  // written.
  int32_t length = sizeof blob;
  if (!EncodeToBitBlob(count, list, &length, blob)) return -1;
  char text[Base64EncodedLength(kBitBlobMaxBytes) + 1];
  if (Base64Encode(length, blob, text, sizeof text) < 0) return -1;
  return TagFieldSetString(record, size, key, text);
}
