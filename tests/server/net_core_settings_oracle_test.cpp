// The stand-in's own reader of the published settings (tools/standin/game_params.py, written
// from the formats) reads what the server writes, and the server reads the blobs it writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "online/services/tag_field.h"
#include "server/net_core_settings_fixture.h"
#include "server/online/net_core_settings.h"

namespace net_core_settings_oracle_test {
namespace {

// Two lower-case digits a byte, high half first, so 0x4F gives "4f". The answers are compared as
// strings, so the case of the digits matters.
std::string Hex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = static_cast<const uint8_t*>(data)[i];
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Reads the digits in pairs and ignores an odd one at the end; an empty string gives no bytes.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Sends all requests to the stand-in's program at once and returns its answers, one a line.
std::vector<std::string> AskStandIn(const std::vector<std::string>& requests) {
  // mkstemp replaces the X's in this array, so it must be writable and holds the real name
  // afterwards. The descriptor is closed at once because the stream below opens the file again by
  // name.
  char path[] = "/tmp/settings_oracle_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  {
    // The inner scope closes the stream, which flushes the requests to disk before the program
    // starts to read them.
    std::ofstream file(path);
    for (const std::string& request : requests) file << request << "\n";
  }
  const std::string command = std::string("PYTHONPATH='") + AGFX_TOOLS_DIR +
                              "' /usr/bin/python3 -m standin.game_params < '" + path + "'";
  std::vector<std::string> answers;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe != nullptr) {
    std::string line;
    // The character stays an int so that a 0xFF byte is not mistaken for EOF. A line counts as an
    // answer once its newline arrives; an unfinished last line is dropped and shows up as a wrong
    // number of answers.
    for (int c = fgetc(pipe); c != EOF; c = fgetc(pipe)) {
      if (c == '\n') {
        answers.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    // pclose waits for the program and returns its exit status, so a script that fails is reported
    // here as well as by its missing answers.
    EXPECT_EQ(pclose(pipe), 0);
  }
  unlink(path);
  return answers;
}

// One setting of a case: a range with its value, or a text.
struct Item {
  bool text;
  int32_t minimum, maximum, value;
  std::string chars;
};
Item Number(int32_t minimum, int32_t maximum, int32_t value) {
  return {false, minimum, maximum, value, ""};
}
Item Text(std::string chars) { return {true, 0, 0, 0, std::move(chars)}; }

// Settings set up from items; `fill` gives them the items' values.
struct Settings {
  // The vector has its full size before the first address is taken; growing it inside the loop
  // would leave dangling pointers in list.
  Settings(const std::vector<Item>& items, bool fill) : settings(items.size()) {
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.text) {
        settings[i].SetupText("t", "", 0, 0, 0, true, false);
        // The length is passed along, so the text does not depend on a terminator.
        if (fill) settings[i].SetText(item.chars.c_str(), static_cast<int32_t>(item.chars.size()));
      } else {
        // The default is the minimum, so an unfilled list differs from a filled one wherever the
        // item's value lies above its minimum.
        settings[i].SetupRange(item.minimum, "n", "", item.minimum, item.maximum, 0, true);
        if (fill) settings[i].SetValue(item.value);
      }
      list.push_back(&settings[i]);
    }
  }
  int32_t Count() const { return static_cast<int32_t>(list.size()); }

  std::vector<NetCoreSettingsIntQuantizer> settings;
  std::vector<NetCoreSettingsQuantizer*> list;
};

// One letter a setting, in list order: a number, a text and a number give "iti". The request names
// the kinds that the reader should expect.
std::string Kinds(const std::vector<Item>& items) {
  std::string kinds;
  for (const Item& item : items) kinds += item.text ? 't' : 'i';
  return kinds;
}

// How the stand-in writes a decoded list.
std::string Expected(const std::vector<Item>& items) {
  std::string text;
  for (const Item& item : items) {
    if (!text.empty()) text += ' ';
    // Texts travel as hex, so blanks, quotes and high bytes cannot break the line format; an empty
    // text still leaves a visible "t:".
    text += item.text ? "t:" + Hex(item.chars.data(), item.chars.size())
                      : std::to_string(item.value);
  }
  return text;
}

struct Case {
  const char* name;
  std::vector<Item> items;
};

// Builds the same cases on each call, so both tests and the refused request below work on
// identical settings. They cover values at both ends of a range, the full 32-bit span, a text of
// 255 bytes and a list of 30 settings.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"the lobby game on map 182",
       {Number(0, 8, 8), Number(0, 999, 182), Number(0, 2, 0), Number(0, 1, 0),
        Number(-1, 10, 5), Number(0, 500, 200), Number(0, 100, 0), Number(0, 30, 10),
        Number(0, 1, 0), Number(0, 65535, 3658), Number(0, 65535, 3688),
        Number(0, INT32_MAX, 0)}},
      {"negative values and a text",
       {Number(-500, 500, -500), Text("hi there, \"you\" = 100%"), Number(-500, 500, 499),
        Number(-1, 10, -1)}},
      {"the whole 32-bit span",
       {Number(INT32_MIN, INT32_MAX, INT32_MIN), Number(INT32_MIN, INT32_MAX, INT32_MAX),
        Number(INT32_MIN, INT32_MAX, -1), Number(INT32_MIN, INT32_MAX, 0x7FFF0000)}},
      {"equal values and lengths", {Number(0, 9, 3), Number(0, 9, 3), Text("abc")}},
      {"long texts of high bytes", {Text(std::string(255, '\xe9')), Text(""), Number(0, 0, 0)}},
  };
  // Thirty settings of assorted ranges, from a fixed sequence.
  Case many{"thirty settings", {}};
  // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform.
  uint32_t state = 12345;
  for (int i = 0; i < 30; ++i) {
    state = state * 1103515245u + 12345u;
    // The minimum lies in -999 to 0 and the maximum in 0 to 99999, so the span used as divisor
    // below is at least 1 and cannot overflow.
    const int32_t minimum = -static_cast<int32_t>(state % 1000);
    const int32_t maximum = static_cast<int32_t>((state >> 8) % 100000);
    many.items.push_back(
        Number(minimum, maximum, minimum + static_cast<int32_t>((state >> 4) % (maximum - minimum + 1))));
  }
  cases.push_back(many);
  return cases;
}

// Queues three requests for each case (the plain words, the raw blob and the base64 field) and
// sends them in one run of the program. The requests, expected answers and names grow in step, so
// one index links them.
TEST(SettingsOracle, TheStandInReadsWhatTheServerWrites) {
  // Version 34 is 0x22, the low half of the magic 114f0022 used in the requests.
  SetSettingsGameVersion(34);
  const std::string magic = "114f0022";
  std::vector<std::string> requests, expected, names;
  for (const Case& c : Cases()) {
    Settings from(c.items, true);
    char record[2048] = "";
    // Both fields go into one record, so looking up PARAMS afterwards also shows that adding BLOB
    // left it readable.
    ASSERT_GT(EncodeToPlainText(from.Count(), from.list.data(), record, sizeof record, "PARAMS"), 0);
    ASSERT_GT(EncodeToBase64Field(from.Count(), from.list.data(), record, sizeof record, "BLOB"), 0);
    // The values as written, up to the field's line end.
    auto raw = [&](const char* key) {
      const std::string value = TagFieldFind(record, key);
      return value.substr(0, value.find('\n'));
    };
    std::string plain;
    // A text has no number in the plain form and is expected as 0. The magic follows the settings
    // as one more word, in decimal: 0x114F0022 is 290390050.
    for (const Item& item : c.items) plain += std::to_string(item.text ? 0 : item.value) + " ";
    requests.push_back("params " + std::to_string(c.items.size()) + " " + raw("PARAMS"));
    expected.push_back(plain + std::to_string(0x114F0022));
    names.push_back(std::string(c.name) + ": PARAMS");

    uint8_t blob[kBitBlobMaxBytes];
    int32_t size = sizeof blob;
    ASSERT_TRUE(EncodeToBitBlob(from.Count(), from.list.data(), &size, blob));
    requests.push_back("blob " + magic + " " + Kinds(c.items) + " " + Hex(blob, static_cast<size_t>(size)));
    expected.push_back(Expected(c.items));
    names.push_back(std::string(c.name) + ": blob");
    requests.push_back("field " + magic + " " + Kinds(c.items) + " " + raw("BLOB"));
    expected.push_back(Expected(c.items));
    names.push_back(std::string(c.name) + ": base64 field");
  }
  // Another game version is refused.
  requests.push_back("field 114f0023 iiiiiiiiiiii " + [] {
    Settings lobby(Cases()[0].items, true);
    char record[256] = "";
    EncodeToBase64Field(lobby.Count(), lobby.list.data(), record, sizeof record, "B");
    const std::string value = TagFieldFind(record, "B");
    return value.substr(0, value.find('\n'));
  }());
  expected.push_back("refused the blob's magic is not 114f0023");
  names.push_back("another game version");

  const std::vector<std::string> answers = AskStandIn(requests);
  // Stops on a wrong number of answers, since the loop below would otherwise index past the end or
  // pair answers with the wrong requests.
  ASSERT_EQ(answers.size(), requests.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], expected[i]) << names[i] << "\n" << requests[i];
  }
}

// Goes the other way: the program encodes the items, the server decodes them, and then the
// server's own encoding must give the same bytes.
TEST(SettingsOracle, TheServerReadsTheStandInsBlobs) {
  SetSettingsGameVersion(34);
  const std::vector<Case> cases = Cases();
  std::vector<std::string> requests;
  for (const Case& c : cases) {
    // No ranges are sent, just kinds and values, so the program has to work out the blob's common
    // minimum and width from the values alone.
    std::string request = "encode-blob 114f0022";
    for (const Item& item : c.items) {
      request += item.text ? " t:" + Hex(item.chars.data(), item.chars.size())
                           : " i:" + std::to_string(item.value);
    }
    requests.push_back(request);
  }
  const std::vector<std::string> answers = AskStandIn(requests);
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<uint8_t> blob = FromHex(answers[i]);
    ASSERT_FALSE(blob.empty()) << answers[i];
    // One side holds the expected values, the other has the same set-up but no values, so what it
    // shows after decoding came from the blob or equals its default.
    Settings from(cases[i].items, true);
    Settings to(cases[i].items, false);
    ASSERT_TRUE(DecodeFromBitBlob(blob.data(), static_cast<int32_t>(blob.size()), to.Count(),
                                  to.list.data()));
    EXPECT_EQ(settings_test::Snapshot(to.Count(), to.list.data()),
              settings_test::Snapshot(from.Count(), from.list.data()));
    // Byte for byte what the server writes.
    uint8_t ours[kBitBlobMaxBytes];
    // Holds the buffer's capacity on entry and the number of bytes written on return.
    int32_t size = sizeof ours;
    ASSERT_TRUE(EncodeToBitBlob(from.Count(), from.list.data(), &size, ours));
    EXPECT_EQ(Hex(ours, static_cast<size_t>(size)), answers[i]);
  }
}

}  // namespace
}  // namespace net_core_settings_oracle_test
