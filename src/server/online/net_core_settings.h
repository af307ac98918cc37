#pragma once

// Published settings: the match settings that the hosted lobby game carries in its PARAMS
// field, one descriptor per setting, and their two encodings (the plain "l*" structure value
// and the bit-packed blob, optionally base64 in a tag field).
//
// A text setting keeps its text in the descriptor; its 32-bit value is always 0 and is what
// the plain form publishes. Everything read from outside goes through the descriptor's own
// check (`AcceptsValue`): a word that the setting cannot take leaves the setting as it was.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class NetCoreSettingsQuantizer;

// A list of settings as the encoders take it: `count` descriptor addresses.
using NetCoreSettingsList = NetCoreSettingsQuantizer* const*;

enum class SettingKind : int32_t {
  kEnumeration = 0,
  kText = 1,
  kTextSecondForm = 2,
  kRange = 3,
};

struct NetCoreSettingsEnumEntry {
  int32_t value;
  const char* label;
};

// The longest text a text setting keeps; longer texts are cut.
constexpr int32_t kSettingTextMax = 255;

class NetCoreSettingsQuantizer {
 public:
  using ChangeCallback = std::function<void(NetCoreSettingsQuantizer& setting)>;

  NetCoreSettingsQuantizer() = default;
  NetCoreSettingsQuantizer(const NetCoreSettingsQuantizer&) = delete;
  NetCoreSettingsQuantizer& operator=(const NetCoreSettingsQuantizer&) = delete;
  virtual ~NetCoreSettingsQuantizer() = default;

  virtual const char* DefaultText() const = 0;
  virtual int32_t DefaultValue() const = 0;
  // Sets the change flag and calls the change callback when one is set.
  virtual void OnChanged();
  virtual bool IsQuantized() const = 0;

  // An integer range: the value becomes the default, the change flag is cleared.
  virtual void SetupRange(const char* name, const char* description, int32_t minimum,
                          int32_t maximum, int32_t extra, bool published);
  // An enumeration of `count` entries (the table is the caller's and must outlive the
  // setting): the value becomes the default, the change flag is cleared.
  virtual void SetupEnum(const char* name, const char* description, int32_t count,
                         const NetCoreSettingsEnumEntry* table, bool published);
  // A text setting (kind 2 with the second form, else 1); the text becomes the default text.
  // The three words are kept where a range keeps its minimum, maximum and extra word.
  virtual void SetupText(const char* name, const char* description, int32_t word1,
                         int32_t word2, int32_t word3, bool published, bool secondForm);

  // Stores the value and runs OnChanged. The program's own values are not checked; values
  // from outside go through AcceptsValue first.
  void SetValue(int32_t value);
  // The value of entry `index`, then OnChanged; false (nothing changes) outside the table.
  bool SetEnumIndex(int32_t index);
  // The entry index of the value, -1 when absent.
  int32_t EnumIndexOf(int32_t value) const;
  // Copies at most 255 characters (and at most `length` when given) and runs OnChanged.
  void SetText(const char* text);
  void SetText(const char* text, int32_t length);

  // True when a word from outside may become this setting's value: a range takes its span,
  // an enumeration one of its values, a text setting no word at all.
  bool AcceptsValue(int64_t word) const;

  int32_t GetValue() const { return value_; }
  SettingKind GetKind() const { return kind_; }
  bool IsInteger() const { return kind_ == SettingKind::kEnumeration || kind_ == SettingKind::kRange; }
  bool IsText() const { return kind_ == SettingKind::kText || kind_ == SettingKind::kTextSecondForm; }
  const char* GetText() const { return text_.c_str(); }
  const std::string& GetName() const { return name_; }
  const std::string& GetDescription() const { return description_; }
  int32_t GetMinimum() const { return minimum_; }
  int32_t GetMaximum() const { return maximum_; }
  int32_t GetExtra() const { return extra_; }

  // The entry table and its count are set together, so that the count never runs past it.
  void SetEntries(const NetCoreSettingsEnumEntry* table, int32_t count);
  const NetCoreSettingsEnumEntry* GetEntryTable() const { return entries_; }
  int32_t GetEntryCount() const { return entryCount_; }

  // Setting the published flag also sets the change flag.
  void SetPublished(bool published);
  bool IsPublished() const { return published_; }
  bool IsChanged() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }

  void SetChangeCallback(ChangeCallback callback) { callback_ = std::move(callback); }
  const ChangeCallback& GetChangeCallback() const { return callback_; }

 private:
  void SetupCommon(SettingKind kind, const char* name, const char* description, bool published);

  SettingKind kind_ = SettingKind::kRange;
  int32_t value_ = 0;
  std::string name_;
  std::string description_;
  int32_t minimum_ = 0;
  int32_t maximum_ = 0;
  int32_t extra_ = 0;
  int32_t entryCount_ = 0;
  const NetCoreSettingsEnumEntry* entries_ = nullptr;
  std::string text_;
  bool published_ = false;
  bool changed_ = false;
  ChangeCallback callback_;
};

// The descriptor the program uses: an integer default.
class NetCoreSettingsIntQuantizer : public NetCoreSettingsQuantizer {
 public:
  NetCoreSettingsIntQuantizer() = default;
  explicit NetCoreSettingsIntQuantizer(int32_t defaultValue) : default_(defaultValue) {}

  // An integer default is no text: text settings of this descriptor start empty.
  const char* DefaultText() const override { return ""; }
  int32_t DefaultValue() const override { return default_; }
  bool IsQuantized() const override { return true; }

  using NetCoreSettingsQuantizer::SetupEnum;
  using NetCoreSettingsQuantizer::SetupRange;
  // The default first, then as the base form.
  void SetupRange(int32_t defaultValue, const char* name, const char* description,
                  int32_t minimum, int32_t maximum, int32_t extra, bool published);
  // The default is the value of entry `defaultIndex` (0 without a table or outside it).
  void SetupEnum(int32_t defaultIndex, const char* name, const char* description, int32_t count,
                 const NetCoreSettingsEnumEntry* table, bool published);

  void SetDefault(int32_t defaultValue) { default_ = defaultValue; }

 private:
  int32_t default_ = 0;
};

// The holder of a combined settings list: the derived class's settings and the base's own.
class OnlineConfigBase {
 public:
  OnlineConfigBase() = default;
  OnlineConfigBase(const OnlineConfigBase&) = delete;
  OnlineConfigBase& operator=(const OnlineConfigBase&) = delete;
  virtual ~OnlineConfigBase() = default;

 protected:
  // The combined list handed out by GetPublishedList (empty when none was built here).
  std::vector<NetCoreSettingsQuantizer*> combined_;
  // The derived class's list behind it, held until it is released.
  NetCoreSettingsList derivedList_ = nullptr;
  int32_t derivedCount_ = 0;
  bool derivedHeld_ = false;
};

// The base of the lobby configuration: the derived class's settings followed by the four
// settings of the service interface (ranked flag, link port, ping port, zero-player time-out).
class NetCoreSettings : public OnlineConfigBase {
 public:
  // The four service settings, in their list order.
  static constexpr int32_t kServiceSettingCount = 4;

  NetCoreSettings();
  ~NetCoreSettings() override;

  // Sets up the four service settings (ranked 0 to 1, ports 0 to 65535, time-out 0 to
  // 2147483647 ms; each with default 0, no name, published), then InitDerived.
  virtual void Init();
  // The published list (derived settings, then the four); returns its count. The list stays
  // valid until ReleasePublishedList, the next GetPublishedList or the object's end.
  virtual int32_t GetPublishedList(NetCoreSettingsList* list);
  virtual void ReleasePublishedList(NetCoreSettingsList list);

  // The derived class's own initialisation, run by Init.
  virtual void InitDerived() = 0;
  // The derived class's settings: their count, the list through `list`.
  virtual int32_t GetDerivedSettings(NetCoreSettingsList* list) = 0;
  // Releases a list that GetDerivedSettings gave.
  virtual void ReleaseDerivedSettings(NetCoreSettingsList list) = 0;

  // The service interface's accessors.
  void SetServicePorts(int32_t linkPort, int32_t pingPort);
  int32_t GetLinkPort() const { return linkPort_.GetValue(); }
  int32_t GetPingPort() const { return pingPort_.GetValue(); }
  void SetRankedFlag(int32_t ranked);
  int32_t GetRankedFlag() const { return ranked_.GetValue(); }
  void SetZeroPlayerTimeout(int32_t milliseconds);
  int32_t GetZeroPlayerTimeout() const { return zeroPlayerTimeout_.GetValue(); }

  NetCoreSettingsIntQuantizer& RankedSetting() { return ranked_; }
  NetCoreSettingsIntQuantizer& LinkPortSetting() { return linkPort_; }
  NetCoreSettingsIntQuantizer& PingPortSetting() { return pingPort_; }
  NetCoreSettingsIntQuantizer& ZeroPlayerTimeoutSetting() { return zeroPlayerTimeout_; }

 private:
  void ReleaseHeld();

  NetCoreSettingsIntQuantizer ranked_;
  NetCoreSettingsIntQuantizer linkPort_;
  NetCoreSettingsIntQuantizer pingPort_;
  NetCoreSettingsIntQuantizer zeroPlayerTimeout_;
  NetCoreSettingsQuantizer* serviceList_[kServiceSettingCount];
};

// The settings magic: 0x114F0000 OR the game version's low 16 bits. The game version comes
// from the service identity and from the lobby wrapper's configuration.
constexpr uint32_t kSettingsMagicBase = 0x114F0000u;
uint32_t GetSettingsMagic();
void SetSettingsGameVersion(uint32_t gameVersion);

// Both plain forms hold at most this many settings (and the magic).
constexpr int32_t kPlainTextMaxSettings = 30;
// The bit-packed form's largest size.
constexpr int32_t kBitBlobMaxBytes = 1024;

// Writes `key` as a structure value ("l*") of the settings' values in list order, then the
// magic. Returns the record's new length, or -1 (record unchanged) when the field does not
// fit, the list is refused (over 30 settings) or the record is.
int EncodeToPlainText(int32_t count, NetCoreSettingsList list, char* record, int size,
                      const char* key);
// Reads up to 31 words of a structure value (a missing word reads as -1) and gives setting i
// word i when it accepts it. The magic word is not compared. False for over 30 settings.
bool DecodeFromPlainText(int32_t count, NetCoreSettingsList list, const char* valueText);

// The bit-packed form into `buffer`; `size` holds the buffer's size on entry and the blob's
// length on return. False (size unchanged) when the blob would pass 1024 bytes or the buffer.
bool EncodeToBitBlob(int32_t count, NetCoreSettingsList list, int32_t* size, void* buffer);
// Reads a bit-packed blob of this magic into the settings. Nothing is applied unless the
// whole blob parses; a value that a setting does not accept leaves that setting as it was.
bool DecodeFromBitBlob(const void* data, int32_t length, int32_t count, NetCoreSettingsList list);
// The bit-packed form, base64-encoded, written as the key's text value. Returns the record's
// new length, or -1.
int EncodeToBase64Field(int32_t count, NetCoreSettingsList list, char* record, int size,
                        const char* key);
