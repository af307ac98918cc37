// Pushed lobby messages through the dispatcher into the data store: deliveries, owner
// events and list contents for every command, with the edge cases that bite.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_list_store.h"
#include "online/lobby/lobby_push.h"
#include "online/services/tag_field.h"

namespace lobby_push_test {
namespace {

// "C=" and the structure of two 32-bit numbers, as the tag-field writer gives it.
std::string Numbers(int32_t a, int32_t b) {
  const int32_t values[2] = {a, b};
  char record[128] = "";
  TagFieldSetStructure(record, sizeof record, "C", values, sizeof values, "l*");
  // The writer's closing newlines are trimmed so that a caller can set its own separators, as the
  // room test does by placing the result last and the +who test by adding "\nRI=9" behind it.
  std::string text = record;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// One call of core_.deliver, copied by value so that a test can compare whole sequences, order
// included, with a single EXPECT_EQ.
struct Delivery {
  int32_t category;
  uint32_t type;
  int32_t result;
  std::string text;
  bool operator==(const Delivery& other) const {
    return category == other.category && type == other.type && result == other.result && text == other.text;
  }
};

// One owner event. As the tests below use it, change is 1 for an added record, 0 for a replaced or
// updated one and -1 for a removed one; a plain "list changed" notice has change 0 and no record.
// The record pointer itself is not kept, just whether there was one.
struct Event {
  int32_t kind;
  int32_t change;
  bool hasRecord;
  bool operator==(const Event& other) const {
    return kind == other.kind && change == other.change && hasRecord == other.hasRecord;
  }
};

// gtest finds these printers by the namespace of their argument, so they must stay beside the two
// structs; without them a failed comparison of vectors prints raw bytes.
std::ostream& operator<<(std::ostream& out, const Delivery& d) {
  // Four characters and the terminator.
  char code[5];
  FourCCToText(d.type, code);
  return out << "{" << d.category << "," << code << "," << d.result << "," << d.text << "}";
}
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{kind " << e.kind << ", change " << e.change << (e.hasRecord ? ", record}" : "}");
}

// Gives a test a fresh core with every kind of list open. Push feeds a command in, and the two
// static callbacks write what comes out into deliveries_ and events_, which Forget clears between
// the steps of a test.
class LobbyPushTest : public ::testing::Test {
 protected:
  // The command table test also calls this by hand after TearDown, so the pair must be repeatable
  // on the same core_.
  void SetUp() override {
    LobbyCoreInit(&core_);
    // With 2, a push tells the owner at once and hands over the record, which the expected events
    // rely on. The last test shows 0, where a push is silent until LobbyDataRefresh, and 1, where
    // the refresh is silent too.
    core_.dataObjects = 2;
    core_.deliver = &Deliver;
    core_.deliverUserData = this;
    ASSERT_NE(LobbyDataCreate(&core_), nullptr);
    for (int kind = 0; kind < kLobbyDataKinds; ++kind) OpenKind(kind);
  }
  void TearDown() override { LobbyDataDestroy(&core_); }

  // A failed ASSERT leaves this helper alone, not SetUp, so the loop there goes on to the next
  // kind.
  void OpenKind(int kind) { ASSERT_NE(LobbyDataOpen(&core_, kind, &OnChange, this), nullptr); }

  // Packs the first four characters with the first one highest: "+ses" becomes 0x2B736573. The
  // command must have at least four characters; the cast to uint8_t keeps a character above 0x7F
  // from spreading its sign over the code.
  void Push(const char* command, const std::string& payload, int32_t status = 0) {
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<uint8_t>(command[i]);
    LobbyPushDispatch(&core_, payload.c_str(), code, status);
  }

  // The cast is unchecked, here and in ById: T must be the record type of that kind, such as
  // LobbyRoomRecord for 0 or LobbyUserRecord for 1.
  template <typename T>
  const T* Get(int kind, int index) {
    return static_cast<const T*>(LobbyListGet(LobbyDataList(&core_, kind), index));
  }
  // Looks up by the ident key rather than by walking the list, so a null result means that the key
  // is gone. The pointer leads into the store's own record; since a push can replace or remove
  // that record, the tests look it up anew after pushing.
  template <typename T>
  const T* ById(int kind, int32_t ident) {
    LobbyListNode* node = LobbyDataFindInt(&core_, kind, ident);
    return node != nullptr ? static_cast<const T*>(node->record) : nullptr;
  }
  int Count(int kind) { return LobbyListCount(LobbyDataList(&core_, kind)); }
  // roomNames_ is left alone, so its back() is the name from the latest room event that carried a
  // record, whatever was forgotten before.
  void Forget() {
    deliveries_.clear();
    events_.clear();
  }

  static void Deliver(LobbyCore* core, int32_t category, uint32_t type, int32_t result, const char* text) {
    auto* self = static_cast<LobbyPushTest*>(core->deliverUserData);
    // A null text is stored as an empty one, so a Delivery does not tell the two apart.
    self->deliveries_.push_back({category, type, result, text != nullptr ? text : ""});
  }
  static void OnChange(LobbyCore* /*core*/, const LobbyDataEvent* event, void* userData) {
    auto* self = static_cast<LobbyPushTest*>(userData);
    // These two hold for all events of all tests that use the fixture, so they are checked here
    // and left out of Event.
    EXPECT_EQ(event->ident, 0);
    EXPECT_EQ(event->callbackKind, 2);
    self->events_.push_back({event->listKind, event->change, event->record != nullptr});
    if (event->listKind == kLobbyKindRooms && event->record != nullptr) {
      // The name is copied during the callback because a removed room's record need not outlive
      // it; the removal test reads the copy afterwards.
      self->roomNames_.push_back(static_cast<const LobbyRoomRecord*>(event->record)->name);
    }
  }

  LobbyCore core_{};
  std::vector<Delivery> deliveries_;
  std::vector<Event> events_;
  std::vector<std::string> roomNames_;
};

// Every command of the push table against a fresh store: what is delivered and which owner
// events follow.
TEST_F(LobbyPushTest, EveryCommandDeliversAndNotifiesAsItsHandlerSays) {
  // The status comes back as the result of a delivery, except for +msg: there 9 is dropped and the
  // result holds the flag bits of the F letters. A letter's bit is its place in the alphabet, so B
  // is 1 << 2 and P is 1 << 16, and "PB" gives both.
  struct Case {
    const char* command;
    const char* payload;
    int32_t status;
    std::vector<Delivery> deliveries;
    std::vector<Event> events;
  };
  const std::vector<Case> cases = {
      {"+ses", "A=1", 3, {{4, FourCC("play"), 3, "A=1"}}, {}},
      {"+mgm", "A=2", 4, {{4, FourCC("game"), 4, "A=2"}}, {}},
      {"+msg", "F=P\nT=hi", 9, {{1, FourCC("priv"), 1 << 16, "F=P\nT=hi"}}, {}},
      {"+msg", "F=B\nT=hi", 9, {{1, FourCC("cast"), 1 << 2, "F=B\nT=hi"}}, {}},
      {"+msg", "F=PB\nT=hi", 9, {{1, FourCC("priv"), (1 << 16) | (1 << 2), "F=PB\nT=hi"}}, {}},
      {"+msg", "T=hi", 9, {{1, FourCC("chat"), 0, "T=hi"}}, {}},
      {"+who", "I=5\nN=me", 2, {{4, FourCC("user"), 2, "I=5\nN=me"}}, {}},
      {"+rom", "I=12\nN=Lobby\nL=10\nT=3", 1, {{4, FourCC("+rom"), 1, "I=12\nN=Lobby\nL=10\nT=3"}}, {{0, 1, true}}},
      {"+rom", "I=77", 1, {}, {}},  // removal of an unknown room
      {"+pop", "Z=99/5", 0, {}, {}},
      {"+usr", "I=4\nN=bob", 0, {}, {{1, 1, true}}},
      {"+usr", "N=bob", 0, {}, {}},  // no ident: ignored
      {"+uss", "I=1\nN=bob\nS=5", 0, {}, {{9, 1, true}}},
      {"+ust", "I=3\nN=set", 6, {{4, FourCC("uset"), 6, "I=3\nN=set"}}, {}},
      {"+usm", "I=8\nN=pal", 0, {}, {{10, 1, true}}},
      {"+snp", "N=top\nP=1", 0, {}, {}},  // no ranking selected
      {"+agm", "IDENT=5\nNAME=g", 0, {}, {{4, 1, true}}},
      {"+agm", "NAME=g", 0, {}, {}},
      {"+gam", "IDENT=6\nNAME=g", 0, {}, {{3, 1, true}}},
      {"+gam", "IDENT=7", 0, {}, {}},  // removal of an unknown game does nothing
      {"+sst", "UIL=4", 5, {{4, FourCC("stat"), 5, "UIL=4"}}, {}},
      {"+bud", "X=1", 1, {{4, FourCC("budd"), 1, "X=1"}}, {}},
      {"+mlg", "X=1", 1, {{4, FourCC("mlog"), 1, "X=1"}}, {}},
      {"+koh", "X=1", 1, {{4, FourCC("koth"), 1, "X=1"}}, {}},
      {"+kik", "X=1", 1, {{4, FourCC("kick"), 1, "X=1"}}, {}},
      {"+ctl", "X=1", 1, {{4, FourCC("ctrl"), 1, "X=1"}}, {}},
      {"+ils", "X=1", 1, {{4, FourCC("ilsg"), 1, "X=1"}}, {}},
      {"+zzz", "X=1", 1, {}, {}},
      {"news", "X=1", 1, {}, {}},
  };
  for (const Case& c : cases) {
    // The store is rebuilt for each case so that no record of an earlier command turns an add into
    // a replacement. The pairs stay balanced: the first TearDown ends gtest's own SetUp, and
    // gtest's final TearDown ends the last SetUp.
    TearDown();
    SetUp();
    Forget();
    Push(c.command, c.payload, c.status);
    EXPECT_EQ(deliveries_, c.deliveries) << c.command << " " << c.payload;
    EXPECT_EQ(events_, c.events) << c.command << " " << c.payload;
  }
  // The table holds every command once, in the searched order.
  const char* const order[] = {"+ses", "+mgm", "+msg", "+who", "+rom", "+pop", "+usr", "+uss", "+ust", "+usm",
                               "+snp", "+agm", "+gam", "+sst", "+bud", "+mlg", "+koh", "+kik", "+ctl", "+ils"};
  // The bound is the size of the command table, not of the array above, so a command added there
  // needs its name in order at the same place.
  for (int i = 0; i < kLobbyPushCommands; ++i) {
    char text[5];
    FourCCToText(LobbyPushCommandAt(i), text);
    EXPECT_STREQ(text, order[i]);
  }
}

TEST_F(LobbyPushTest, RoomsWithoutIdentsCountDownAndKeepServerNumbers) {
  Push("+rom", "N=First");
  Push("+rom", "N=Second");
  ASSERT_EQ(Count(0), 2);
  // Rooms without a number get idents counted down from -1, which keeps them apart from the
  // positive ones the server gives.
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, -1)->name, "First");
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, -2)->name, "Second");
  // The same name in another case replaces in place and keeps the assigned ident.
  Push("+rom", "N=FIRST\nL=20");
  EXPECT_EQ(Count(0), 2);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, -1)->capacity, 20);
  // The server numbers it: re-keyed under the new ident.
  Push("+rom", "I=40\nN=first\nL=30\nF=");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, -1), nullptr);
  ASSERT_NE(ById<LobbyRoomRecord>(0, 40), nullptr);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 40)->capacity, 30);
  // A later record without a number does not replace the numbered one.
  Forget();
  Push("+rom", "N=First\nL=99");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 40)->capacity, 30);
  EXPECT_TRUE(events_.empty());
  // Removal: a room with flag bit 1 (letter A) only gets a new negative ident.
  Push("+rom", "I=50\nN=Kept\nF=A");
  Forget();
  // An ident without a name is the removal form, for rooms as for users and games.
  Push("+rom", "I=50");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 50), nullptr);
  // The countdown does not go back: -1 came free when First was renumbered to 40, yet the next
  // ident given is -3.
  ASSERT_NE(ById<LobbyRoomRecord>(0, -3), nullptr);
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, -3)->name, "Kept");
  // The change is 0 and not -1, since the room stays in the list and just its key is new.
  EXPECT_EQ(events_, (std::vector<Event>{{0, 0, true}}));
  // Others are removed, the owner told with the record.
  Forget();
  Push("+rom", "I=40");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 40), nullptr);
  EXPECT_EQ(events_, (std::vector<Event>{{0, -1, true}}));
  // The replacing record brought its own spelling, so the stored name is "first" and no longer
  // "First" or "FIRST".
  EXPECT_EQ(roomNames_.back(), "first");
  // Second under -2 and Kept under -3 are left.
  EXPECT_EQ(Count(0), 2);
}

// Two rooms under one ident: re-keying and removing one never leaves a key of the other
// behind, nor a key that points at a freed entry.
TEST_F(LobbyPushTest, RoomsSharingAnIdentKeepTheirOwnKeys) {
  // The empty F matters: a room without F has all flag bits set, bit 1 among them, and its removal
  // would then give it a negative ident instead of taking it out.
  Push("+rom", "I=5\nN=A\nF=");
  Push("+rom", "I=5\nN=B\nF=");
  Push("+rom", "I=6\nN=A\nF=");  // A is renumbered
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, 6)->name, "A");
  // Moving A from 5 to 6 must not drop key 5 as A's old one, because B is filed there too.
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, 5)->name, "B");
  Push("+rom", "I=5");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 5), nullptr);
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, 6)->name, "A");
  Push("+rom", "I=6");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 6), nullptr);
  EXPECT_EQ(Count(0), 0);
  // The hash is counted apart from the list: a key left behind in it would point at a removed
  // entry while the list already looks empty.
  EXPECT_EQ(LobbyHashCount(LobbyDataHash(&core_, 0)), 0);
}

TEST_F(LobbyPushTest, RoomRecordFieldsAndOpenText) {
  Push("+rom", "I=3\nN=Den\nDN=TheDen\nH=host\nD=desc\nL=50\nT=12\nGT=4\nG=2\nF=P\nLO=enUS\n" + Numbers(1, 2));
  const auto* room = ById<LobbyRoomRecord>(0, 3);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->capacity, 50);
  EXPECT_EQ(room->users, 12);
  // The two game numbers have other tags in other messages: gameCount is GT here, GC in +pop and
  // RGC in +who, while games is G here and in +pop, and RG in +who and +usr.
  EXPECT_EQ(room->gameCount, 4);
  EXPECT_EQ(room->games, 2);
  // The user count is held a second time as text, so whatever changes users must renew userText as
  // well; the +pop test checks both.
  EXPECT_STREQ(room->userText, "12");
  EXPECT_STREQ(room->openText, "No");  // letter P: bit 16
  EXPECT_STREQ(room->displayName, "TheDen");
  EXPECT_EQ(room->location, FourCC("enUS"));
  EXPECT_EQ(room->custom[0], 1);
  EXPECT_EQ(room->custom[1], 2);
  // The structure carried two numbers, so the third place stays 0.
  EXPECT_EQ(room->custom[2], 0);
  Push("+rom", "I=4\nN=Open");
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, 4)->openText, "No");  // missing flags: all bits set
  Push("+rom", "I=5\nN=Open2\nF=");
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, 5)->openText, "Yes");
}

TEST_F(LobbyPushTest, PopulationListsUpdateRoomsAndStopAtTheirEnds) {
  Push("+rom", "I=12\nN=A\nT=1");
  Push("+rom", "I=13\nN=B\nT=1\nG=4\nGT=2");
  Push("+rom", "I=14\nN=C\nT=7");
  Forget();
  // Z holds pairs of ident and users, while G and GC are matched to them by position: room 12
  // takes 5 users, 3 and 9, room 13 takes 0 users and 1, and finds no second GC.
  Push("+pop", "Z=12/5,13/0\nG=3,1\nGC=9");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 12)->users, 5);
  EXPECT_STREQ(ById<LobbyRoomRecord>(0, 12)->userText, "5");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 12)->games, 3);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 12)->gameCount, 9);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 13)->users, 0);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 13)->games, 1);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 13)->gameCount, 2);  // "GC" ran out: kept
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 14)->users, 7);
  // One event for each room that changed; room 14 is not named in Z and brings none.
  EXPECT_EQ(events_, (std::vector<Event>{{0, 0, true}, {0, 0, true}}));
  // An ident of 0 ends the list; the same values again are no change.
  Forget();
  Push("+pop", "Z=12/5,0/0,14/1");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 14)->users, 7);
  EXPECT_TRUE(events_.empty());
  // A pair cut after its ident keeps the users.
  Push("+pop", "Z=14");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 14)->users, 7);
}

TEST_F(LobbyPushTest, UsersAreAddedReplacedRemovedAndCopiedWhenOwn) {
  Push("+rom", "I=2\nN=Room");
  // The +usr message names no room: its T and RG are booked on the room that was entered, so
  // without this call room 2 would not get its 6 users and 2 games.
  LobbyEnterRoom(&core_, 2, "Room", 0, -1, -1, -1);
  Forget();
  Push("+usr", "I=4\nN=bob\nA=10.0.0.1\nT=6\nRG=2");
  const auto* bob = ById<LobbyUserRecord>(1, 4);
  ASSERT_NE(bob, nullptr);
  EXPECT_STREQ(bob->name, "bob");
  EXPECT_EQ(bob->address, 0x0A000001u);
  EXPECT_STREQ(bob->machineAddress, "$0100000a");  // the socket layer's form of the address
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 2)->users, 6);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 2)->games, 2);
  EXPECT_EQ(events_, (std::vector<Event>{{1, 1, true}, {0, 0, true}}));
  Forget();
  Push("+usr", "I=4\nN=bob\nMA=$abc\nF=U");  // bit 21 (letter U): our own user
  // The same ident replaces the record in place, so the count stays 1. MA is taken as the machine
  // address word for word, where the push before had it built from A.
  EXPECT_EQ(Count(1), 1);
  EXPECT_STREQ(ById<LobbyUserRecord>(1, 4)->machineAddress, "$abc");
  EXPECT_EQ(core_.ownUser.ident, 4);
  // No room event this time, as the message has neither T nor RG.
  EXPECT_EQ(events_, (std::vector<Event>{{1, 0, true}}));
  Forget();
  Push("+usr", "I=4");
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(events_, (std::vector<Event>{{1, -1, true}}));
}

// A replacement in place is weighed by the list's filter before and after: a visible user
// that the filter now rejects makes the list change.
TEST_F(LobbyPushTest, AReplacementThatLeavesTheFilterMarksTheListChanged) {
  LobbyList* users = LobbyDataList(&core_, 1);
  LobbyListSetFilter(users, nullptr, nullptr, [](void*, void*, const void* record) -> int32_t {
    // Bit 2 is the letter B; a nonzero return keeps the user visible.
    return (static_cast<const LobbyUserRecord*>(record)->flags & (1u << 2)) != 0;
  });
  Push("+usr", "I=4\nN=bob\nF=B");
  // Settles the list after the add, so that the next refresh speaks for the replacement alone.
  LobbyListRefresh(users);
  EXPECT_EQ(LobbyListVisible(users), 1);
  Push("+usr", "I=4\nN=bob\nF=C");
  // The new record is hidden, but the old one was on show. Weighing the new one alone would miss
  // the change and leave bob in the visible list.
  EXPECT_EQ(LobbyListRefresh(users), 2);
  EXPECT_EQ(LobbyListVisible(users), 0);
  Push("+usr", "I=4\nN=bob2\nF=C");  // rejected before and after: no change
  EXPECT_EQ(LobbyListRefresh(users), 0);
}

TEST_F(LobbyPushTest, UserColoursWidenEachComponent) {
  // CL packs three bits each of red, green and blue, red highest, and spreads 0 to 7 over 0 to
  // 255. 146 is 2 * 64 + 2 * 8 + 2, and a 2 becomes 73; a 1 becomes 36. The value 0 reads as
  // white, not black.
  struct Case {
    const char* value;
    uint8_t r, g, b;
  } const cases[] = {
      {"CL=0", 255, 255, 255}, {"CL=511", 255, 255, 255}, {"CL=448", 255, 0, 0},
      {"CL=56", 0, 255, 0},    {"CL=7", 0, 0, 255},        {"CL=146", 73, 73, 73},  // 2,2,2
      {"CL=1", 0, 0, 36},
  };
  for (const Case& c : cases) {
    LobbyUserRecord user;
    LobbyDecodeUser(&user, c.value);
    EXPECT_EQ(user.colour[0], c.r) << c.value;
    EXPECT_EQ(user.colour[1], c.g) << c.value;
    EXPECT_EQ(user.colour[2], c.b) << c.value;
    EXPECT_EQ(user.colour[3], 255) << c.value;
  }
}

TEST_F(LobbyPushTest, WhoFillsTheOwnUserAndEntersItsRoom) {
  Push("+rom", "I=9\nN=Nine");
  core_.userSet = LobbyUserSetRecord{3, 0, "clan"};
  // A user from before the move, there to show that entering the room empties the list.
  Push("+usr", "I=1\nN=x");
  ASSERT_EQ(Count(1), 1);
  Forget();
  // RI differs from the current room, so the message also enters room 9: RT, RG and RGC update
  // that room's numbers, and RF=B sets bit 2 of the room flags.
  Push("+who", "I=7\nN=me\nUS=other\n" + Numbers(5, 6) + "\nRI=9\nRM=Nine\nRT=4\nRG=1\nRGC=3\nRF=B");
  EXPECT_EQ(core_.ownUser.ident, 7);
  EXPECT_EQ(core_.attributes[0], 5);
  EXPECT_EQ(core_.attributes[1], 6);
  EXPECT_EQ(core_.userSet.name[0], '\0');  // the own user is in another set: cleared
  EXPECT_EQ(core_.roomIdent, 9);
  EXPECT_EQ(core_.roomFlags, 1u << 2);
  EXPECT_STREQ(core_.roomName, "Nine");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 9)->users, 4);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 9)->gameCount, 3);
  EXPECT_EQ(Count(1), 0);  // entering a room empties its users
  ASSERT_EQ(deliveries_.size(), 2u);
  // The order counts: the user message is delivered before the move that it causes.
  EXPECT_EQ(deliveries_[0].type, FourCC("user"));
  EXPECT_EQ(deliveries_[1], (Delivery{4, FourCC("move"), 0, "Nine"}));
  // The same room again: no second entry.
  Forget();
  Push("+who", "I=7\nN=me\nRI=9");
  EXPECT_EQ(deliveries_.size(), 1u);
}

TEST_F(LobbyPushTest, GamesDecodeTheirPlayersAndBuildAMissingSession) {
  Push("+gam",
       "IDENT=5\nNAME=Night\nWHEN=2006.7.25-12:00:00\nCOUNT=2\nOPPO0=alpha\nOPPO1=bravo\n"
       "ADDR0=192.168.1.2\nMADDR1=$feed\nNUMPART=1\nPARTSIZE0=8\nPARTPARAMS0=pp\nOPID1=77");
  const auto* game = ById<LobbyGameRecord>(3, 5);
  ASSERT_NE(game, nullptr);
  EXPECT_STREQ(game->name, "Night");
  char expected[128];
  // Without SESS the session is made of the two players' names and the start time as eight hex
  // digits. The time is taken from the decoded record, so the check that it is not 0 is what
  // catches a WHEN that could not be read.
  std::snprintf(expected, sizeof expected, "alpha-bravo-%08x", game->startTime);
  EXPECT_STREQ(game->session, expected);
  EXPECT_NE(game->startTime, 0u);
  EXPECT_STREQ(game->players[0].machineAddress, "$0201a8c0");
  EXPECT_STREQ(game->players[1].machineAddress, "$feed");
  EXPECT_EQ(game->players[1].id, 77);
  EXPECT_EQ(game->parts[0].size, 8);
  EXPECT_STREQ(game->parts[0].params, "pp");

  // Counts beyond the record are not read; negative ones read as none.
  std::string many = "IDENT=6\nNAME=Big\nSESS=given\nCOUNT=40\nNUMPART=3\nPARTSIZE2=9";
  for (int i = 0; i < 40; ++i) many += "\nOPID" + std::to_string(i) + "=" + std::to_string(i + 1);
  Push("+gam", many);
  const auto* big = ById<LobbyGameRecord>(3, 6);
  ASSERT_NE(big, nullptr);
  EXPECT_STREQ(big->session, "given");
  EXPECT_EQ(big->players[32].id, 33);
  // The count is kept as sent even though it exceeds the players that are read, so playerCount
  // alone is no bound for a loop over players.
  EXPECT_EQ(big->playerCount, 40);
  Push("+gam", "IDENT=7\nNAME=Neg\nCOUNT=-5\nNUMPART=-1\nOPID0=4");
  EXPECT_EQ(ById<LobbyGameRecord>(3, 7)->playerCount, 0);
  // With the count taken as 0, OPID0=4 is not read at all.
  EXPECT_EQ(ById<LobbyGameRecord>(3, 7)->players[0].id, 0);

  // A replacement with another ident is re-keyed; removal by ident.
  Forget();
  Push("+gam", "IDENT=7\nNAME=Renamed");
  EXPECT_STREQ(ById<LobbyGameRecord>(3, 7)->name, "Renamed");
  // The ident 7 is the same as before, so the game is replaced in place and 5, 6 and 7 remain
  // three.
  EXPECT_EQ(Count(3), 3);
  Push("+gam", "IDENT=7");
  EXPECT_EQ(ById<LobbyGameRecord>(3, 7), nullptr);
  EXPECT_EQ(events_, (std::vector<Event>{{3, 0, true}, {3, -1, true}}));
}

TEST(LobbyGameRecordText, NamesCutToTheirFieldKeepWholeCharacters) {
  LobbyGameRecord record{};
  // Fifteen bytes fit the persona: fourteen letters and then a two-byte character.
  LobbyDecodeGame(&record, "IDENT=1 COUNT=2 OPID0=1 OPPO0=abcdefghijklmn\xC3\xA9 OPID1=2 OPPO1=abcdefghijklm\xC3\xA9");
  // Fourteen letters and two bytes make 16, one too many; the character is dropped whole instead
  // of leaving its first byte. The second name has thirteen letters, so its 13 + 2 = 15 bytes just
  // fit.
  EXPECT_STREQ(record.players[0].persona, "abcdefghijklmn");
  EXPECT_STREQ(record.players[1].persona, "abcdefghijklm\xC3\xA9");
}

TEST_F(LobbyPushTest, HandlersOfClosedListsDoNothingExceptTheGameListNotice) {
  for (int kind = 0; kind < kLobbyDataKinds; ++kind) LobbyDataClose(&core_, kind, LobbyDataList(&core_, kind));
  Forget();
  Push("+rom", "I=1\nN=r");
  Push("+usr", "I=1\nN=u");
  Push("+agm", "IDENT=1\nNAME=g");
  Push("+usm", "I=1\nN=m");
  Push("+uss", "N=s");
  // The one push here that is still delivered: with no list to hold the game, the raw text goes
  // out as "glst" with its status.
  Push("+gam", "IDENT=1\nNAME=g", 8);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(deliveries_, (std::vector<Delivery>{{4, FourCC("glst"), 8, "IDENT=1\nNAME=g"}}));
}

TEST_F(LobbyPushTest, RankingsGoToTheSelectedKindAndMarkTheOwnEntry) {
  // A +snp message does not say which ranking it belongs to, so this selection decides; with 0, as
  // at the end of the test, the entry is dropped.
  core_.rankingKind = 6;
  // Differs from the pushed "memyself" in case and in a space, and still counts as the same name,
  // both for the own mark and for the lookup below.
  std::strcpy(core_.ownUser.name, "Me Myself");
  Push("+snp", "N=memyself\nP=3\nR=900\nO=1\nS=a b");
  Push("+snp", "N=rival\nP=4");
  ASSERT_EQ(Count(6), 2);
  const auto* own = static_cast<const LobbyRankingRecord*>(LobbyDataFind(&core_, 6, "MEMYSELF")->record);
  EXPECT_EQ(own->flags, kLobbyRankingOwn | kLobbyRankingOnline);
  EXPECT_EQ(own->position, 3);
  Push("+snp", "N=rival\nP=2");
  EXPECT_EQ(Count(6), 2);
  EXPECT_EQ(static_cast<const LobbyRankingRecord*>(LobbyDataFind(&core_, 6, "rival")->record)->position, 2);
  core_.rankingKind = 0;
  Push("+snp", "N=third");
  EXPECT_EQ(Count(6), 2);
}

TEST_F(LobbyPushTest, UserSetAndServerCounters) {
  Push("+ust", "I=3\nN=clan");
  EXPECT_STREQ(core_.userSet.name, "clan");
  Push("+ust", "I=4\nN=other");  // another set while one is held: kept
  EXPECT_STREQ(core_.userSet.name, "clan");
  // A removal has to name the set that is held: 4 leaves clan in place, 3 clears it.
  Push("+ust", "I=4");
  EXPECT_STREQ(core_.userSet.name, "clan");
  Push("+ust", "I=3");
  EXPECT_EQ(core_.userSet.name[0], '\0');

  // Planted so that a counter missing from the message would show if it were reset to 0.
  core_.serverCounters[1] = 42;
  Push("+sst", "UIL=1\nUIG=3\nGIP=4\nGCR=5\nGCM=6");
  EXPECT_EQ(core_.serverCountersValid, 1);
  EXPECT_EQ(core_.serverCounters[0], 1);
  EXPECT_EQ(core_.serverCounters[1], 42);  // absent: kept
  EXPECT_EQ(core_.serverCounters[5], 6);
}

TEST_F(LobbyPushTest, RoomListRepliesSetCountsAndEnterTheRoom) {
  Push("+rom", "I=1\nN=Old");
  Push("+rom", "I=2\nN=New");
  LobbyEnterRoom(&core_, 1, "Old", 0, -1, -1, -1);
  // Put there so that the move to room 2 has a game to clear from kind 4.
  Push("+agm", "IDENT=3\nNAME=g");
  Forget();
  // This is handed to its handler directly, not through the dispatcher. The fields with a leading
  // L describe the room being left, here 1, and the others the room being entered, here 2.
  LobbyOnRoomList(&core_, "LIDENT=1\nLCOUNT=3\nLGCOUNT=1\nLGC=2\nIDENT=2\nNAME=New\nCOUNT=8\nGCOUNT=4\nGC=5\nFLAGS=C");
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 1)->users, 3);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 1)->gameCount, 2);
  EXPECT_EQ(core_.roomIdent, 2);
  EXPECT_EQ(core_.roomFlags, 1u << 3);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 2)->users, 8);
  EXPECT_EQ(ById<LobbyRoomRecord>(0, 2)->games, 4);
  EXPECT_EQ(Count(4), 0);
  EXPECT_EQ(deliveries_, (std::vector<Delivery>{{4, FourCC("move"), 0, "New"}}));
}

// ---- the store's own operations

TEST_F(LobbyPushTest, StoreKeysFindsAndFreeSlots) {
  // Adding by hand returns 1 for a new key, 0 for one already there and -1 for a kind that does
  // not take it or does not exist. Names match without regard to case or spaces, so "friendone" is
  // a duplicate.
  EXPECT_EQ(LobbyDataAddKey(&core_, 2, "Friend One"), 1);
  EXPECT_EQ(LobbyDataAddKey(&core_, 2, "friendone"), 0);
  EXPECT_NE(LobbyDataFind(&core_, 2, "FRIEND ONE"), nullptr);
  LobbyRankingRecord entry{};
  std::strcpy(entry.name, "top");
  entry.position = 1;
  // Kind 5 is given a whole ranking record where kind 2 is given just the name.
  EXPECT_EQ(LobbyDataAddKey(&core_, 5, &entry), 1);
  EXPECT_EQ(LobbyDataAddKey(&core_, 5, &entry), 0);
  EXPECT_EQ(LobbyDataAddKey(&core_, 3, "x"), -1);
  EXPECT_EQ(LobbyDataAddKey(&core_, 11, "x"), -1);
  EXPECT_EQ(LobbyDataDelKey(&core_, 2, "Friend One"), 1);
  EXPECT_EQ(LobbyDataDelKey(&core_, 2, "Friend One"), 0);
  EXPECT_EQ(LobbyDataDelKey(&core_, 1, "x"), -1);
  EXPECT_EQ(LobbyDataList(&core_, -1), nullptr);
  EXPECT_EQ(LobbyDataList(&core_, 11), nullptr);

  EXPECT_EQ(LobbyDataFreeKindSlot(&core_, 0, 11), -1);
  LobbyDataClose(&core_, 7, LobbyDataList(&core_, 7));
  EXPECT_EQ(LobbyDataList(&core_, 7), nullptr);
  // The search begins at the given kind and returns the first closed one, 7. An upper bound past
  // the last kind does no harm, and -1 means that none is closed in the range.
  EXPECT_EQ(LobbyDataFreeKindSlot(&core_, 5, 20), 7);
  EXPECT_EQ(LobbyDataFreeKindSlot(&core_, 8, 11), -1);

  Push("+usr", "I=1\nN=a");
  Push("+usr", "I=2\nN=b");
  // An index of -1 empties the lists of all kinds; the ident keys must go with the records, which
  // the lookup after it checks.
  LobbyDataEmpty(&core_, -1);
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(LobbyDataFindInt(&core_, 1, 1), nullptr);
  EXPECT_EQ(Count(5), 0);
}

TEST_F(LobbyPushTest, ChooseRoomTakesTheFullestBelowTheThresholdElseTheEmptiest) {
  Push("+rom", "I=1\nN=Half\nL=10\nT=5\nF=");
  Push("+rom", "I=2\nN=Busy\nL=10\nT=9\nF=");
  Push("+rom", "I=3\nN=Closed\nL=10\nT=1\nF=P");
  Push("+rom", "I=4\nN=Zero\nL=0\nT=0\nF=");  // no capacity: full
  // Reads the record without a null check, so it needs a valid index; the case where no room fits
  // compares the returned index instead.
  auto nameAt = [&](int index) { return std::string(Get<LobbyRoomRecord>(0, index)->name); };
  const uint32_t closed = 1u << 16;
  // A room qualifies when its flags under the mask equal the wanted value, here open rooms. Half
  // is 5 of 10, or 50 percent, and Busy 90: below 80 there is just Half, below 95 Busy is the
  // fuller, and below 40 there is none, so the emptiest, Half, is taken.
  EXPECT_EQ(nameAt(LobbyDataChooseRoom(&core_, 80, closed, 0, nullptr, -1)), "Half");
  EXPECT_EQ(nameAt(LobbyDataChooseRoom(&core_, 40, closed, 0, nullptr, -1)), "Half");
  EXPECT_EQ(nameAt(LobbyDataChooseRoom(&core_, 95, closed, 0, nullptr, -1)), "Busy");
  EXPECT_EQ(nameAt(LobbyDataChooseRoom(&core_, 95, closed, closed, nullptr, -1)), "Closed");
  // A mask of 0 lets all flags pass and the name start picks the room. Zero counts as full and is
  // not below 95, but as the sole match it is also the emptiest.
  EXPECT_EQ(nameAt(LobbyDataChooseRoom(&core_, 95, 0, 0, "Ze", -1)), "Zero");
  EXPECT_EQ(LobbyDataChooseRoom(&core_, 95, 0, 0, "Nothing", -7), -7);
  // A user count whose product with 100 overflows 32 bits.
  Push("+rom", "I=5\nN=Huge\nL=2000000000\nT=1000000000\nF=");
  EXPECT_EQ(nameAt(LobbyDataChooseRoom(&core_, 60, closed, 0, "Hu", -1)), "Huge");
}

TEST_F(LobbyPushTest, NotifyAndRefreshFollowTheDataObjectsControl) {
  LobbyList* users = LobbyDataList(&core_, 1);
  core_.dataObjects = 0;
  Push("+usr", "I=1\nN=a");
  EXPECT_TRUE(events_.empty());
  LobbyDataRefresh(&core_);
  // The push left a mark on the list, and the refresh turns it into one event without a record.
  EXPECT_EQ(events_, (std::vector<Event>{{1, 0, false}}));  // the changed list only
  Forget();
  LobbyDataRefresh(&core_);
  // The first refresh used up the mark.
  EXPECT_TRUE(events_.empty());
  core_.dataObjects = 1;
  LobbyListMarkChanged(users, 1);
  LobbyDataRefresh(&core_);
  EXPECT_TRUE(events_.empty());
  // Returns the former mark while setting the new one: still 1, so the silent refresh did not use
  // it up.
  EXPECT_EQ(LobbyListMarkChanged(users, 0), 1);
}

}  // namespace
}  // namespace lobby_push_test
