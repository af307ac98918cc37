// The XML layer: dispatch of elements through the entry in charge and the top-level table,
// the element stack's depth, Expat errors and the attribute readers.

#include "loading/xmlparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "loading/xmlparser_attributes.h"
#include "system/memory_manager.h"

namespace {

// A table whose functions write down what they were called with. Entry "OUTER" accepts
// every element; entry "PICKY" accepts only elements named "TAKEN".
struct Call {
  std::string what;
  std::string name;
  uint32_t depth;
};
std::vector<Call> gCalls;
XmlDocumentHandler* gHandler = nullptr;

bool OuterStart(void*, uint32_t, const char* name, const char**) {
  gCalls.push_back({"outer+", name, gHandler->depth});
  return true;
}
bool OuterEnd(void*, uint32_t, const char* name) {
  gCalls.push_back({"outer-", name, gHandler->depth});
  return true;
}
bool PickyStart(void*, uint32_t hash, const char* name, const char**) {
  gCalls.push_back({"picky+", name, gHandler->depth});
  return hash == Crc32StringUpper("TAKEN");
}
bool PickyEnd(void*, uint32_t, const char* name) {
  gCalls.push_back({"picky-", name, gHandler->depth});
  return true;
}

const XmlElementEntry kTable[] = {
    {Crc32StringUpper("outer"), OuterStart, OuterEnd},
    {Crc32StringUpper("picky"), PickyStart, PickyEnd},
    {0, nullptr, nullptr},
};

class XmlDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    gCalls.clear();
    gHandler = &handler_;
  }
  void TearDown() override { gHandler = nullptr; }

  bool Parse(const std::string& text) {
    return parser_.ParseBufferMember(text.data(), static_cast<uint32_t>(text.size()), true);
  }
  std::string Trace() const {
    std::string trace;
    for (const Call& call : gCalls) trace += call.what + call.name + " ";
    return trace;
  }

  XmlDocumentHandler handler_{kTable};
  XmlParser parser_{&handler_};
};

TEST_F(XmlDispatch, ElementsTheEntryRefusesAreLookedUpAtTopLevelWhereverTheyStand) {
  ASSERT_TRUE(Parse("<picky><TAKEN><x/></TAKEN><unknown><outer><y/></outer></unknown>"
                    "<taken/></picky>"));
  // TAKEN stays with picky; x is refused by picky and unknown to the table, so it is passed
  // over; "outer" inside an unknown element is still dispatched and keeps its child.
  EXPECT_EQ(Trace(),
            "picky+picky picky+TAKEN picky+x picky-TAKEN picky+unknown outer+outer outer+y "
            "outer-y outer-outer picky+taken picky-taken picky-picky ");
  EXPECT_EQ(handler_.depth, 0u);
  EXPECT_EQ(handler_.current, nullptr);
}

std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<outer>";
  for (int i = 0; i < levels; ++i) text += "</outer>";
  return text;
}

TEST_F(XmlDispatch, NineLevelsParseAndDeeperOnesArePassedOver) {
  ASSERT_TRUE(Parse(Nested(9)));
  ASSERT_EQ(gCalls.size(), 18u);
  EXPECT_EQ(gCalls[8].depth, 8u) << "the ninth start runs with eight entries on the stack";

  gCalls.clear();
  ASSERT_TRUE(Parse("<outer>" + Nested(12) + "<picky/></outer>"));
  // Nine starts and nine ends of the nested elements, then the sibling at depth 1.
  size_t starts = 0;
  for (const Call& call : gCalls) starts += call.what == "outer+";
  EXPECT_EQ(starts, 10u);
  EXPECT_EQ(gCalls[gCalls.size() - 3].what + gCalls[gCalls.size() - 3].name, "outer+picky");
  EXPECT_EQ(gCalls.back().what + gCalls.back().name, "outer-outer");
  EXPECT_EQ(handler_.depth, 0u);
  for (const XmlElementEntry* slot : handler_.stack) EXPECT_EQ(slot, nullptr);
}

TEST_F(XmlDispatch, ABrokenDocumentKeepsWhatItDeliveredAndTheParserStaysUsable) {
  EXPECT_FALSE(Parse("<outer><a/><b></outer>"));
  EXPECT_EQ(Trace(), "outer+outer outer+a outer-a outer+b ");
  EXPECT_EQ(handler_.depth, 0u) << "the handler is back at rest";

  gCalls.clear();
  ASSERT_TRUE(Parse("<picky/>"));
  EXPECT_EQ(Trace(), "picky+picky picky-picky ");
}

TEST_F(XmlDispatch, DocumentsMayArriveInPieces) {
  const std::string text = "<outer><a/><b/></outer>";
  ASSERT_TRUE(parser_.Parse(text.data(), 9, false));
  ASSERT_TRUE(parser_.Parse(text.data() + 9, static_cast<int32_t>(text.size() - 9), true));
  EXPECT_EQ(Trace(), "outer+outer outer+a outer-a outer+b outer-b outer-outer ");
}

TEST(XmlParserFiles, MissingAndEmptyFilesAreSkippedQuietly) {
  MemoryManager_Startup();
  datagen::GeneratedDataRoot data;
  data.Generate(R"({"empty.xml": {"text": ""}, "text.xml": {"text": "not xml"}})");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(XmlParser::ParseFile("missing.xml"));
  EXPECT_FALSE(XmlParser::ParseFile("empty.xml"));
  EXPECT_FALSE(XmlParser::ParseFile("text.xml"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// --- attribute readers ----------------------------------------------------------------------

struct Attributes {
  explicit Attributes(std::vector<const char*> pairs) : list(std::move(pairs)) {
    list.push_back(nullptr);
  }
  const char** get() { return list.data(); }
  std::vector<const char*> list;
};

TEST(XmlAttributes, ReadersFindTheFirstMatchingNameAndConvertItsText) {
  Attributes attributes({"Speed", "-2.5", "speed", "9", "count", "-7", "big", "99999999999",
                         "flag", "0", "on", "3", "Label", "Melee", "empty", ""});
  float f = 0;
  ASSERT_TRUE(XmlAttrFloat(attributes.get(), Crc32StringUpper("SPEED"), &f));
  EXPECT_EQ(f, -2.5f) << "first match wins, names compared by their upper-case hash";
  ASSERT_TRUE(XmlAttrAbsFloat(attributes.get(), Crc32StringUpper("speed"), &f));
  EXPECT_EQ(f, 2.5f);

  int32_t i = 0;
  ASSERT_TRUE(XmlAttrInt(attributes.get(), Crc32StringUpper("count"), &i));
  EXPECT_EQ(i, -7);
  ASSERT_TRUE(XmlAttrInt(attributes.get(), Crc32StringUpper("big"), &i));
  EXPECT_EQ(i, INT32_MAX) << "held at the limit";
  uint32_t u = 0;
  ASSERT_TRUE(XmlAttrUInt(attributes.get(), Crc32StringUpper("count"), &u));
  EXPECT_EQ(u, static_cast<uint32_t>(-7));
  ASSERT_TRUE(XmlAttrUInt(attributes.get(), Crc32StringUpper("big"), &u));
  EXPECT_EQ(u, UINT32_MAX);

  bool b = true;
  ASSERT_TRUE(XmlAttrBool(attributes.get(), Crc32StringUpper("flag"), &b));
  EXPECT_FALSE(b);
  ASSERT_TRUE(XmlAttrBool(attributes.get(), Crc32StringUpper("on"), &b));
  EXPECT_TRUE(b);

  const char* text = nullptr;
  ASSERT_TRUE(XmlAttrString(attributes.get(), Crc32StringUpper("label"), &text));
  EXPECT_STREQ(text, "Melee");
  ASSERT_TRUE(XmlAttrStringNamed(attributes.get(), "LABEL", &text));
  EXPECT_STREQ(text, "Melee");

  uint32_t key = 0;
  ASSERT_TRUE(XmlAttrKey(attributes.get(), Crc32StringUpper("label"), &key));
  EXPECT_EQ(key, 0x0E2654A5u) << "case kept";
  ASSERT_TRUE(XmlAttrKeyNamed(attributes.get(), "label", &key));
  EXPECT_EQ(key, 0x0E2654A5u);
  ASSERT_TRUE(XmlAttrKeyUpper(attributes.get(), Crc32StringUpper("label"), &key));
  EXPECT_EQ(key, 0x38B3B911u) << "the upper-case key of \"Melee\"";
  ASSERT_TRUE(XmlAttrKeyUpperNamed(attributes.get(), "Label", &key));
  EXPECT_EQ(key, 0x38B3B911u);
  ASSERT_TRUE(XmlAttrKey(attributes.get(), Crc32StringUpper("empty"), &key));
  EXPECT_EQ(key, 0u);
}

TEST(XmlAttributes, AMissingAttributeLeavesTheOutputUntouched) {
  Attributes attributes({"a", "1"});
  const uint32_t missing = Crc32StringUpper("b");
  float f = 7.0f;
  int32_t i = 7;
  uint32_t u = 7;
  bool b = true;
  const char* text = "kept";
  EXPECT_FALSE(XmlAttrFloat(attributes.get(), missing, &f));
  EXPECT_FALSE(XmlAttrAbsFloat(attributes.get(), missing, &f));
  EXPECT_FALSE(XmlAttrInt(attributes.get(), missing, &i));
  EXPECT_FALSE(XmlAttrUInt(attributes.get(), missing, &u));
  EXPECT_FALSE(XmlAttrBool(attributes.get(), missing, &b));
  EXPECT_FALSE(XmlAttrString(attributes.get(), missing, &text));
  EXPECT_FALSE(XmlAttrStringNamed(attributes.get(), "b", &text));
  EXPECT_FALSE(XmlAttrKey(attributes.get(), missing, &u));
  EXPECT_FALSE(XmlAttrKeyUpperNamed(attributes.get(), "b", &u));
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(u, 7u);
  EXPECT_TRUE(b);
  EXPECT_STREQ(text, "kept");
}

}  // namespace
