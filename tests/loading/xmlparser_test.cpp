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
  // Tag built from the entry's name and "+" for a start or "-" for an end, so the trace shows
  // which entry was asked, not just which element was met.
  std::string what;
  std::string name;
  // The handler's depth as read inside the callback. A start sees the depth before its own element
  // is counted, so an outermost element records 0.
  uint32_t depth;
};
std::vector<Call> gCalls;
// The callbacks ignore their first argument and read the depth through this pointer without a null
// check, so it must name the handler in use before anything is parsed.
XmlDocumentHandler* gHandler = nullptr;

bool OuterStart(void*, uint32_t, const char* name, const char**) {
  gCalls.push_back({"outer+", name, gHandler->depth});
  return true;
}
bool OuterEnd(void*, uint32_t, const char* name) {
  gCalls.push_back({"outer-", name, gHandler->depth});
  return true;
}
// Records the call before deciding, so a refused element leaves a "picky+" with no "picky-" after
// it. The hash is of the upper-cased name, hence "taken" is accepted like "TAKEN". The refusal
// returned for the picky element itself has no effect: having come from the table, it still gets
// its end call.
bool PickyStart(void*, uint32_t hash, const char* name, const char**) {
  gCalls.push_back({"picky+", name, gHandler->depth});
  return hash == Crc32StringUpper("TAKEN");
}
bool PickyEnd(void*, uint32_t, const char* name) {
  gCalls.push_back({"picky-", name, gHandler->depth});
  return true;
}

// Lookup goes by upper-case hash, so the lower-case spelling here makes no difference. The entry
// with hash 0 marks the end of the table and must stay last.
const XmlElementEntry kTable[] = {
    {Crc32StringUpper("outer"), OuterStart, OuterEnd, nullptr},
    {Crc32StringUpper("picky"), PickyStart, PickyEnd, nullptr},
    {0, nullptr, nullptr, nullptr},
};

class XmlDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    gCalls.clear();
    gHandler = &handler_;
  }
  // The registration tests point gHandler at a local handler that is gone by now, so the pointer
  // is dropped here for them too.
  void TearDown() override { gHandler = nullptr; }

  // Hands over the whole text as one final piece, with the length given explicitly. The result is
  // false if the document is not well formed.
  bool Parse(const std::string& text) {
    return parser_.ParseBufferMember(text.data(), static_cast<uint32_t>(text.size()), true);
  }
  // Each call is followed by a space, the last one included, which is why the expected strings end
  // in a space. Depth is left out and has to be checked on gCalls.
  std::string Trace() const {
    std::string trace;
    for (const Call& call : gCalls) trace += call.what + call.name + " ";
    return trace;
  }

  // Must be declared before parser_, which takes its address. Members are destroyed in reverse
  // order, so the parser goes first and can still reach the handler while it is being destroyed.
  XmlDocumentHandler handler_{kTable};
  XmlParser parser_{&handler_};
};

TEST_F(XmlDispatch, ElementsTheEntryRefusesAreLookedUpAtTopLevelWhereverTheyStand) {
  // Inside the refused "unknown" no entry is in charge, so "outer" goes straight to the table and
  // the trace has no "picky+outer". Once "unknown" closes, picky is in charge again and is offered
  // "taken".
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

// Nested(2) gives "<outer><outer></outer></outer>". The outermost element comes from the table;
// the inner ones are accepted by the entry already in charge.
std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<outer>";
  for (int i = 0; i < levels; ++i) text += "</outer>";
  return text;
}

TEST_F(XmlDispatch, NineLevelsParseAndDeeperOnesArePassedOver) {
  ASSERT_TRUE(Parse(Nested(9)));
  ASSERT_EQ(gCalls.size(), 18u);
  // The nine starts record depths 0 to 8, so index 8 holds the innermost one.
  EXPECT_EQ(gCalls[8].depth, 8u) << "the ninth start runs with eight entries on the stack";

  gCalls.clear();
  // Thirteen levels are opened here: the wrapper and the first eight nested elements are
  // delivered, the four deepest are not. The ends of those four must not take anything off the
  // stack, or the wrapper would no longer be in charge when picky arrives.
  ASSERT_TRUE(Parse("<outer>" + Nested(12) + "<picky/></outer>"));
  // Nine starts and nine ends of the nested elements, then the sibling at depth 1.
  size_t starts = 0;
  for (const Call& call : gCalls) starts += call.what == "outer+";
  // Nine nested starts plus the one for picky, which the wrapper's entry accepts and which is
  // therefore recorded as "outer+".
  EXPECT_EQ(starts, 10u);
  // The last three calls are the start of picky, its end and the end of the wrapper.
  EXPECT_EQ(gCalls[gCalls.size() - 3].what + gCalls[gCalls.size() - 3].name, "outer+picky");
  EXPECT_EQ(gCalls.back().what + gCalls.back().name, "outer-outer");
  EXPECT_EQ(handler_.depth, 0u);
  for (const XmlElementEntry* slot : handler_.stack) EXPECT_EQ(slot, nullptr);
}

TEST_F(XmlDispatch, ABrokenDocumentKeepsWhatItDeliveredAndTheParserStaysUsable) {
  // The closing tag does not match the open "b", so parsing stops there. Neither "b" nor "outer"
  // gets an end call, although both were started.
  EXPECT_FALSE(Parse("<outer><a/><b></outer>"));
  EXPECT_EQ(Trace(), "outer+outer outer+a outer-a outer+b ");
  EXPECT_EQ(handler_.depth, 0u) << "the handler is back at rest";

  gCalls.clear();
  // The same parser takes a new document straight after the failure, with no reset by the caller.
  ASSERT_TRUE(Parse("<picky/>"));
  EXPECT_EQ(Trace(), "picky+picky picky-picky ");
}

TEST_F(XmlDispatch, DocumentsMayArriveInPieces) {
  const std::string text = "<outer><a/><b/></outer>";
  // Nine bytes are "<outer><a", so the cut falls inside a tag. The false says that more is to
  // come; the remaining 14 bytes are sent as the last piece.
  ASSERT_TRUE(parser_.Parse(text.data(), 9, false));
  ASSERT_TRUE(parser_.Parse(text.data() + 9, static_cast<int32_t>(text.size() - 9), true));
  EXPECT_EQ(Trace(), "outer+outer outer+a outer-a outer+b outer-b outer-outer ");
}

// --- the registered top-level elements ---------------------------------------------------------

std::vector<std::string> gAbandoned;
void AbandonOuter() { gAbandoned.push_back("outer"); }
void AbandonPicky() { gAbandoned.push_back("picky"); }

// The program's table starts empty and ends so; the vocabulary tests register their own.
class XmlRegistration : public XmlDispatch {
 protected:
  // The table is shared by the whole process, so it is emptied before each test as well as after
  // it.
  void SetUp() override {
    XmlDispatch::SetUp();
    ClearRegistrations();
    gAbandoned.clear();
  }
  void TearDown() override {
    ClearRegistrations();
    XmlDispatch::TearDown();
  }
  // Removes the first entry until none is left, reading its hash afresh each time because the
  // others move up. A failed removal leaves the function through the ASSERT, so the loop cannot
  // spin on an entry that stays.
  static void ClearRegistrations() {
    while (XmlTopLevelElementCount() > 0) {
      ASSERT_TRUE(XmlUnregisterTopLevelElement(XmlTopLevelElements()[0].elementHash));
    }
  }
  // The registered hashes in table order, read up to the terminating entry.
  static std::vector<uint32_t> Hashes() {
    std::vector<uint32_t> hashes;
    // Walks to the zero hash instead of using the count, so a comparison with the result also
    // checks that the terminator moved along with the removals.
    for (const XmlElementEntry* e = XmlTopLevelElements(); e->elementHash != 0; ++e) {
      hashes.push_back(e->elementHash);
    }
    return hashes;
  }
};

TEST_F(XmlRegistration, EntriesKeepTheirOrderAreReplacedByHashAndRefusedWhenFull) {
  // A zero hash would read as the end of the table, and both callbacks are required. The abandon
  // function is optional, as these calls show by leaving it out.
  EXPECT_FALSE(XmlRegisterTopLevelElement(0, OuterStart, OuterEnd));
  EXPECT_FALSE(XmlRegisterTopLevelElement(7, nullptr, OuterEnd));
  EXPECT_FALSE(XmlRegisterTopLevelElement(7, OuterStart, nullptr));
  EXPECT_EQ(XmlTopLevelElementCount(), 0u);

  // Hashes count up from 1, so hash h lands at index h - 1; the replacement of hash 3 is looked
  // for at index 2 below.
  for (uint32_t hash = 1; hash <= kXmlMaxTopLevelElements; ++hash) {
    ASSERT_TRUE(XmlRegisterTopLevelElement(hash, OuterStart, OuterEnd)) << hash;
  }
  // 99 must lie above the table's capacity, otherwise it would already be registered and the call
  // would count as a replacement.
  EXPECT_FALSE(XmlRegisterTopLevelElement(99, OuterStart, OuterEnd)) << "the table is full";
  // A second registration of a hash replaces the first in its place, also in a full table.
  ASSERT_TRUE(XmlRegisterTopLevelElement(3, PickyStart, PickyEnd, AbandonPicky));
  EXPECT_EQ(XmlTopLevelElementCount(), kXmlMaxTopLevelElements);
  EXPECT_EQ(XmlTopLevelElements()[2].start, PickyStart);
  EXPECT_EQ(XmlTopLevelElements()[2].abandon, AbandonPicky);

  // One entry is taken from the middle and one from the end, the two cases in which the terminator
  // has to move differently. Removing a hash that is no longer there reports false.
  ASSERT_TRUE(XmlUnregisterTopLevelElement(2));
  EXPECT_FALSE(XmlUnregisterTopLevelElement(2));
  ASSERT_TRUE(XmlUnregisterTopLevelElement(kXmlMaxTopLevelElements));
  std::vector<uint32_t> expected;
  for (uint32_t hash = 1; hash < kXmlMaxTopLevelElements; ++hash) {
    if (hash != 2) expected.push_back(hash);
  }
  EXPECT_EQ(Hashes(), expected) << "the rest keep their order and the table its end";
}

TEST_F(XmlRegistration, TheDefaultHandlerDispatchesWhatIsRegisteredWhenItParses) {
  // Made without a table, so it uses the registered elements.
  XmlDocumentHandler handler;
  gHandler = &handler;
  XmlParser parser(&handler);
  // Registered after the handler was made: the handler reads the live table.
  ASSERT_TRUE(XmlRegisterTopLevelElement(Crc32StringUpper("outer"), OuterStart, OuterEnd));
  // Neither "root" nor "picky" is registered: "root" is passed over while its child is still
  // dispatched, and "picky" causes no call at all.
  const std::string text = "<root><outer><a/></outer><picky/></root>";
  ASSERT_TRUE(parser.ParseBufferMember(text.data(), static_cast<uint32_t>(text.size()), true));
  EXPECT_EQ(Trace(), "outer+outer outer+a outer-a outer-outer ");
}

TEST_F(XmlRegistration, ABrokenDocumentCallsEveryAbandonFunctionOnceAndAGoodOneNone) {
  ASSERT_TRUE(XmlRegisterTopLevelElement(Crc32StringUpper("outer"), OuterStart, OuterEnd,
                                         AbandonOuter));
  // Registered without an abandon function, so it has to be skipped when the others are called. It
  // sits between them to show that the walk goes on past it.
  ASSERT_TRUE(XmlRegisterTopLevelElement(Crc32StringUpper("plain"), OuterStart, OuterEnd));
  ASSERT_TRUE(XmlRegisterTopLevelElement(Crc32StringUpper("picky"), PickyStart, PickyEnd,
                                         AbandonPicky));
  XmlDocumentHandler handler;
  gHandler = &handler;
  {
    // The inner block ends the parser's life before the last check, while the handler outside it
    // is still alive.
    XmlParser parser(&handler);
    const std::string good = "<outer/>";
    ASSERT_TRUE(parser.ParseBufferMember(good.data(), static_cast<uint32_t>(good.size()), true));
    EXPECT_TRUE(gAbandoned.empty());

    // Not only the entry in charge: what any vocabulary was filling is let go.
    const std::string broken = "<outer><a></outer>";
    EXPECT_FALSE(
        parser.ParseBufferMember(broken.data(), static_cast<uint32_t>(broken.size()), true));
    EXPECT_EQ(gAbandoned, (std::vector<std::string>{"outer", "picky"}));

    gAbandoned.clear();
    const std::string open = "<picky>";
    // An element left open is no error as long as the piece is not the last, so nothing is
    // abandoned yet.
    ASSERT_TRUE(parser.ParseBufferMember(open.data(), static_cast<uint32_t>(open.size()), false));
    EXPECT_TRUE(gAbandoned.empty());
  }
  EXPECT_EQ(gAbandoned, (std::vector<std::string>{"outer", "picky"}))
      << "a parser gone in the middle of a document abandons it";
}

TEST(XmlParserFiles, MissingAndEmptyFilesAreSkippedQuietly) {
  MemoryManager_Startup();
  datagen::GeneratedDataRoot data;
  data.Generate(R"({"empty.xml": {"text": ""}, "text.xml": {"text": "not xml"}})");
  // Capture starts after the files are generated, so just the output of the three calls is
  // compared.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(XmlParser::ParseFile("missing.xml"));
  EXPECT_FALSE(XmlParser::ParseFile("empty.xml"));
  EXPECT_FALSE(XmlParser::ParseFile("text.xml"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// --- attribute readers ----------------------------------------------------------------------

struct Attributes {
  // Builds the list as Expat passes it: name and value in turn, closed by a null pointer. The
  // strings are not copied, so they must outlive this object; literals do.
  explicit Attributes(std::vector<const char*> pairs) : list(std::move(pairs)) {
    list.push_back(nullptr);
  }
  const char** get() { return list.data(); }
  std::vector<const char*> list;
};

TEST(XmlAttributes, ReadersFindTheFirstMatchingNameAndConvertItsText) {
  // The value of "big" exceeds both the signed and the unsigned 32-bit range, so one attribute
  // tests both limits.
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
  // A negative number wraps instead of being held at zero: -7 becomes 4294967289.
  EXPECT_EQ(u, static_cast<uint32_t>(-7));
  ASSERT_TRUE(XmlAttrUInt(attributes.get(), Crc32StringUpper("big"), &u));
  EXPECT_EQ(u, UINT32_MAX);

  // Starts true so that reading "0" has to change it; the next read has to change it back, with
  // "3" showing that a value other than 1 counts as true.
  bool b = true;
  ASSERT_TRUE(XmlAttrBool(attributes.get(), Crc32StringUpper("flag"), &b));
  EXPECT_FALSE(b);
  ASSERT_TRUE(XmlAttrBool(attributes.get(), Crc32StringUpper("on"), &b));
  EXPECT_TRUE(b);

  const char* text = nullptr;
  ASSERT_TRUE(XmlAttrString(attributes.get(), Crc32StringUpper("label"), &text));
  EXPECT_STREQ(text, "Melee");
  // The named readers take the attribute's name as text and match it without regard to case, like
  // the hash versions.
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
  // The starting values differ from zero and from the "1" that is present, so a reader that wrote
  // a default or took the wrong attribute would show up. The unsigned reader and the key readers
  // share u.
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
