/*
 * Checks the table that maps 32-bit message ids to handlers. A recording handler logs its calls in
 * one shared list and returns the address of an object it owns, so a test can tell which handler
 * ran, with what parameter and in what order. Handlers enter the table through a registration
 * record or a direct call, and are reached by dispatching an id or by a broadcast. The tests share
 * the list, so they clear it before the calls they check.
 */
#include "object/spawning/global_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "object/scene/game_object.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

class RecordingHandler : public CGlobalMessageHandler {
 public:
  explicit RecordingHandler(std::string name) : name_(std::move(name)) {}
  CGameObject* HandleGlobalMessage(uintptr_t parameter) override {
    Calls().push_back(name_ + " " + std::to_string(parameter));
    return &made_;
  }
  void OnLevelObjectsStage() override { Calls().push_back(name_ + " objects"); }
  void OnSessionEnd() override { Calls().push_back(name_ + " end"); }
  void OnLevelChange() override { Calls().push_back(name_ + " change"); }
  CGameObject* Made() { return &made_; }

 private:
  std::string name_;
  CGameObject made_;
};

// Registered by static construction, as the program's own records are.
RecordingHandler gLinkedIn("linked");
// The handler is defined above its record because objects in one source file are constructed in
// the order of their definitions.
const GlobalMessageRegistration gLinkedInRecord(0x7E570100u, &gLinkedIn);

TEST(GlobalMessages, AStaticRecordIsRegisteredBeforeTheTestsRun) {
  EXPECT_EQ(gLinkedInRecord.Handler(), &gLinkedIn);
  EXPECT_EQ(FindGlobalMessageHandler(0x7E570100u), &gLinkedIn);
  Calls().clear();
  EXPECT_EQ(DispatchGlobalMessage(0x7E570100u, 42), gLinkedIn.Made());
  EXPECT_EQ(Calls(), std::vector<std::string>{"linked 42"});
}

TEST(GlobalMessages, DispatchFindsOnlyTheExactIdAndARegistrationReplaces) {
  // Static, so that the addresses stay valid after the test returns: nothing here takes the direct
  // registration of high back out.
  static RecordingHandler low("low"), high("high"), replacement("replacement");
  GlobalMessageRegistration lowRecord(0x7E570010u, &low);
  RegisterGlobalMessageHandler(nullptr, 0x7E570020u, &high);
  Calls().clear();
  const struct {
    uint32_t id;
    CGameObject* made;
  } cases[] = {{0x7E570010u, low.Made()},  {0x7E570015u, nullptr}, {0x7E570020u, high.Made()},
               {0x7E57000Fu, nullptr},     {0x7E570021u, nullptr}, {0u, nullptr}};
  // The misses lie just beside or between registered ids: 0x7E570015 is between low and high,
  // 0x7E57000F one below low, 0x7E570021 one above high. A search that settled for the nearest
  // entry would return a handler there.
  for (const auto& c : cases) EXPECT_EQ(DispatchGlobalMessage(c.id, 7), c.made) << c.id;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"low 7", "high 7"}));

  GlobalMessageRegistration again(0x7E570010u, &replacement);
  Calls().clear();
  EXPECT_EQ(DispatchGlobalMessage(0x7E570010u, 1), replacement.Made());
  EXPECT_EQ(Calls(), std::vector<std::string>{"replacement 1"});
}

TEST(GlobalMessages, BroadcastsReachEveryHandlerInAscendingIdOrder) {
  static RecordingHandler b("b"), c("c"), a("a");
  // Registered out of order, around the linked-in record's id.
  RegisterGlobalMessageHandler(nullptr, 0x7E570300u, &c);
  RegisterGlobalMessageHandler(nullptr, 0x7E570050u, &a);
  RegisterGlobalMessageHandler(nullptr, 0x7E570200u, &b);
  const struct {
    void (*broadcast)();
    const char* what;
  } broadcasts[] = {{&BroadcastLevelObjectsStage, "objects"},
                    {&BroadcastSessionEnd, "end"},
                    {&BroadcastLevelChange, "change"}};
  for (const auto& each : broadcasts) {
    Calls().clear();
    each.broadcast();
    std::vector<std::string> ours;
    // Handlers registered by other tests may still be in the table and log too, so only the four
    // known names are compared.
    for (const std::string& call : Calls()) {
      const std::string name = call.substr(0, call.find(' '));
      if (name == "a" || name == "b" || name == "c" || name == "linked") ours.push_back(call);
    }
    const std::string w = each.what;
    // The ids end in 050, 100, 200 and 300 for a, linked, b and c, while c was registered first.
    EXPECT_EQ(ours, (std::vector<std::string>{"a " + w, "linked " + w, "b " + w, "c " + w}));
  }
}

}  // namespace
