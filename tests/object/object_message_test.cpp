// Object messages between receivers subscribed under the Group lists of a generated property
// database: group sends, list sends, single sends, the sender's exclusion, the cancelled-send
// diagnostic, and the group-membership tests.

#include "object/entity/object_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/level/level_world.h"
#include "platform/print.h"

namespace object_message_test {
namespace {

std::vector<uint8_t> Generate(const std::string& description) {
  return datagen::GenerateBlock("flexprop", description);
}

// The sender's instance name holds conversions: it must come out as it is.
const char* const kDatabase = R"({"classes": [
  {"name": "Thing", "properties": [{"name": "Group", "type": 6}, {"name": "Targets", "type": 6},
    {"name": "Types", "type": 13}, {"name": "Empty", "type": 6}, {"name": "NullList", "type": 6}]}],
 "instances": [
  {"name": "spawner_%s_%n", "class": "Thing", "values": {"Group": [65537, 131073],
    "Targets": [131073, 131073, 131074], "Types": [81, 82, 83], "Empty": "empty",
    "NullList": null}},
  {"name": "a", "class": "Thing", "values": {"Group": [131073]}},
  {"name": "b", "class": "Thing", "values": {"Group": [131074, 131073]}},
  {"name": "c", "class": "Thing", "values": {"Group": [196609]}},
  {"name": "nogroup", "class": "Thing"},
  {"name": "nullgroup", "class": "Thing", "values": {"Group": null}}]})";

// The one record of deliveries, shared by all receivers. HandleEvent appends to it, SetUp clears
// it, and Take empties it between expectations, so its order is the order of delivery across
// receivers.
std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}

// Stands in for the world build's component holder: its one component is the receiver.
struct FakeHolder {
  CEventReceiver* receiver = nullptr;
  // The result is not a real CComponentHolder and must not be used as one. It only carries the
  // address to the holderReceiver service below, which casts it back to FakeHolder.
  CComponentHolder* AsHolder() { return reinterpret_cast<CComponentHolder*>(this); }
};

// The table is static because ScriptObject_InstallServices is handed its address, which has to
// stay valid while a test runs. The lambda fills in holderReceiver alone; the other services stay
// as constructed.
const ScriptObjectServices& FakeHolderServices() {
  static const ScriptObjectServices services = [] {
    ScriptObjectServices s;
    s.holderReceiver = [](const CComponentHolder* holder) {
      return reinterpret_cast<const FakeHolder*>(holder)->receiver;
    };
    return s;
  }();
  return services;
}

// A placed object's receiver: subscribed under its entry's Group ids.
class EntityReceiver : public CEventReceiver {
 public:
  // Ties the three members together: the script object points at the holder and the entry, and the
  // holder points back at this receiver. These are addresses inside the object itself, so a copied
  // or moved receiver would still point into the old one. The fixture keeps receivers behind
  // unique_ptr, which holds their addresses fixed.
  explicit EntityReceiver(FlexPropHandle instance) : entry_{0, nullptr, instance} {
    holder_.receiver = this;
    script_.m_pHolder = holder_.AsHolder();
    script_.m_pInstance = &entry_;
  }
  // Writes one line per delivery: name and type, then both parameters for an object message, then
  // the sender's name if there is one. A full line reads "a:7:11:22:from spawner_%s_%n"; without a
  // sender it is "c:6:0:9".
  void HandleEvent(const CMessage& message) override {
    std::string line = std::string(entry_.GetName()) + ":" + std::to_string(message.GetTypeId());
    if (const CObjectMessage* m = message.GetObjectMessage()) {
      line += ":" + std::to_string(m->m_param1) + ":" + std::to_string(m->m_param2);
      // The sender's entry is read only when m_sender is set, so a message with a sender must
      // carry an entry as well.
      if (m->m_sender != nullptr) line += std::string(":from ") + m->m_senderEntry->GetName();
    }
    Journal().push_back(line);
  }
  ScriptObject* GetInstance() const override { return const_cast<ScriptObject*>(&script_); }
  // An object without a Group list subscribes to no ids. It can still be reached by a send to id
  // 0, as "nogroup" shows.
  int32_t GetSubscriptionCount() const override {
    const FlexPropList* list = entry_.GetListProperty(kPropGroup);
    return list != nullptr ? list->count : 0;
  }
  // Doesn't check the list or the index: callers must stay within 0 to GetSubscriptionCount() - 1,
  // which also rules out a null list.
  uint32_t GetSubscriptionId(int32_t index) const override {
    return entry_.GetListProperty(kPropGroup)->ids[index];
  }
  ScriptObject* Script() { return &script_; }
  WorldEntry* Entry() { return &entry_; }

 private:
  WorldEntry entry_;
  FakeHolder holder_;
  ScriptObject script_;
};

// Loads the generated database and subscribes five receivers under their Group ids. In hexadecimal
// the ids are 65537 = 0x10001, 131073 = 0x20001, 131074 = 0x20002 and 196609 = 0x30001. So the
// spawner, "a" and "b" share 0x20001, "c" stands alone and "nogroup" has none.
class ObjectMessages : public ::testing::Test {
 protected:
  // The order matters: the database has to be loaded before instances can be found by name, and a
  // receiver needs its instance before it is subscribed, because its subscription ids are read
  // from that instance's Group list.
  void SetUp() override {
    ScriptObject_InstallServices(&FakeHolderServices());
    ClearAllSubscriptions();
    Journal().clear();
    block_ = Generate(kDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    // "nullgroup" is left out, so it has no receiver and gets no messages. The group-membership
    // test looks it up on its own.
    for (const char* name : {"spawner_%s_%n", "a", "b", "c", "nogroup"}) {
      FlexPropHandle instance = nullptr;
      ASSERT_TRUE(FindInstanceByName(&instance, name));
      receivers_[name] = std::make_unique<EntityReceiver>(instance);
      SubscribeEvent(receivers_[name].get());
    }
    sender_ = receivers_["spawner_%s_%n"].get();
  }
  // The receivers go before the database is unloaded, since their entries hold instances found in
  // it.
  void TearDown() override {
    receivers_.clear();
    ClearAllSubscriptions();
    FlexProp_UnloadDatabase();
    ScriptObject_InstallServices(nullptr);
  }

  // Swapping with an empty vector hands over the lines and clears the journal in one step, so each
  // expectation sees just what was delivered since the previous Take.
  static std::vector<std::string> Take() {
    std::vector<std::string> journal;
    journal.swap(Journal());
    return journal;
  }
  // Runs the send with the "general" channel on the console; answers what it printed.
  template <typename Send>
  static std::string Printed(Send send) {
    // The channel and the console device are switched on before the capture starts, so the
    // captured text is what the send itself wrote to standard output. An empty result therefore
    // means it printed nothing. Only the channel is switched off again afterwards.
    PRINT_setchannel(kPrintChannelGeneral, true);
    PRINT_setdevice(kPrintDeviceConsole, true);
    testing::internal::CaptureStdout();
    send();
    std::string out = testing::internal::GetCapturedStdout();
    PRINT_setchannel(kPrintChannelGeneral, false);
    return out;
  }

  // For the functions that take a list pointer. Message_SendToGroup takes the hash of the property
  // name instead and looks the list up on the sender.
  const FlexPropList* List(const char* name) {
    return sender_->Entry()->GetListProperty(name);
  }

  // Kept as a member so that the bytes stay in place from loading until TearDown has unloaded the
  // database.
  std::vector<uint8_t> block_;
  std::map<std::string, std::unique_ptr<EntityReceiver>> receivers_;
  // Points into receivers_, which owns it, so it is valid only until TearDown clears the map.
  EntityReceiver* sender_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(ObjectMessages, AGroupSendReachesEachMemberOnceButNotTheSender) {
  // Targets name 0x20001 twice and 0x20002; the sender itself stands under 0x20001.
  Message_SendToGroup(7, sender_->Script(), 11, 22, Crc32String("Targets"));
  // "b" matches three times, twice through the repeated 0x20001 and once through 0x20002, and
  // still gets a single message.
  EXPECT_EQ(Take(), (Lines{"a:7:11:22:from spawner_%s_%n", "b:7:11:22:from spawner_%s_%n"}));
  // With the sender's holder gone nobody is skipped.
  ScriptObject bare;
  bare.m_pInstance = sender_->Entry();
  // The sender's own Group list is the target here. It stands under both 0x10001 and 0x20001 and
  // receives one message, still named as coming from itself because the name is taken from the
  // entry and not from the holder.
  Message_SendToGroup(8, &bare, 0, 0, kPropGroup);
  EXPECT_EQ(Take(), (Lines{"spawner_%s_%n:8:0:0:from spawner_%s_%n", "a:8:0:0:from spawner_%s_%n",
                           "b:8:0:0:from spawner_%s_%n"}));
}

TEST_F(ObjectMessages, AListSendDeliversOneMessagePerTypeInOrder) {
  // Starting one id further on skips the first of the two 0x20001 entries. The list borrows the
  // database's ids and doesn't own them.
  FlexPropList twoTargets{2, List("Targets")->ids + 1};  // 0x20001, 0x20002
  // Types form the outer loop: 81 reaches every target before 82 is sent. "b" is in both groups
  // but gets one message for each type, and the sender is skipped each time.
  Message_SendListToGroup(sender_->Script(), List("Types"), &twoTargets, 1, 2);
  EXPECT_EQ(Take(), (Lines{"a:81:1:2:from spawner_%s_%n", "b:81:1:2:from spawner_%s_%n",
                           "a:82:1:2:from spawner_%s_%n", "b:82:1:2:from spawner_%s_%n",
                           "a:83:1:2:from spawner_%s_%n", "b:83:1:2:from spawner_%s_%n"}));
  // An empty type list delivers nothing and says nothing.
  EXPECT_EQ(Printed([&] { Message_SendListToGroup(sender_->Script(), List("Empty"), &twoTargets, 0, 0); }), "");
  EXPECT_EQ(Printed([&] { Message_SendListToGroup(sender_->Script(), nullptr, nullptr, 0, 0); }), "");
  EXPECT_TRUE(Take().empty());
}

TEST_F(ObjectMessages, ASingleSendToIdZeroReachesEveryoneButTheSender) {
  // Id 0 stands for every receiver, so "nogroup" is reached although it subscribes to no group.
  Message_SendToObject(5, 0, sender_->Script(), 999, 3, 4);
  EXPECT_EQ(Take(), (Lines{"nogroup:5:3:4:from spawner_%s_%n", "a:5:3:4:from spawner_%s_%n",
                           "b:5:3:4:from spawner_%s_%n", "c:5:3:4:from spawner_%s_%n"}));
  // 196609 is 0x30001, which only "c" carries. With no sender the journal line ends after the two
  // parameters.
  EXPECT_EQ(Message_SendToObjectEx(6, 196609, nullptr, nullptr, 0, 9), 0);
  EXPECT_EQ(Take(), (Lines{"c:6:0:9"}));
  // The level code's form: a type to every receiver, from nobody.
  Message_SendToObject(0x1234u);
  // With no sender there is nobody to exclude, so the spawner is counted too: five receivers, five
  // lines.
  EXPECT_EQ(Take().size(), 5u);
}

TEST_F(ObjectMessages, EmptyListsCancelWithTheSendersNameAsText) {
  // The whole text is compared, including the leading line break and the missing final one. The
  // name must be passed as an argument and not become part of a format string, or its %s and %n
  // would be taken as conversions.
  const std::string expected =
      "\n\tAn object is sending a message to an empty group list.\n\tThe message has been "
      "canceled!\n\tThe object was spawned from 'spawner_%s_%n'.";
  EXPECT_EQ(Printed([&] { Message_SendToGroup(1, sender_->Script(), 0, 0, Crc32String("Empty")); }),
            expected);
  EXPECT_EQ(Printed([&] { Message_SendToGroup(1, sender_->Script(), 0, 0, 0x12345678u); }),
            expected)
      << "a missing list reads as the empty one";
  EXPECT_EQ(Printed([&] {
              Message_SendListToGroup(sender_->Script(), List("Types"), List("Empty"), 0, 0);
            }),
            expected);
  // A null list sends nothing and says nothing; so does a sender without instance.
  EXPECT_EQ(Printed([&] { Message_SendToGroup(1, sender_->Script(), 0, 0, Crc32String("NullList")); }),
            "");
  // The sender is missing at three levels: an entry without an instance, a script object without
  // an entry, and no script object at all. Each send stops quietly, even the last one, whose lists
  // would otherwise reach "a" and "b".
  WorldEntry noInstance{};
  ScriptObject lost;
  lost.m_pInstance = &noInstance;
  ScriptObject noEntry{};
  EXPECT_EQ(Printed([&] {
              Message_SendToGroup(1, &lost, 0, 0, kPropGroup);
              Message_SendToGroup(1, &noEntry, 0, 0, kPropGroup);
              Message_SendToGroup(1, nullptr, 0, 0, kPropGroup);
              Message_SendListToGroup(&lost, List("Types"), List("Targets"), 0, 0);
            }),
            "");
  // Covers every send in this test: neither the cancelled nor the silent ones delivered anything.
  EXPECT_TRUE(Take().empty());
}

TEST_F(ObjectMessages, TheMessageAnswersItsQueries) {
  // The last argument needs 48 bits. Were it held in 32, it would come back as 0xBEEFCAFE, and the
  // check on GetAssociatedObject would fail.
  CObjectMessage full(3, 2, sender_->Script(), sender_->Entry(), 5, 0xDEADBEEFCAFEull);
  EXPECT_EQ(full.GetObjectMessage(), &full);
  EXPECT_EQ(full.GetObjectMessageToo(), &full);
  EXPECT_EQ(full.GetAssociatedObject(), 0xDEADBEEFCAFEull) << "pointer-sized";
  EXPECT_EQ(full.GetExcludedReceiver(), sender_);
  EXPECT_EQ(full.GetTypeId(), 3u);
  // The short form takes no sender. Its third argument lands in m_param2 while m_param1 stays 0,
  // and without a sender no receiver is excluded.
  const CObjectMessage brief(4, 1, 77);
  EXPECT_EQ(brief.m_sender, nullptr);
  EXPECT_EQ(brief.m_senderEntry, nullptr);
  EXPECT_EQ(brief.m_param1, 0u);
  EXPECT_EQ(brief.m_param2, 77u);
  EXPECT_EQ(brief.GetExcludedReceiver(), nullptr);
}

TEST_F(ObjectMessages, GroupTestsFollowTheirNullAndEmptyRules) {
  const WorldEntry* s = sender_->Entry();  // 0x10001, 0x20001
  const WorldEntry* a = receivers_["a"]->Entry();    // 0x20001
  const WorldEntry* b = receivers_["b"]->Entry();    // 0x20002, 0x20001
  const WorldEntry* c = receivers_["c"]->Entry();    // 0x30001
  const WorldEntry* none = receivers_["nogroup"]->Entry();
  FlexPropHandle nullGroupInstance = nullptr;
  ASSERT_TRUE(FindInstanceByName(&nullGroupInstance, "nullgroup"));
  // Its Group is present but null, unlike "nogroup", where no value was given. Both must answer
  // false.
  const WorldEntry nullGroup{0, nullptr, nullGroupInstance};
  // A family is the upper 16 bits of an id. 0x2FFFF finds a's 0x20001 because both have 2 there,
  // while c's 0x30001 has 3. Group_ContainsInFamily needs the id itself to be in the family: s
  // holds 0x10001, but that doesn't make 0x20001 match 0x1ABCD. Group_SharesFamilyMember needs a
  // common id within the family: s and b share 0x20001 in family 2 and nothing in family 1.
  struct Case {
    const char* what;
    // Filled while the array is being built, so all the calls have run before the first row is
    // checked.
    bool got;
    bool expected;
  } cases[] = {
      {"contains", Group_Contains(s, 0x20001), true},
      {"contains not", Group_Contains(s, 0x20002), false},
      {"contains, null entry", Group_Contains(nullptr, 0x20001), false},
      {"contains, null list", Group_Contains(&nullGroup, 0), false},
      {"family by a sibling", Group_ContainsFamily(a, 0x2FFFF), true},
      {"family, the other way", Group_ContainsFamily(b, 0x20001), true},
      {"family not", Group_ContainsFamily(c, 0x20001), false},
      {"family, no group", Group_ContainsFamily(none, 0x20001), false},
      {"in family", Group_ContainsInFamily(s, 0x20001, 0x2ABCD), true},
      {"in another family", Group_ContainsInFamily(s, 0x20001, 0x1ABCD), false},
      {"family member shared", Group_SharesFamilyMember(s, b, 0x20000), true},
      {"family member not shared", Group_SharesFamilyMember(s, b, 0x10000), false},
      {"family member, other null", Group_SharesFamilyMember(s, nullptr, 0x20000), false},
      {"family member, other's list null", Group_SharesFamilyMember(s, &nullGroup, 0x20000), false},
      {"share", Group_SharesGroup(a, b), true},
      {"share not", Group_SharesGroup(a, c), false},
      {"share, other null", Group_SharesGroup(a, nullptr), false},
      {"share, no group", Group_SharesGroup(none, a), false},
      {"object contains", Group_ObjectContains(sender_->Script(), 0x10001), true},
      {"object null", Group_ObjectContains(nullptr, 0x10001), false},
      {"objects share", Group_ObjectsShareGroup(sender_->Script(), receivers_["b"]->Script()), true},
      {"objects share not", Group_ObjectsShareGroup(sender_->Script(), receivers_["c"]->Script()), false},
      {"objects, one null", Group_ObjectsShareGroup(nullptr, sender_->Script()), false},
      {"intersects", Group_Intersects(List("Group"), List("Targets")), true},
      {"intersects empty b", Group_Intersects(List("Group"), List("Empty")), false},
      {"intersects empty a", Group_Intersects(List("Empty"), List("Group")), false},
      {"intersects null", Group_Intersects(List("NullList"), List("Group")), false},
      {"list contains", GroupList_Contains(List("Types"), 82), true},
      {"list contains not", GroupList_Contains(List("Types"), 84), false},
      {"list contains, empty", GroupList_Contains(List("Empty"), 0), false},
      {"list contains id", GroupList_ContainsId(83, List("Types")), true},
      {"list contains id, null", GroupList_ContainsId(83, nullptr), false},
  };
  // Inside this loop c is the case and hides the entry pointer of the same name above.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

}  // namespace
}  // namespace object_message_test
