/*
 * Tests an XML reader that works straight on text in memory and hands out pointers to elements
 * inside it. For the fixture files, a path question goes both to the reader, through Answer, and
 * to a Python peer process, and the two answer lines must be equal. The other tests mostly read
 * short literal texts and compare with values worked out by hand. A failed search gives null, and
 * a getter with nothing usable to read gives the caller's default, so many defaults here are
 * numbers that no correct reading would produce.
 */
#include "online/services/xml_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace xml_reader_test {
namespace {

std::string FixturePath(const std::string& name) {
  return RepositoryRoot() + "/tests/online/fixtures/xml/" + name;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFixture(const std::string& name) {
  std::ifstream file(FixturePath(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The element pointer stands on the '<', so the name starts one further and keeps any prefix, as
// in "s:Body". The unsigned comparison stops at white space and at the terminating zero, while
// bytes of 0x80 and up, negative where char is signed, still count as part of the name.
std::string Name(const char* element) {
  std::string name;
  for (const char* p = element + 1; static_cast<unsigned char>(*p) > ' ' && *p != '>' && *p != '/';
       ++p) {
    name += *p;
  }
  return name;
}

// Hex keeps spaces and line breaks out of the one-line answer. Empty text needs a word of its own:
// "-" for content but "empty" for an attribute, where "-" already means there is none.
std::string HexOr(const std::string& text, const char* empty) {
  return text.empty() ? empty : online_test::Hex(text.data(), text.size());
}

// The reader's answer in the oracle's words.
std::string Answer(const std::string& text, const std::string& path, const std::string& attribute) {
  const char* element = XmlFind(text.c_str(), path.c_str());
  if (element == nullptr) return "none";
  char buffer[512];
  XmlContentGetString(element, buffer, sizeof buffer, "");
  std::string answer = "found " + Name(element) + " " + HexOr(buffer, "-") + " ";
  if (attribute == "-") return answer + "-";
  if (XmlAttribFind(element, attribute.c_str()) == nullptr) return answer + "-";
  XmlAttribGetString(element, attribute.c_str(), buffer, sizeof buffer, nullptr);
  return answer + HexOr(buffer, "empty");
}

// Python's parser (tests/online/peers/xml_oracle.py) answers the same path questions; the
// reader must find the same element, text and attribute value.
TEST(XmlReader, FindsWhatPythonsParserFinds) {
  struct Case {
    const char* file;
    const char* path;
    const char* attribute;
  };
  // Near misses are asked as well as plain hits: "nam" is only the start of the attribute "name",
  // and "Envelope" leaves out the namespace prefix. "%*" stands for a run of characters within a
  // name.
  const Case cases[] = {
      {"gateway_description.xml", "root.device.deviceType", "-"},
      {"gateway_description.xml", "root.device.manufacturer", "-"},
      {"gateway_description.xml", "root.device.serviceList.service.controlURL", "-"},
      {"gateway_description.xml", "root.device.deviceList.device.deviceList.device.UDN", "-"},
      {"gateway_description.xml",
       "root.device.deviceList.device.deviceList.device.serviceList.service.serviceType", "-"},
      {"gateway_description.xml", "root.device.presentationURL", "-"},
      {"gateway_description.xml", "root.URLBase", "-"},
      {"gateway_description.xml", "root.%*Version.major", "-"},
      {"external_address.xml",
       "%*:Envelope.%*:Body.%*:GetExternalIPAddressResponse.NewExternalIPAddress", "-"},
      {"external_address.xml", "%*:Envelope", "s:encodingStyle"},
      {"fault_soap_prefix.xml", "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError.errorCode", "-"},
      {"fault_soap_prefix.xml", "%*:Envelope.%*:Body.%*:Fault.faultstring", "-"},
      {"fault_s_prefix.xml", "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError.errorCode", "-"},
      {"fault_s_prefix.xml", "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError", "xmlns"},
      {"fault_s_prefix.xml", "Envelope", "-"},
      {"tricky.xml", "doc.item", "name"},
      {"tricky.xml", "doc.item", "note"},
      {"tricky.xml", "doc.item", "nam"},
      {"tricky.xml", "doc.item.value", "-"},
      {"tricky.xml", "doc.group.entry", "id"},
      {"tricky.xml", "doc.group.extra", "-"},
      {"tricky.xml", "doc.%*:item", "name"},
      {"tricky.xml", "doc.namespaced:item", "name"},
      {"tricky.xml", "doc.%*m", "name"},
  };
  online_test::PeerProcess oracle(
      {"/usr/bin/python3", RepositoryRoot() + "/tests/online/peers/xml_oracle.py"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.path + " " + c.attribute);
    oracle.WriteLine(FixturePath(c.file) + " " + c.path + " " + c.attribute);
    const std::string expected = oracle.ReadLine(60);
    // Even a miss is answered with "none", so an empty line means the oracle gave no answer at
    // all.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Answer(ReadFixture(c.file), c.path, c.attribute), expected);
  }
}

// Siblings after comments, CDATA and quoted values holding "<", "/>" and "</" are found.
TEST(XmlReader, SkipsPassOverCommentsCdataAndQuotedValues) {
  const std::string text = ReadFixture("tricky.xml");
  // The element pointers lead into `text`, which therefore has to outlive them.
  const char* item = XmlFind(text.c_str(), "doc.item");
  ASSERT_NE(item, nullptr);
  const char* names[] = {"first", "second", "third", "fourth"};
  for (const char* name : names) {
    ASSERT_NE(item, nullptr) << name;
    char buffer[32];
    XmlAttribGetString(item, "name", buffer, sizeof buffer, nullptr);
    EXPECT_STREQ(buffer, name);
    item = XmlNext(item);
  }
  EXPECT_EQ(item, nullptr);  // namespaced:item has another name
  // The first item is self-closing, so the path ends there; later items are not tried.
  EXPECT_EQ(XmlFind(text.c_str(), "doc.item.sub"), nullptr);
  char padded[32];
  const char* fourth = XmlNext(XmlNext(XmlNext(XmlFind(text.c_str(), "doc.item"))));
  // A path that opens with a dot starts below the given element, here the fourth item. The result
  // is the length without the terminator: "padded text" is 11.
  EXPECT_EQ(XmlContentGetString(XmlFind(fourth, ".sub"), padded, sizeof padded, ""), 11);
  EXPECT_STREQ(padded, "padded text");
  // A token shorter than four characters is filled with spaces on the left: "x" is 0x78 after
  // three 0x20.
  EXPECT_EQ(XmlAttribGetToken(XmlFind(fourth, ".sub"), "kind", 0), 0x20202078u);
}

TEST(XmlReader, FirstMatchIsFinal) {
  const char* text = "<a><b><c>1</c></b><b><d>2</d></b></a>";
  // The search settles on the first <b>, which has only <c>, and does not go back to try the
  // second. The checks below reach <d> by stepping there with XmlNext.
  EXPECT_EQ(XmlFind(text, "a.b.d"), nullptr);
  EXPECT_EQ(XmlContentGetInteger(XmlFind(text, "a.b.c"), -9), 1);
  EXPECT_EQ(XmlContentGetInteger(XmlNext(XmlFind(text, "a.b")), -9), 0) << "its text is <d>";
  EXPECT_EQ(XmlContentGetInteger(XmlFind(XmlNext(XmlFind(text, "a.b")), ".d"), -9), 2);
  // "%*" stays within the element name: it does not run on into the attributes.
  EXPECT_EQ(XmlFind("<a x=\":Body\"><y/></a>", "%*:Body"), nullptr);
  // Scans stop at the text's end.
  EXPECT_EQ(XmlFind("<a><b", "a.b.c"), nullptr);
  EXPECT_EQ(XmlSkip("<a><!-- open"), nullptr);
  EXPECT_EQ(XmlFind("<a x=\"unterminated><b/></a>", "a.b"), nullptr);
}

TEST(XmlReader, TextEntitiesAndDefaults) {
  char buffer[64];
  struct Case {
    const char* text;
    const char* expected;
  };
  // An unknown or broken entity has its "&" turned into "~" and the rest kept. A character number
  // is cut to its low byte, so &#x4a3; gives 0xa3, and a known name is accepted without its
  // semicolon. White space at both ends is trimmed.
  const Case cases[] = {
      {"<v>&lt;a&gt;</v>", "<a>"},
      {"<v>&nope;x</v>", "~nope;x"},
      {"<v>&#65;&#x42;&#x4a3;&#x</v>", "AB\xa3~#x"},
      {"<v> \t spaced \r\n</v>", "spaced"},
      {"<v>&amp&quot;&apos;</v>", "&\"'"},
  };
  for (const Case& c : cases) {
    XmlContentGetString(c.text, buffer, sizeof buffer, "default");
    EXPECT_STREQ(buffer, c.expected) << c.text;
  }
  EXPECT_EQ(XmlContentGetString("<v/>", buffer, sizeof buffer, "dflt"), 4);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(XmlContentGetString("<v/>", buffer, sizeof buffer, nullptr), -1);
  // Four bytes hold three characters and the terminator; the result counts what was stored, not
  // the six there were.
  EXPECT_EQ(XmlContentGetString("<v>abcdef</v>", buffer, 4, nullptr), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(XmlContentGetString("<v>x</v>", nullptr, 4, nullptr), -1);
  EXPECT_EQ(XmlContentGetString("<v>x</v>", buffer, 0, nullptr), -1);
  EXPECT_EQ(XmlContentGetInteger("<v/>", 77), 77);
}

TEST(XmlReader, NumbersAddressesTokens) {
  struct IntCase {
    const char* text;
    int32_t expected;
  };
  // Digits are read up to the first other character, and values out of range stop at the int32_t
  // limits. Text without a number gives 0, not the default.
  const IntCase integers[] = {
      {"<v> 42</v>", 42},         {"<v>-17x</v>", -17},          {"<v>+5</v>", 5},
      {"<v>none</v>", 0},         {"<v>99999999999</v>", INT32_MAX},
      {"<v>-99999999999</v>", INT32_MIN},
  };
  for (const IntCase& c : integers) EXPECT_EQ(XmlContentGetInteger(c.text, -1), c.expected) << c.text;

  const IntCase attributes[] = {
      {"<v a=\"12\"/>", 12}, {"<v a='TRUE'/>", 1}, {"<v a=\"False\"/>", 0},
      {"<v a=7>", 7},        {"<v ab=\"3\"/>", -1}, {"<v b=\"1\" a=\"2\"/>", 2},
  };
  for (const IntCase& c : attributes) {
    EXPECT_EQ(XmlAttribGetInteger(c.text, "a", -1), c.expected) << c.text;
  }

  struct AddressCase {
    const char* text;
    uint32_t expected;
  };
  const AddressCase addresses[] = {
      {"<v>192.0.2.1</v>", 0xC0000201u}, {"<v> 10.0.0.255 </v>", 0x0A0000FFu},
      {"<v>1.2.3</v>", 9u},              {"<v>1.2.3.256</v>", 9u},
      {"<v>1.2..4</v>", 9u},             {"<v>4294967297.0.0.1</v>", 9u},
  };
  for (const AddressCase& c : addresses) {
    EXPECT_EQ(XmlContentGetAddress(c.text, 9u), c.expected) << c.text;
  }

  EXPECT_EQ(XmlContentGetToken("<v> ab</v>", 0), 0x20206162u);
  // Each character shifts the earlier ones up a byte, so only the last four remain: "cdef". An
  // empty element gives four spaces, while a self-closing one gives the default.
  EXPECT_EQ(XmlContentGetToken("<v>abcdef</v>", 0), 0x63646566u);
  EXPECT_EQ(XmlContentGetToken("<v></v>", 0), 0x20202020u);
  EXPECT_EQ(XmlContentGetToken("<v/>", 5), 5u);
  EXPECT_EQ(XmlAttribGetToken("<v t=\"udp\">", "t", 0), 0x20756470u);
}

TEST(XmlReader, DatesAndEpoch) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  // The default is 7 because 0 is a real answer, the epoch itself. Second 60 runs over into the
  // next minute, here 2017-01-01T00:00:00, but a day such as February 31 is refused instead of
  // rolling into March.
  const Case cases[] = {
      {"<v>1970-01-01T00:00:00</v>", 0u},
      {"<v>2026-12-15T11:30:05</v>", 1797334205u},
      {"<v>2026.12.15 11:30:05</v>", 1797334205u},
      {"<v>2016-12-31T23:59:60</v>", 1483228800u},
      {"<v>1969-12-31T23:59:59</v>", 7u},
      {"<v>2026-02-31T00:00:00</v>", 7u},
      {"<v>2026-13-01T00:00:00</v>", 7u},
      {"<v>2026-12-15T24:00:00</v>", 7u},
      {"<v>2026-12-15</v>", 7u},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlContentGetDate(c.text, 7u), c.expected) << c.text;
  EXPECT_EQ(XmlAttribGetDate("<v d=\"2026-12-15T11:30:05\"/>", "d", 7u), 1797334205u);

  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  EXPECT_EQ(XmlConvEpoch(1797334205u, &year, &month, &day, &hour, &minute, &second), 0);
  // Years count from 1900 and months from 0, as in struct tm: 2026 is 126 and December is 11.
  EXPECT_EQ(year, 126);
  EXPECT_EQ(month, 11);
  EXPECT_EQ(day, 15);
  EXPECT_EQ(hour, 11);
  EXPECT_EQ(minute, 30);
  EXPECT_EQ(second, 5);
  EXPECT_EQ(XmlConvEpoch(0u, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(XmlReader, Binary) {
  uint8_t bytes[4] = {};
  EXPECT_EQ(XmlContentGetBinary("<v> 0aFf10zz</v>", bytes, 4), 3);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x10);
  EXPECT_EQ(XmlContentGetBinary("<v>0102030405</v>", bytes, 2), 2);
  // Without a buffer the bytes are only counted: seven digits make three pairs, and the odd one is
  // dropped.
  EXPECT_EQ(XmlContentGetBinary("<v>0102030</v>", nullptr, 100), 3);
  EXPECT_EQ(XmlContentGetBinary("<v>0g01</v>", bytes, 4), 0) << "stops at a non-hex character";
  EXPECT_EQ(XmlContentGetBinary("<v>01</v>", bytes, -1), -1);
  EXPECT_EQ(XmlContentGetBinary("<v>01</v>", bytes, 0), 0);
}

}  // namespace
}  // namespace xml_reader_test
