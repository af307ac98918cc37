/*
 * Checks the published settings from single descriptors up to the two forms in which a whole list
 * is sent: comma-separated hex words and a bit-packed blob. Most list tests build a Lobby, change
 * some settings, encode through its list and decode into a second Lobby, then compare the two as
 * snapshots. The rule they pin down is that a malformed blob or an oversized list changes nothing,
 * while a single value that a setting cannot take skips just that setting. The game version behind
 * the magic is shared by the whole process, so tests that depend on it set it first.
 */
#include "server/online/net_core_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "online/services/tag_field.h"
#include "server/net_core_settings_fixture.h"
#include "server/online/online_server.h"

namespace net_core_settings_test {
namespace {

using settings_test::Snapshot;
using settings_test::TestLobbySettings;

// The settings of a lobby game on map 182 with the two service ports of a server on 3658.
struct Lobby {
  // The order matters: Init puts the service settings back to 0, so the ports are set after it.
  // The list holds pointers to the settings, so changes made later through settings are seen by
  // Params, Blob and State without fetching it again.
  explicit Lobby(int textSettings = 0) : settings(textSettings) {
    SetSettingsGameVersion(34);
    settings.Init();
    settings.SetServicePorts(3658, 3688);
    count = settings.GetPublishedList(&list);
  }
  std::vector<std::string> State() const { return Snapshot(count, list); }
  // Goes through a whole record rather than the bare words, so the field's name and line end are
  // written and removed as in real use.
  std::string Params() const {
    char record[256] = "";
    EXPECT_GT(EncodeToPlainText(count, list, record, sizeof record, "PARAMS"), 0);
    char value[256] = "";
    TagFieldGetString(TagFieldFind(record, "PARAMS"), value, sizeof value, "");
    return value;
  }
  // Size goes in as the capacity and comes back as the bytes written; the vector is cut to that,
  // so blob.size() is the exact encoded length.
  std::vector<uint8_t> Blob() const {
    std::vector<uint8_t> blob(kBitBlobMaxBytes);
    int32_t size = kBitBlobMaxBytes;
    EXPECT_TRUE(EncodeToBitBlob(count, list, &size, blob.data()));
    blob.resize(static_cast<size_t>(size));
    return blob;
  }

  // The entries of list point into this object, so it has to stay in place for as long as the list
  // is used.
  TestLobbySettings settings;
  NetCoreSettingsList list = nullptr;
  int32_t count = 0;
};

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST(SettingDescriptor, KindsAndTheWordsEachTakes) {
  // Index 1 holds 5, which is why the enumeration set up below with default index 1 starts at 5
  // and not at 1.
  static const NetCoreSettingsEnumEntry kChoices[] = {{1, "1"}, {5, "5"}, {-1, "infinite"}};
  NetCoreSettingsIntQuantizer range;
  range.SetupRange(7, "range", "a range", -3, 10, 0, true);
  NetCoreSettingsIntQuantizer enumeration;
  enumeration.SetupEnum(1, "enum", "", 3, kChoices, false);
  NetCoreSettingsIntQuantizer text;
  // The three numbers 1, 2 and 3 are kept as given: the first is read back as the minimum and the
  // third as the extra value, though neither limits the text.
  text.SetupText("text", "", 1, 2, 3, true, false);
  NetCoreSettingsIntQuantizer secondForm;
  secondForm.SetupText("text2", "", 0, 0, 0, true, true);

  struct KindCase {
    NetCoreSettingsIntQuantizer* setting;
    SettingKind kind;
    bool integer;
    int32_t value;
  };
  const KindCase kinds[] = {{&range, SettingKind::kRange, true, 7},
                            {&enumeration, SettingKind::kEnumeration, true, 5},
                            {&text, SettingKind::kText, false, 0},
                            {&secondForm, SettingKind::kTextSecondForm, false, 0}};
  for (const KindCase& c : kinds) {
    SCOPED_TRACE(c.setting->GetName());
    EXPECT_EQ(c.setting->GetKind(), c.kind);
    EXPECT_EQ(c.setting->IsInteger(), c.integer);
    EXPECT_EQ(c.setting->IsText(), !c.integer);
    EXPECT_EQ(c.setting->GetValue(), c.value) << "the value starts as the default";
    EXPECT_FALSE(c.setting->IsChanged());
  }
  EXPECT_STREQ(text.GetText(), "");
  EXPECT_EQ(text.GetMinimum(), 1);
  EXPECT_EQ(text.GetExtra(), 3);
  EXPECT_TRUE(range.IsPublished());
  EXPECT_FALSE(enumeration.IsPublished());

  // The word is 64 bits wide so that a case can lie outside what a 32-bit setting can hold.
  struct WordCase {
    const NetCoreSettingsIntQuantizer* setting;
    int64_t word;
    bool accepted;
  };
  // The range takes -1 because it lies between -3 and 10, the enumeration because -1 is one of its
  // entries. The word 2^32 + 1 would become the valid choice 1 if it were narrowed to 32 bits
  // before the check, so the comparison has to use the full width. Texts take no word at all, not
  // even 0.
  const WordCase words[] = {
      {&range, -3, true},        {&range, 10, true},        {&range, -4, false},
      {&range, 11, false},       {&range, -1, true},        {&enumeration, 1, true},
      {&enumeration, -1, true},  {&enumeration, 2, false},  {&enumeration, 0, false},
      {&enumeration, (int64_t{1} << 32) + 1, false},        {&text, 0, false},
      {&secondForm, 0, false},
  };
  for (const WordCase& c : words) {
    EXPECT_EQ(c.setting->AcceptsValue(c.word), c.accepted)
        << c.setting->GetName() << " " << c.word;
  }
}

// Keeps index and value apart: the table holds 0, 10 and 20 at indexes 0, 1 and 2, so a mix-up of
// the two shows in each check.
TEST(SettingDescriptor, EnumerationIndexesAndDefaults) {
  static const NetCoreSettingsEnumEntry kChoices[] = {{0, "off"}, {10, "10"}, {20, "20"}};
  NetCoreSettingsIntQuantizer setting;
  setting.SetupEnum(2, "limit", "", 3, kChoices, true);
  EXPECT_EQ(setting.GetValue(), 20);
  EXPECT_EQ(setting.EnumIndexOf(10), 1);
  // 15 lies between two entries; the lookup wants an exact match and does not round to a
  // neighbour.
  EXPECT_EQ(setting.EnumIndexOf(15), -1);
  EXPECT_TRUE(setting.SetEnumIndex(1));
  EXPECT_EQ(setting.GetValue(), 10);
  // 3 is the entry count and so the first index past the end. A refused index must leave the value
  // 10 from the call above.
  for (int32_t outside : {-1, 3, INT32_MAX}) {
    EXPECT_FALSE(setting.SetEnumIndex(outside)) << outside;
    EXPECT_EQ(setting.GetValue(), 10);
  }
  // A default index outside the table, or no table, gives 0; nothing outside is read.
  setting.SetupEnum(3, "limit", "", 3, kChoices, true);
  EXPECT_EQ(setting.GetValue(), 0);
  // The count claims five entries but there is no table, so the count must be dropped along with
  // it; otherwise the index check would let 0 through to a null pointer.
  setting.SetupEnum(0, "none", "", 5, nullptr, true);
  EXPECT_EQ(setting.GetValue(), 0);
  EXPECT_EQ(setting.GetEntryCount(), 0) << "no table holds no entries";
  EXPECT_FALSE(setting.SetEnumIndex(0));
}

// Separates the two signals: a new value or text sets the flag and runs the callback, while set-up
// and the published flag never run it.
TEST(SettingDescriptor, ChangesReachTheFlagAndTheCallback) {
  NetCoreSettingsIntQuantizer setting;
  setting.SetupRange(0, "port", "", 0, 65535, 0, true);
  std::vector<const NetCoreSettingsQuantizer*> seen;
  setting.SetChangeCallback([&](NetCoreSettingsQuantizer& changed) { seen.push_back(&changed); });
  setting.SetValue(3658);
  EXPECT_TRUE(setting.IsChanged());
  // A text written to a range setting still counts as a change, which makes this the second call
  // the callback sees.
  setting.SetText("x");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], &setting);

  setting.SetupRange(0, "port", "", 0, 65535, 0, true);
  EXPECT_FALSE(setting.IsChanged()) << "set-up clears the flag";
  setting.SetPublished(false);
  EXPECT_TRUE(setting.IsChanged()) << "the published flag counts as a change";
  // Still the two calls from SetValue and SetText: neither the second set-up nor SetPublished
  // added one.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(SettingDescriptor, TextsAreCutTo255Characters) {
  NetCoreSettingsIntQuantizer setting;
  setting.SetupText("name", "", 0, 0, 0, true, false);
  const std::string longText(300, 'q');
  // No length is given here, so the whole terminated string of 300 is offered and the limit does
  // the cutting; the call below with 3 stops before the terminator instead.
  setting.SetText(longText.c_str());
  EXPECT_EQ(std::string(setting.GetText()), longText.substr(0, 255));
  setting.SetText("abcdef", 3);
  EXPECT_STREQ(setting.GetText(), "abc");
  EXPECT_EQ(setting.GetValue(), 0) << "a text setting's value is never an address";
}

// ---------------------------------------------------------------------------------------------
// The settings list

TEST(NetCoreSettingsList, InitSetsUpTheFourServiceSettings) {
  TestLobbySettings settings;
  settings.Init();
  EXPECT_EQ(settings.initDerivedCalls, 1);
  struct Case {
    NetCoreSettingsIntQuantizer* setting;
    int32_t maximum;
  };
  // The limits decide which decoded words are refused later: 2 for the ranked flag, 65536 for a
  // port.
  const Case cases[] = {{&settings.RankedSetting(), 1},
                        {&settings.LinkPortSetting(), 65535},
                        {&settings.PingPortSetting(), 65535},
                        {&settings.ZeroPlayerTimeoutSetting(), INT32_MAX}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.setting->GetKind(), SettingKind::kRange);
    EXPECT_EQ(c.setting->GetMinimum(), 0);
    EXPECT_EQ(c.setting->GetMaximum(), c.maximum);
    EXPECT_EQ(c.setting->GetValue(), 0);
    EXPECT_TRUE(c.setting->IsPublished());
    EXPECT_EQ(c.setting->GetName(), "");
  }
  // The first argument is the link port and the second the ping port; two different numbers show a
  // swap.
  settings.SetServicePorts(3658, 3688);
  settings.SetRankedFlag(1);
  settings.SetZeroPlayerTimeout(600000);
  EXPECT_EQ(settings.GetLinkPort(), 3658);
  EXPECT_EQ(settings.GetPingPort(), 3688);
  EXPECT_EQ(settings.GetRankedFlag(), 1);
  EXPECT_EQ(settings.GetZeroPlayerTimeout(), 600000);
}

// The order is part of the format, since neither encoded form carries names: a word or bit field
// belongs to a setting by its position alone.
TEST(NetCoreSettingsList, PublishedListIsTheGameSettingsThenTheFour) {
  TestLobbySettings settings;
  settings.Init();
  NetCoreSettingsList list = nullptr;
  // Eight game settings and the four of the service give 12.
  ASSERT_EQ(settings.GetPublishedList(&list), 12);
  const NetCoreSettingsQuantizer* expected[] = {
      &settings.mode,          &settings.map,        &settings.friendlyFire,
      &settings.second,        &settings.rounds,     &settings.pointLimit,
      &settings.scoreLimit,    &settings.roundTime,  &settings.RankedSetting(),
      &settings.LinkPortSetting(), &settings.PingPortSetting(),
      &settings.ZeroPlayerTimeoutSetting()};
  // Compares addresses, so the list must hold the settings themselves and not copies with equal
  // values.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(list[i], expected[i]) << i;

  settings.ReleasePublishedList(list);
  EXPECT_EQ(settings.releaseCalls, 1);
  settings.ReleasePublishedList(list);
  EXPECT_EQ(settings.releaseCalls, 1) << "a list is released once";

  // A second list without a release gives up the first's derived list.
  settings.GetPublishedList(&list);
  // The first of these two calls takes a fresh list after the release above; this one finds it
  // still held and releases it, which brings the count to 2. With the request at the start, that
  // makes three requests for derived settings.
  settings.GetPublishedList(&list);
  EXPECT_EQ(settings.releaseCalls, 2);
  EXPECT_EQ(settings.getDerivedCalls, 3);

  settings.withoutGameSettings = true;
  // This call gives up the list still held from before, and the release count reaches 3 here. The
  // new list has no game part, so releasing it below adds nothing.
  ASSERT_EQ(settings.GetPublishedList(&list), 4);
  EXPECT_EQ(list[0], &settings.RankedSetting());
  EXPECT_EQ(list[3], &settings.ZeroPlayerTimeoutSetting());
  settings.ReleasePublishedList(list);
  EXPECT_EQ(settings.releaseCalls, 3) << "only the earlier combined list was released";
}

TEST(SettingsMagic, TakesTheGameVersionsLow16Bits) {
  SetSettingsGameVersion(34);
  EXPECT_EQ(GetSettingsMagic(), 0x114F0022u);
  // 0x12345 loses its leading 1: the lower half becomes 0x2345 and the upper half stays 0x114F.
  SetSettingsGameVersion(0x12345);
  EXPECT_EQ(GetSettingsMagic(), 0x114F2345u);
  // The version is still 0x12345 from the step above, so the old magic can come back only if this
  // call sets it.
  ApplyServerIdentity();
  EXPECT_EQ(GetSettingsMagic(), 0x114F0022u) << "the server's identity sets it";
}

// ---------------------------------------------------------------------------------------------
// PARAMS

TEST(PlainText, TheLobbyGameOnMap182) {
  Lobby lobby;
  // Words are hex and a zero is left empty: b6 is 182, c8 is 200, a is 10, e4a is 3658 and e68 is
  // 3688. The empty words are friendly fire, second option, score limit, ranked and time-out.
  EXPECT_EQ(lobby.Params(), "8,b6,,,5,c8,,a,,e4a,e68,,114f0022");

  // n game settings give n + 5 words, the magic last.
  char record[256] = "";
  ASSERT_GT(EncodeToPlainText(lobby.count, lobby.list, record, sizeof record, "PARAMS"), 0);
  int32_t words[40];
  // The buffer size and the result are both in bytes: 13 words of 4 bytes make 52.
  const int filled = TagFieldGetStructure(TagFieldFind(record, "PARAMS"), words, sizeof words, "l*");
  ASSERT_EQ(filled, 13 * 4);
  EXPECT_EQ(static_cast<uint32_t>(words[12]), 0x114F0022u);

  // A record that cannot take the field is refused and keeps what it had.
  char small[20] = "NAME=x\n";
  EXPECT_EQ(EncodeToPlainText(lobby.count, lobby.list, small, sizeof small, "PARAMS"), -1);
  EXPECT_STREQ(small, "NAME=x\n");
}

// The text holds its place with an empty word after the round time, so the ranked flag and ports
// behind it keep their positions.
TEST(PlainText, TextSettingsPublishZero) {
  Lobby lobby(1);
  lobby.settings.Text(0).SetText("hello");
  EXPECT_EQ(lobby.Params(), "8,b6,,,5,c8,,a,,,e4a,e68,,114f0022");
}

TEST(PlainText, DecodedWordsReachOnlySettingsThatTakeThem) {
  struct Case {
    const char* name;
    const char* params;
    std::vector<std::string> expected;  // mode .. time-out
  };
  // In list order: mode, map, friendly fire, second option, rounds, point limit, score
  // limit, round time, the text setting, ranked, link port, ping port, zero-player time-out.
  const std::vector<std::string> start = {"8", "182", "0", "0", "5", "200", "0", "10",
                                          "text:keep", "0", "3658", "3688", "0"};
  // The words are hex: 1f4 is 500 and ea60 is 60000. In the refused row each word misses narrowly
  // where it can: b8 is 184, one past the last map, and c9 is 201, one past a listed point limit;
  // the ninth word meets the text setting and is dropped, and 10000 is 65536 for the ranked flag.
  // In the last row reading stops after the 3, so the c8 behind the blank is never used.
  const Case cases[] = {
      {"every word taken", "3,b5,2,1,-1,1f4,32,1e,7,1,1000,1001,ea60,114f0022",
       {"3", "181", "2", "1", "-1", "500", "50", "30", "text:keep", "1", "4096", "4097",
        "60000"}},
      // Missing words read -1: rounds take it ("infinite"), nothing else has it as a choice.
      // Without this a short PARAMS would end the game at once (a -1 time-out).
      {"short", "2,b7",
       {"2", "183", "0", "0", "-1", "200", "0", "10", "text:keep", "0", "3658", "3688", "0"}},
      {"empty", "",
       {"8", "182", "0", "0", "-1", "200", "0", "10", "text:keep", "0", "3658", "3688", "0"}},
      {"refused words", "7,b8,3,2,4,c9,5,b,2,10000,-1,-1,-5,114f0022", start},
      {"another magic is not compared", "8,b6,,,a,c8,,a,,,e4a,e68,,12340001",
       {"8", "182", "0", "0", "10", "200", "0", "10", "text:keep", "0", "3658", "3688", "0"}},
      {"ends at a blank", "8,b6,,,3 ,c8",
       {"8", "182", "0", "0", "3", "200", "0", "10", "text:keep", "0", "3658", "3688", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new lobby for each case, so a value left by one row cannot satisfy the next.
    Lobby lobby(1);
    lobby.settings.Text(0).SetText("keep");
    // Decoding succeeds even for the empty and refused rows; a caller learns from the result that
    // the list was processed, not that its words were taken.
    ASSERT_TRUE(DecodeFromPlainText(lobby.count, lobby.list, c.params));
    EXPECT_EQ(lobby.State(), c.expected);
  }
  // A null pointer behaves like an empty value: the call succeeds and rounds alone moves to -1.
  Lobby lobby;
  ASSERT_TRUE(DecodeFromPlainText(lobby.count, lobby.list, nullptr));
  EXPECT_EQ(lobby.settings.rounds.GetValue(), -1) << "a missing value has no words";
}

TEST(PlainText, RoundTripsEveryValueOfTheLobby) {
  Lobby from;
  // The values differ from the defaults of the second lobby, so they can match only if they were
  // decoded. Among them are the negative round count, the highest port and the largest time-out,
  // which needs eight hex digits.
  from.settings.mode.SetValue(5);
  from.settings.map.SetValue(181);
  from.settings.rounds.SetValue(-1);
  from.settings.scoreLimit.SetValue(100);
  from.settings.SetRankedFlag(1);
  from.settings.SetServicePorts(65535, 1);
  from.settings.SetZeroPlayerTimeout(INT32_MAX);
  const std::string params = from.Params();
  Lobby to;
  ASSERT_TRUE(DecodeFromPlainText(to.count, to.list, params.c_str()));
  EXPECT_EQ(to.State(), from.State()) << params;
}

TEST(PlainText, BothFormsHoldAtMost30Settings) {
  // One more setting than a list may have, so both sides of the limit use the same objects.
  std::vector<NetCoreSettingsIntQuantizer> settings(31);
  std::vector<NetCoreSettingsQuantizer*> list;
  for (auto& s : settings) {
    s.SetupRange(1, "n", "", 0, 100, 0, true);
    list.push_back(&s);
  }
  char record[512] = "";
  EXPECT_GT(EncodeToPlainText(30, list.data(), record, sizeof record, "PARAMS"), 0);
  // The refused call leaves the field of 30 words in the record, and the decoding below reads that
  // field.
  EXPECT_EQ(EncodeToPlainText(31, list.data(), record, sizeof record, "PARAMS"), -1);
  const char* value = TagFieldFind(record, "PARAMS");
  // Setting the last of the 30 to 50 first shows that decoding reaches it: the field still holds
  // 1.
  settings[29].SetValue(50);
  EXPECT_TRUE(DecodeFromPlainText(30, list.data(), value));
  EXPECT_EQ(settings[29].GetValue(), 1);
  settings[0].SetValue(50);
  // The count is checked before the first word is applied, otherwise setting 0 would go back to 1.
  EXPECT_FALSE(DecodeFromPlainText(31, list.data(), value));
  EXPECT_EQ(settings[0].GetValue(), 50) << "a refused list is left alone";
}

// ---------------------------------------------------------------------------------------------
// The bit-packed form

TEST(BitBlob, TheLobbyGameOnMap182) {
  Lobby lobby;
  const std::vector<uint8_t> blob = lobby.Blob();
  // Width 12 (3688 - 0 + 1 values): 96 + 12 x 13 = 252 bits.
  ASSERT_EQ(blob.size(), 32u);
  const std::vector<uint8_t> header(blob.begin(), blob.begin() + 12);
  // Three 32-bit numbers, high byte first: the magic, the smallest value 0 and the largest value
  // 3688, which is 0x0E68. The smallest and largest are taken over the actual values, not over the
  // limits of the settings.
  EXPECT_EQ(header, (std::vector<uint8_t>{0x11, 0x4F, 0x00, 0x22, 0, 0, 0, 0, 0, 0, 0x0E, 0x68}));
  // First setting: kind bit 0, then 8 in 12 bits: 0000 0000 1000 | 0...
  EXPECT_EQ(blob[12], 0x00);
  // The last five bits of the 8 are 01000; the kind bit of the map and the first two bits of 182
  // follow, all zero, which gives 0x40.
  EXPECT_EQ(blob[13], 0x40);

  char record[128] = "";
  ASSERT_GT(EncodeToBase64Field(lobby.count, lobby.list, record, sizeof record, "BLOB"), 0);
  char text[128] = "";
  // 32 bytes make 11 groups of three, the last one padded, and each group takes 4 characters: 44.
  EXPECT_EQ(TagFieldGetString(TagFieldFind(record, "BLOB"), text, sizeof text, ""), 44);

  Lobby to;
  // Moves the target away from the source first; otherwise both would be equal before anything was
  // decoded.
  to.settings.mode.SetValue(2);
  to.settings.SetServicePorts(1, 2);
  ASSERT_TRUE(DecodeFromBitBlob(blob.data(), static_cast<int32_t>(blob.size()), to.count, to.list));
  EXPECT_EQ(to.State(), lobby.State());
}

// Equal values and text lengths take one bit each.
TEST(BitBlob, EqualValuesUseAWidthOfOneBit) {
  NetCoreSettingsIntQuantizer a, b, c;
  a.SetupRange(3, "a", "", 0, 10, 0, true);
  b.SetupRange(3, "b", "", 0, 10, 0, true);
  c.SetupText("c", "", 0, 0, 0, true, false);
  c.SetText("xyz");
  NetCoreSettingsQuantizer* list[] = {&a, &b, &c};
  uint8_t blob[64];
  int32_t size = sizeof blob;
  ASSERT_TRUE(EncodeToBitBlob(3, list, &size, blob));
  // After the 96 header bits each number takes a kind bit and one value bit, the text a kind bit,
  // one length bit and 24 bits of characters: 126 bits, rounded up to 16 bytes.
  EXPECT_EQ(size, (96 + 2 + 2 + 2 + 24 + 7) / 8);
  // After the header: 0 0 | 0 0 | 1 0 | 'x' ...
  EXPECT_EQ(blob[12], 0x08 | ('x' >> 6));
}

TEST(BitBlob, RoundTrips) {
  struct Value {
    int32_t minimum, maximum, value;
    const char* text;  // non-null: a text setting
  };
  struct Case {
    const char* name;
    std::vector<Value> values;
  };
  const std::string longText(255, 'L');
  const Case cases[] = {
      {"one", {{0, 1, 1, nullptr}}},
      {"negative", {{-500, 500, -500, nullptr}, {-500, 500, 499, nullptr}}},
      {"the whole 32-bit span", {{INT32_MIN, INT32_MAX, INT32_MIN, nullptr},
                                 {INT32_MIN, INT32_MAX, INT32_MAX, nullptr}}},
      {"texts", {{0, 9, 9, nullptr}, {0, 0, 0, "hello world"}, {0, 0, 0, ""},
                 {0, 0, 0, longText.c_str()}, {0, 0, 0, "\x7f\xff\x01"}}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.values.size();
    // Both vectors have their full size before addresses go into the lists, so the pointers stay
    // valid.
    std::vector<NetCoreSettingsIntQuantizer> from(n), to(n);
    std::vector<NetCoreSettingsQuantizer*> fromList, toList;
    for (size_t i = 0; i < n; ++i) {
      const Value& v = c.values[i];
      for (auto* side : {&from, &to}) {
        auto& s = (*side)[i];
        if (v.text != nullptr) {
          // The flag alternates with the position, so the four texts of one case cover both text
          // forms in the same blob.
          s.SetupText("t", "", 0, 0, 0, true, i % 2 == 0);
        } else {
          // For the full span the default is 0 instead of the minimum, so the decoded INT32_MIN
          // differs from what the target started with.
          s.SetupRange(v.minimum == INT32_MIN ? 0 : v.minimum, "r", "", v.minimum, v.maximum, 0, true);
        }
      }
      if (v.text != nullptr) from[i].SetText(v.text); else from[i].SetValue(v.value);
      fromList.push_back(&from[i]);
      toList.push_back(&to[i]);
    }
    uint8_t blob[kBitBlobMaxBytes];
    int32_t size = sizeof blob;
    // The case without settings runs through here as well: an empty list must encode and decode
    // without failing.
    ASSERT_TRUE(EncodeToBitBlob(static_cast<int32_t>(n), fromList.data(), &size, blob));
    ASSERT_TRUE(DecodeFromBitBlob(blob, size, static_cast<int32_t>(n), toList.data()));
    EXPECT_EQ(Snapshot(static_cast<int32_t>(n), toList.data()),
              Snapshot(static_cast<int32_t>(n), fromList.data()));
  }
}

TEST(BitBlob, RefusedBlobsApplyNothing) {
  // The source differs from the targets below in its mode and text, so a blob applied in part
  // would show in the comparison.
  Lobby source(1);
  source.settings.Text(0).SetText("abc");
  source.settings.mode.SetValue(3);
  const std::vector<uint8_t> good = source.Blob();

  // Overwrites width bits of a copy of the good blob, starting at the given bit, highest bit first
  // as in the format. Bit 0 is the top bit of byte 0, so bit 16 with 16 bits replaces the low half
  // of the magic.
  auto withField = [&](size_t bit, int width, uint32_t value) {
    std::vector<uint8_t> blob = good;
    for (int i = 0; i < width; ++i, ++bit) {
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
      if ((value >> (width - 1 - i)) & 1u) blob[bit / 8] |= mask; else blob[bit / 8] &= ~mask;
    }
    return blob;
  };
  // Width 12 here (0 to 3688): setting i starts at bit 96 + 13 i.
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
  };
  // The minimum starts at bit 32 and the maximum at bit 64. The text is setting 8, so its kind bit
  // is 200 and its 12-bit length starts at 201; 200 characters would need 1600 bits, while the
  // whole blob has 37 bytes. That fault appears after eight readable numbers, so nothing may be
  // applied until the whole blob has been checked.
  const Case cases[] = {
      {"another game version", withField(16, 16, 0x0023)},
      {"maximum below minimum", withField(32, 32, 4000)},
      {"a text bit for an integer setting", withField(96, 1, 1)},
      {"an integer bit for the text setting", withField(96 + 13 * 8, 1, 0)},
      {"a text longer than the data", withField(96 + 13 * 8 + 1, 12, 200)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lobby target(1);
    target.settings.Text(0).SetText("old");
    const std::vector<std::string> before = target.State();
    EXPECT_FALSE(DecodeFromBitBlob(c.blob.data(), static_cast<int32_t>(c.blob.size()),
                                   target.count, target.list));
    EXPECT_EQ(target.State(), before);
  }
  // Cut at every byte: refused, nothing applied and nothing read past the length (the
  // sanitizers see a heap block of exactly that size).
  for (size_t length = 0; length < good.size(); ++length) {
    Lobby target(1);
    const std::vector<std::string> before = target.State();
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
    EXPECT_FALSE(DecodeFromBitBlob(cut.data(), static_cast<int32_t>(length), target.count,
                                   target.list)) << length;
    EXPECT_EQ(target.State(), before) << length;
  }
  Lobby target(1);
  // The same blob uncut is taken, which shows that the refusals above came from the changes and
  // cuts.
  ASSERT_TRUE(DecodeFromBitBlob(good.data(), static_cast<int32_t>(good.size()), target.count,
                                target.list));
  EXPECT_EQ(target.State(), source.State());
}

// A blob that is well formed but holds an unsuitable value still succeeds; only the setting
// concerned keeps what it had.
TEST(BitBlob, AValueASettingCannotTakeLeavesOnlyThatSetting) {
  Lobby source;
  source.settings.mode.SetValue(7);  // no mode of the lobby
  source.settings.map.SetValue(181);
  // Needs a source that stores 70000 although a port ends at 65535. The blob's range then reaches
  // 70000, so each value takes 17 bits instead of 12, and the other settings must still decode at
  // that width.
  source.settings.SetServicePorts(3000, 70000);  // no port
  Lobby target;
  const std::vector<uint8_t> blob = source.Blob();
  ASSERT_TRUE(DecodeFromBitBlob(blob.data(), static_cast<int32_t>(blob.size()), target.count,
                                target.list));
  // 8 and 3688 are the target's own values from before, while the map and link port came from the
  // blob.
  EXPECT_EQ(target.settings.mode.GetValue(), 8);
  EXPECT_EQ(target.settings.map.GetValue(), 181);
  EXPECT_EQ(target.settings.GetLinkPort(), 3000);
  EXPECT_EQ(target.settings.GetPingPort(), 3688);
}

TEST(BitBlob, EncodingStaysWithin1024BytesAndTheBuffer) {
  Lobby lobby;
  // One byte less than the 32 this lobby needs. The refusal leaves size at the capacity instead of
  // reporting a length.
  uint8_t small[31];
  int32_t size = sizeof small;
  EXPECT_FALSE(EncodeToBitBlob(lobby.count, lobby.list, &size, small));
  EXPECT_EQ(size, 31);

  // Four texts of 255 characters take 1033 bytes, three 778.
  std::vector<NetCoreSettingsIntQuantizer> texts(4);
  std::vector<NetCoreSettingsQuantizer*> list;
  const std::string longText(255, 'x');
  // With equal lengths each text takes 2 + 2040 bits: three and the header make 6222 bits, four
  // make 8264.
  for (auto& t : texts) {
    t.SetupText("t", "", 0, 0, 0, true, false);
    t.SetText(longText.c_str());
    list.push_back(&t);
  }
  std::vector<uint8_t> big(4096);
  size = 4096;
  EXPECT_TRUE(EncodeToBitBlob(3, list.data(), &size, big.data()));
  // Set again because the successful call above replaced the capacity with the length written. The
  // buffer has room for 1033 bytes, so the refusal comes from the 1024-byte limit.
  size = 4096;
  EXPECT_FALSE(EncodeToBitBlob(4, list.data(), &size, big.data()));
  char record[4096] = "";
  // The base64 form falls under the same limit, even though this record could hold the longer
  // text.
  EXPECT_EQ(EncodeToBase64Field(4, list.data(), record, sizeof record, "BLOB"), -1);
}

}  // namespace
}  // namespace net_core_settings_test
