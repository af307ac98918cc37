// Script objects against a fake world build (factory kinds, holders, an arena and the mode):
// the class choice over a generated class chain, failures, serials, the 500-element pool,
// the arena, level-end destruction, owners and DestroyReceiverInstance, handles, PoolArray.

#include "object/entity/script_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "object/base/deferred_release.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_receiver.h"
#include "object/level/level_world.h"
#include "object/scene/game_object.h"
#include "system/pool_table.h"

namespace script_object_test {
namespace {

// The world build as the tests see it.
struct FakeHolder {
  std::string className;
  std::vector<std::vector<uintptr_t>> sent;  // {id, a, b, c}
};

// State of one test, reached by the service lambdas through gWorld. They capture nothing, so
// whatever a test wants to steer or inspect has to live here.
struct FakeWorld {
  // A name missing from this map gets kind 0 from getKind, which is how a class counts as not
  // registered.
  std::map<std::string, int32_t> kinds;
  std::set<std::string> failingCreates;
  bool holdersRunOut = false;
  int32_t mode = 0;
  // Arena of a few records, as the build sizes it.
  alignas(16) unsigned char arena[4 * sizeof(ScriptObject)] = {};
  // Offset of the next free byte in the arena. It only grows until arenaRelease sets it back to 0,
  // so destroying a single record gives no room back.
  std::size_t arenaUsed = 0;
  int arenaReleases = 0;
  std::vector<std::string> journal;  // "create:NAME", "release:NAME:ID"
  // Keeps each holder's memory until the test ends, even after deleteHolder, which only lowers
  // liveHolders. A test can therefore still read the class name and messages of a deleted holder.
  std::vector<std::unique_ptr<FakeHolder>> holders;
  // Run by a release, once: lets a release destroy other records.
  std::map<ScriptObject*, ScriptObject*> destroyOnRelease;
  int liveHolders = 0;
};
FakeWorld* gWorld = nullptr;

// The code under test only passes CComponentHolder pointers around, so the fake hands out
// FakeHolder addresses under that type and casts them back here. Only pointers that came from
// newHolder may be passed in.
FakeHolder* Fake(CComponentHolder* holder) { return reinterpret_cast<FakeHolder*>(holder); }
const FakeHolder* Fake(const CComponentHolder* holder) {
  return reinterpret_cast<const FakeHolder*>(holder);
}

// The table is built once and shared by all tests. Each lambda reads gWorld when it is called, not
// when the table is built, so one table serves every fixture's own world.
const ScriptObjectServices& FakeServices() {
  static const ScriptObjectServices services = [] {
    ScriptObjectServices s;
    s.getKind = [](const char* name) {
      auto it = gWorld->kinds.find(name);
      return it != gWorld->kinds.end() ? it->second : 0;
    };
    s.create = [](const char* name, ScriptObject*) {
      // Journaled before the outcome is decided, so a refused creation leaves a line too.
      gWorld->journal.push_back(std::string("create:") + name);
      return gWorld->failingCreates.count(name) == 0;
    };
    s.release = [](const char* name, ScriptObject* record) {
      // The id is read at the moment of release, so the journal shows whether the record was
      // already marked dead: 65535 is 0xFFFF.
      gWorld->journal.push_back(std::string("release:") + name + ":" + std::to_string(record->m_id));
      auto it = gWorld->destroyOnRelease.find(record);
      if (it != gWorld->destroyOnRelease.end()) {
        ScriptObject* other = it->second;
        // The entry is erased before the nested destroy, so each one fires once. The target is
        // copied first because erasing invalidates the iterator. With {a, c} and {c, a}, releasing
        // a destroys c, whose release then asks to destroy a again, and there the chain has to
        // stop.
        gWorld->destroyOnRelease.erase(it);
        ScriptObject_Destroy(other);
      }
      return true;
    };
    s.newHolder = [](const char* name) -> CComponentHolder* {
      if (gWorld->holdersRunOut) return nullptr;
      gWorld->holders.push_back(std::make_unique<FakeHolder>());
      gWorld->holders.back()->className = name;
      ++gWorld->liveHolders;
      return reinterpret_cast<CComponentHolder*>(gWorld->holders.back().get());
    };
    s.deleteHolder = [](CComponentHolder*) { --gWorld->liveHolders; };
    s.holderClassName = [](const CComponentHolder* h) { return Fake(h)->className.c_str(); };
    s.holderSend = [](CComponentHolder* h, int32_t id, uintptr_t a, uintptr_t b, uintptr_t c) {
      Fake(h)->sent.push_back({static_cast<uintptr_t>(id), a, b, c});
      return true;
    };
    s.getMode = [] { return gWorld->mode; };
    s.arenaAlloc = [](std::size_t size, std::size_t) -> void* {
      // Bump allocation: with room for four records, a fifth request of sizeof(ScriptObject) no
      // longer fits and gets null. The alignment argument is not used; the buffer starts on 16
      // bytes and blocks of one record size follow each other without gaps.
      if (gWorld->arenaUsed + size > sizeof(gWorld->arena)) return nullptr;
      void* p = gWorld->arena + gWorld->arenaUsed;
      gWorld->arenaUsed += size;
      return p;
    };
    s.arenaRelease = [] {
      ++gWorld->arenaReleases;
      gWorld->arenaUsed = 0;
    };
    return s;
  }();
  return services;
}

// Squad <- SquadChild <- Grandchild; Plain; KindTwoRoot <- KidOfTwo.
const char* const kClasses = R"({"classes": [
  {"name": "Squad", "parent": null}, {"name": "SquadChild", "parent": "Squad"},
  {"name": "Grandchild", "parent": "SquadChild"}, {"name": "Plain", "parent": null},
  {"name": "KindTwoRoot", "parent": null}, {"name": "KidOfTwo", "parent": "KindTwoRoot"}],
 "instances": [
  {"name": "squad", "class": "Squad"}, {"name": "child", "class": "SquadChild"},
  {"name": "grandchild", "class": "Grandchild"}, {"name": "plain", "class": "Plain"},
  {"name": "kid", "class": "KidOfTwo"}]})";

// Gives each test a fresh world, an empty pool, serials starting at 0 and a loaded database of
// classes. The teardown doubles as a leak check for every test that uses the fixture.
class ScriptObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the services dereference gWorld as soon as they are called.
    gWorld = &world_;
    world_.kinds = {{"Squad", 1}, {"Dispatcher", 1}, {"KindTwoRoot", 2}, {"Odd", 3},
                    {"Failing", 1}};
    world_.failingCreates = {"Failing"};
    ScriptObject_InstallServices(&FakeServices());
    // An array of max_align_t gives the pool an aligned area. The division rounds down, so one
    // more element makes sure at least kScriptObjectPoolBytes are covered.
    area_.reset(new std::max_align_t[kScriptObjectPoolBytes / sizeof(std::max_align_t) + 1]);
    ScriptObjectPool_Init(area_.get(), kScriptObjectPoolBytes);
    ScriptObject_SetSerialCounter(0);
    block_ = datagen::GenerateBlock("flexprop", kClasses);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    for (const char* name : {"squad", "child", "grandchild", "plain", "kid"}) {
      FlexPropHandle instance = nullptr;
      ASSERT_TRUE(FindInstanceByName(&instance, name));
      // Records keep the address of their entry in m_pInstance. Elements of a std::map do not move
      // when others are added, so these addresses hold for the whole test.
      entries_[name] = WorldEntry{0, nullptr, instance};
    }
  }
  void TearDown() override {
    // Has to run while the services, the database and gWorld are still in place, since destroying
    // records calls back into the fake world. The two checks after it catch a pool element or
    // holder that was left behind.
    DestroyAllScriptObjects();
    EXPECT_EQ(ScriptObjectPool_InUse(), 0);
    EXPECT_EQ(world_.liveHolders, 0);
    ScriptObjectPool_Shutdown();
    FlexProp_UnloadDatabase();
    ScriptObject_InstallServices(nullptr);
    gWorld = nullptr;
  }

  ScriptObject* Make(const char* name, WorldEntry* entry = nullptr, CObservable* subject = nullptr) {
    // Starts from a non-null junk pointer, so a creation that never writes its output cannot pass
    // for one that returned null.
    ScriptObject* record = reinterpret_cast<ScriptObject*>(uintptr_t{1});
    EXPECT_EQ(ScriptObject_Create(name, &record, subject, entry), 0) << name;
    return record;
  }

  FakeWorld world_;
  std::unique_ptr<std::max_align_t[]> area_;
  std::vector<uint8_t> block_;
  std::map<std::string, WorldEntry> entries_;
};

TEST_F(ScriptObjects, TheClassIsChosenByNameOrByTheInstancesClassChain) {
  struct Case {
    const char* name;
    const char* entry;  // null: no world entry
    // Return value expected from ScriptObject_Create: 0 for success, 1 for failure.
    int32_t result;
    int16_t kind;
    const char* holderClass;  // null: no holder
  };
  const Case cases[] = {
      {"Squad", "squad", 0, 1, "Squad"},
      // Not registered itself: the first registered ancestor, at any depth.
      {"SquadChild", "child", 0, 1, "Squad"},
      {"Grandchild", "grandchild", 0, 1, "Squad"},
      // A name other than the instance's class goes by itself.
      {"Dispatcher", "child", 0, 1, "Dispatcher"},
      {"SquadChild", nullptr, 1, 0, nullptr},
      // No ancestor of kind 1: the root's kind, under the requested name.
      {"KidOfTwo", "kid", 0, 2, nullptr},
      {"Odd", nullptr, 0, 3, nullptr},
      {"Plain", "plain", 1, 0, nullptr},
      {"Nowhere", nullptr, 1, 0, nullptr},
      {"", nullptr, 0, 0, nullptr},
      {"", "plain", 0, 0, nullptr},
      // The factory refuses it.
      {"Failing", nullptr, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.entry != nullptr ? c.entry : "-"));
    WorldEntry* entry = c.entry != nullptr ? &entries_[c.entry] : nullptr;
    // Records of earlier cases stay alive until the teardown, so a failed creation is compared
    // with the counts just before it, not with zero.
    const int32_t inUse = ScriptObjectPool_InUse();
    const int32_t live = ScriptObject_LiveCount();
    const int holders = world_.liveHolders;
    ScriptObject* record = reinterpret_cast<ScriptObject*>(uintptr_t{1});
    ASSERT_EQ(ScriptObject_Create(c.name, &record, nullptr, entry), c.result);
    if (c.result != 0) {
      EXPECT_EQ(record, nullptr);
      EXPECT_EQ(ScriptObjectPool_InUse(), inUse);
      EXPECT_EQ(ScriptObject_LiveCount(), live);
      EXPECT_EQ(world_.liveHolders, holders);
      continue;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_kind, c.kind);
    EXPECT_EQ(record->m_pInstance, entry);
    EXPECT_TRUE(ScriptObject_IsLive(record));
    if (c.holderClass == nullptr) {
      EXPECT_EQ(record->m_pHolder, nullptr);
    } else {
      ASSERT_NE(record->m_pHolder, nullptr);
      EXPECT_EQ(Fake(record->m_pHolder)->className, c.holderClass);
      // The factory must be asked for the class that was chosen, not the one requested: for
      // "Grandchild" the last line is "create:Squad".
      EXPECT_EQ(world_.journal.back(), std::string("create:") + c.holderClass);
    }
  }
}

TEST_F(ScriptObjects, ACreationWithoutHolderFails) {
  world_.holdersRunOut = true;
  ScriptObject* record = nullptr;
  EXPECT_EQ(ScriptObject_Create("Squad", &record, nullptr, nullptr), 1);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(ScriptObjectPool_InUse(), 0);
  // The factory was never called: running out of holders ends the creation before that step, and
  // the pool element is given back.
  EXPECT_TRUE(world_.journal.empty());
}

TEST_F(ScriptObjects, SerialsCountCreationsAndSkipTheDeadMark) {
  // The counter holds the next serial to hand out. From 0xFFFD the records get 0xFFFD and 0xFFFE;
  // 0xFFFF is kScriptObjectDead and is passed over, so the third gets 0.
  ScriptObject_SetSerialCounter(0xFFFD);
  std::vector<uint16_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Make("")->m_id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{0xFFFD, 0xFFFE, 0x0000}));

  // A destroyed record is dead by the time its runtime object is released.
  ScriptObject* squad = Make("Squad");
  ScriptObject_Destroy(squad);
  EXPECT_EQ(world_.journal.back(), "release:Squad:65535");
  EXPECT_EQ(world_.liveHolders, 0);
}

TEST_F(ScriptObjects, ThePoolHolds500AndAFreedElementServesAgain) {
  std::vector<ScriptObject*> records;
  for (int i = 0; i < kScriptObjectPoolCapacity; ++i) records.push_back(Make(""));
  EXPECT_EQ(ScriptObjectPool_InUse(), 500);
  ScriptObject* overflow = reinterpret_cast<ScriptObject*>(uintptr_t{1});
  EXPECT_EQ(ScriptObject_Create("", &overflow, nullptr, nullptr), 1);
  EXPECT_EQ(overflow, nullptr);

  ScriptObject* freed = records[123];
  ScriptObject_Destroy(freed);
  // A second destroy of the same record changes nothing.
  ScriptObject_Destroy(freed);
  // 499 after two calls: had the second destroy returned the element again, the count would be
  // 498.
  EXPECT_EQ(ScriptObjectPool_InUse(), 499);
  EXPECT_EQ(ScriptObject_LiveCount(), 499);
  // The other 499 elements are taken, so the only address the pool can give out is the one just
  // freed.
  EXPECT_EQ(Make(""), freed);
  EXPECT_EQ(ScriptObjectPool_InUse(), 500);
}

TEST_F(ScriptObjects, ModeOneTakesTheArenaUntilFullThenThePool) {
  world_.mode = 1;
  std::vector<ScriptObject*> records;
  for (int i = 0; i < 6; ++i) records.push_back(Make("Squad"));
  // Records 0 to 3 fill the four places of the arena; 4 and 5 fall back to the pool, hence the two
  // elements in use.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ScriptObjectPool_Owns(records[i]), i >= 4) << i;
  EXPECT_EQ(ScriptObjectPool_InUse(), 2);

  // An arena record freed alone stays in the arena; the pool is untouched.
  ScriptObject_Destroy(records[0]);
  EXPECT_EQ(ScriptObjectPool_InUse(), 2);

  world_.mode = 2;
  EXPECT_TRUE(ScriptObjectPool_Owns(Make("")));
  DestroyAllScriptObjects();
  // The arena is released once for all its records, although the mode has changed since they were
  // made.
  EXPECT_EQ(world_.arenaReleases, 1);
  EXPECT_EQ(ScriptObjectPool_InUse(), 0);
  EXPECT_EQ(ScriptObject_LiveHead(), nullptr);
}

TEST_F(ScriptObjects, TheLevelEndReleasesEachRecordOnceWhenReleasesDestroyOthers) {
  ScriptObject* a = Make("Squad");
  ScriptObject* b = Make("Dispatcher");
  ScriptObject* c = Make("Squad");
  ScriptObject* d = Make("");
  // a's release destroys c (further on); c's would destroy a (gone already).
  world_.destroyOnRelease = {{a, c}, {c, a}};
  (void)b;
  (void)d;
  // Drops the "create:" lines so that only the releases are compared.
  world_.journal.clear();
  DestroyAllScriptObjects();
  // The two Squad lines are a and c, one released inside the other's release, and the last is b.
  // The record d has no holder and so writes no line. A second release of a or c would show as an
  // extra Squad line.
  EXPECT_EQ(world_.journal,
            (std::vector<std::string>{"release:Squad:65535", "release:Squad:65535",
                                      "release:Dispatcher:65535"}));
  EXPECT_EQ(ScriptObject_LiveCount(), 0);
  EXPECT_EQ(ScriptObjectPool_InUse(), 0);
}

// A game object that answers both kind queries with a marker of its own.
class Character : public CGameObject {
 public:
  // The marker's address is only compared, never used as a CPlayerBase. It proves that the answer
  // came from this very object.
  CPlayerBase* AsPlayerBase() override { return reinterpret_cast<CPlayerBase*>(&marker); }
  CSoldier* AsSoldier() override { return reinterpret_cast<CSoldier*>(&marker); }
  char marker = 0;
};

TEST_F(ScriptObjects, HandlesFollowTheirSubjectUntilItIsDeleted) {
  auto character = std::make_unique<Character>();
  // This object and the next live on the stack and die before the teardown destroys the records
  // that refer to them, so a handle must survive its subject.
  CGameObject plainObject;
  CObservable notAGameObject;
  ScriptObject* record = Make("", nullptr, character.get());
  ScriptObject* plain = Make("", nullptr, &plainObject);
  // A subject that is observable but no game object must give null from both queries, just like a
  // record without subject or a null record.
  ScriptObject* foreign = Make("", nullptr, &notAGameObject);
  ScriptObject* none = Make("");

  EXPECT_EQ(Handle_GetPlayerBase(record), reinterpret_cast<CPlayerBase*>(&character->marker));
  EXPECT_EQ(Handle_GetSoldier(record), reinterpret_cast<CSoldier*>(&character->marker));
  for (ScriptObject* r : {plain, foreign, none, static_cast<ScriptObject*>(nullptr)}) {
    EXPECT_EQ(Handle_GetPlayerBase(r), nullptr);
    EXPECT_EQ(Handle_GetSoldier(r), nullptr);
  }
  // Only scheduled: the handle keeps it.
  character->Destroy(5);
  EXPECT_EQ(record->m_handle.Subject(), character.get());
  character.reset();
  EXPECT_EQ(record->m_handle.Subject(), nullptr);
  EXPECT_EQ(Handle_GetPlayerBase(record), nullptr);
  DeferredRelease::FlushAll();
}

class OwnerObject : public CObservable {
 public:
  // Only counts and deletes nothing, so the object can live on the stack and still be read after
  // its release.
  void OnReleased() override { ++released; }
  int released = 0;
};

TEST_F(ScriptObjects, AnOwnedReceiverIsMarkedAndToldThenFreedByItsOwnerOnly) {
  // The placed squad's own runtime object, and the receiver's record that names its entry.
  ScriptObject* placed = Make("Squad", &entries_["squad"]);
  // Links the entry to the placed object. DestroyReceiverInstance is given only the owner, yet its
  // message must arrive at this object's holder, by way of the entry both records share.
  entries_["squad"].runtime = placed;
  ScriptObject* receiver = Make("Squad", &entries_["squad"]);
  OwnerObject player;
  ScriptObjectOwner owner(receiver, &player);
  EXPECT_EQ(owner.GetOwner(), &player);

  // Three effects are checked: the player is scheduled for release, the receiver gets the dead id,
  // and the placed object's holder is sent message 38 with zero arguments. The receiver itself
  // stays in the live list, because freeing it is left to its ScriptObjectOwner.
  DestroyReceiverInstance(&owner);
  EXPECT_TRUE(DeferredRelease::IsScheduled(&player));
  EXPECT_EQ(receiver->m_id, kScriptObjectDead);
  EXPECT_TRUE(ScriptObject_IsLive(receiver));
  EXPECT_EQ(Fake(placed->m_pHolder)->sent, (std::vector<std::vector<uintptr_t>>{{38, 0, 0, 0}}));
  DeferredRelease::FlushAll();
  EXPECT_EQ(player.released, 1);

  world_.journal.clear();
  owner.Destroy(0);
  DeferredRelease::Tick();
  // The receiver already carried the dead id, yet it is released here. The dead mark alone must
  // therefore not make a destroy skip the record.
  EXPECT_EQ(world_.journal, (std::vector<std::string>{"release:Squad:65535"}));
  EXPECT_EQ(owner.m_pScriptObject, nullptr);
  EXPECT_EQ(owner.GetOwner(), nullptr);
  EXPECT_FALSE(ScriptObject_IsLive(receiver));
  // The level end does not release it again.
  DestroyAllScriptObjects();
  // The second line belongs to the placed object, the only record still live at that point.
  EXPECT_EQ(world_.journal, (std::vector<std::string>{"release:Squad:65535", "release:Squad:65535"}));
}

TEST_F(ScriptObjects, AnOwnerReleasedAfterTheLevelEndDoesNothing) {
  ScriptObject* receiver = Make("Squad");
  OwnerObject player;
  ScriptObjectOwner owner(receiver, &player);
  DestroyAllScriptObjects();
  // The element is taken again by the next level's record.
  ScriptObject* next = Make("Squad");
  // The old and the new record share one address, so a stale pointer in the owner would hit the
  // new record. The next checks would show that as a dead id or a release line.
  EXPECT_EQ(next, receiver);
  world_.journal.clear();

  DestroyReceiverInstance(&owner);
  // The receiver took serial 0 and this record 1. A wrongly applied dead mark would have turned it
  // into 0xFFFF.
  EXPECT_EQ(next->m_id, 1);
  owner.OnReleased();
  EXPECT_TRUE(ScriptObject_IsLive(next));
  EXPECT_TRUE(world_.journal.empty());
  // Runs whatever is still scheduled while the player and the owner, both on the stack, exist.
  DeferredRelease::FlushAll();
}

// A receiver that speaks for a script object.
class InstanceReceiver : public CEventReceiver {
 public:
  explicit InstanceReceiver(ScriptObject* instance) : instance_(instance) {}
  void HandleEvent(const CMessage&) override {}
  // SubscribeEvent is handed only the receiver; this is its way to the record, and from there to
  // the entry whose group ids apply.
  ScriptObject* GetInstance() const override { return instance_; }

 private:
  ScriptObject* instance_;
};

// Runs without the fixture: the record is a plain local outside the pool, no services are needed,
// and the test loads and unloads its own database.
TEST(ScriptObjectGroups, ReceiversStandUnderTheGroupIdsOfTheirInstancesEntry) {
  std::vector<uint8_t> block = datagen::GenerateBlock("flexprop", R"({"classes": [
      {"name": "Thing", "properties": [{"name": "Group", "type": 6}]}, {"name": "Bare"}],
    "instances": [{"name": "two", "class": "Thing", "values": {"Group": [3, 4]}},
      {"name": "empty", "class": "Thing", "values": {"Group": "empty"}},
      {"name": "null", "class": "Thing", "values": {"Group": null}},
      {"name": "none", "class": "Bare"}]})");
  ASSERT_TRUE(FlexProp_LoadDatabase(block.data(), block.size(), nullptr, 0));
  struct Case {
    const char* instance;  // null: a record without entry
    std::vector<uint32_t> ids;  // where it is subscribed
  };
  // Ids [3, 4] subscribe the receiver under both 3 and 4. An empty list, a null value, a class
  // without the property and a record without entry all fall back to the single id 0.
  const Case cases[] = {
      {"two", {3, 4}}, {"empty", {0}}, {"null", {0}}, {"none", {0}}, {nullptr, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance != nullptr ? c.instance : "no entry");
    ClearAllSubscriptions();
    WorldEntry entry;
    ScriptObject record;
    if (c.instance != nullptr) {
      ASSERT_TRUE(FindInstanceByName(&entry.instance, c.instance));
      record.m_pInstance = &entry;
    }
    InstanceReceiver receiver(&record);
    SubscribeEvent(&receiver);
    std::vector<uint32_t> ids;
    for (const auto& [id, r] : GetEventSubscriptions()) {
      if (r == &receiver) ids.push_back(id);
    }
    EXPECT_EQ(ids, c.ids);
    // Index 2 lies past the longest list used here, whose ids sit at 0 and 1, and must give 0.
    EXPECT_EQ(receiver.GetSubscriptionId(2), 0u);
    // The subscription list holds the receiver's address, so it is emptied before the receiver
    // goes out of scope at the end of the pass.
    ClearAllSubscriptions();
  }
  FlexProp_UnloadDatabase();
}

// 20 bytes, not a multiple of 16, so only the start of the array can be expected on a 16-byte
// boundary, not each element.
struct Twenty {
  uint32_t words[5];
};

TEST_F(ScriptObjects, PoolArraysOwnTheirStorageUntilFreedOrReplaced) {
  PoolArray<Twenty> array;
  EXPECT_EQ(array.m_pool, -1);
  ASSERT_TRUE(array.Allocate(kPoolGame, 3, 0));
  ASSERT_NE(array.m_pData, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array.m_pData) % 16, 0u);
  // Writes the last word of the last element, bytes 56 to 59 of the 60 that three elements need.
  array.m_pData[2].words[4] = 7;
  // The count is set by hand, since Allocate provides only capacity. A non-zero value here makes
  // the reset by the next Allocate visible.
  array.m_count = 3;

  // Replaced: the old block goes back to its own pool, the count restarts.
  ASSERT_TRUE(array.Allocate(kPoolAi, 5, 0));
  EXPECT_EQ(array.m_count, 0);
  EXPECT_EQ(array.m_capacity, 5);
  EXPECT_EQ(array.m_pool, kPoolAi);
  EXPECT_EQ(array.m_owned, 1);

  // Capacity 0 is stored, with no storage.
  ASSERT_TRUE(array.Allocate(kPoolGame, 0, 0));
  EXPECT_EQ(array.m_pData, nullptr);
  EXPECT_EQ(array.m_capacity, 0);
  EXPECT_EQ(array.m_owned, 0);

  ASSERT_TRUE(array.Allocate(kPoolGame, 2, 0));
  array.m_count = 1;
  array.Free();
  EXPECT_EQ(array.m_pData, nullptr);
  EXPECT_EQ(array.m_count, 0);
  EXPECT_EQ(array.m_capacity, 0);
  EXPECT_EQ(array.m_owned, 0);
  EXPECT_EQ(array.m_pool, -1);

  PoolArray<uint32_t> refused;
  // An invalid pool index is refused with false, and the array stays empty instead of keeping the
  // requested capacity of 4.
  EXPECT_FALSE(refused.Allocate(-1, 4, 0));
  EXPECT_EQ(refused.m_pData, nullptr);
  EXPECT_EQ(refused.m_capacity, 0);
}

}  // namespace
}  // namespace script_object_test
