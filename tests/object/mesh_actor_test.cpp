// Mesh-actor types that the data-set generator writes (tools/datagen/meshactors.py), read through
// the real resource stream reader: sorting and look-up, attach points (counts that run past the
// model too), the room of 32 records; level entities' waits; mesh actors from their pool, kind 1
// giving itself back when its gag ends, kind 0 waiting for its owner, the level's end.

#include "object/props/mesh_actor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "object/base/deferred_release.h"
#include "object/entity/gag_registry.h"
#include "object/level/level_world.h"
#include "object/scene/scene_root.h"
#include "platform/file_blocking.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace mesh_actor_test {
namespace {

uint32_t MeshActorKey(const char* name) { return RQ::NameKey(name).value; }

// Builds up the layers a mesh-actor stream passes through, plus the scene, the gag registry and
// deferred release that live actors use. All of them are global state, so each test sets them up
// and takes them down again. ReadMeshActors fills the handler's records and leaves what was
// printed in output_.
class MeshActorStream : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    // The handler is found through the resource types, so those must be initialised first.
    CreateMeshActorTypeHandler();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    ASSERT_TRUE(GagRegistry_Create());
    // The tests look for the lines about refused and damaged records, so the channel that prints
    // them has to be on.
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    // Pending releases are settled while the handler still exists, because a scheduled actor is an
    // element of the handler's pool.
    DeferredRelease::FlushAll();
    GagRegistry_Destroy();
    DeleteMeshActorTypeHandler();
    ShapeMap_Clear();
    SceneRoot::ResetScene();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }

  // Reads a stream of those models and records, then finalises as the objects stage does.
  bool ReadMeshActors(const std::string& models, const std::string& records) {
    // Both arguments are the insides of JSON arrays, without the brackets; an empty string gives
    // an empty array.
    data_.Generate("{\"level_a.str\": {\"stream\": {\"mesh_actors\": {\"models\": [" + models +
                   "], \"records\": [" + records + "]}}}}");
    int32_t file = 0;
    EXPECT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    EXPECT_NE(reader, nullptr);
    // The return is needed because EXPECT_NE does not leave the function, and an ASSERT cannot be
    // used in one that returns bool.
    if (reader == nullptr) return false;
    testing::internal::CaptureStdout();
    streamtest::UpdateUntilDone(reader);
    // The result is taken before the reader is destroyed. The file was opened ahead of the reader
    // and is closed after it.
    const bool ok = !reader->Failed();
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    // Finalising waits until the whole stream has been read, and stays inside the capture so that
    // its lines land in output_ as well.
    MeshActorTypes_Finalise();
    output_ = testing::internal::GetCapturedStdout();
    return ok;
  }

  CMeshActorTypeHandler& Handler() { return *MeshActorTypes_Handler(); }

  datagen::GeneratedDataRoot data_;
  std::string output_;
};

TEST_F(MeshActorStream, HandlerIsFoundUnderItsTypeName) {
  const uint32_t* keyRef = nullptr;
  const uint32_t typeKey = MeshActorKey("MeshActorType");
  EXPECT_EQ(RQ::ResourceTypes_Find(typeKey, &keyRef), MeshActorTypes_Handler());
  EXPECT_EQ(Handler().Pool().Capacity(), kMeshActorPoolSize);
  EXPECT_STREQ(Handler().Pool().Name(), "MeshActors");
  // Creating the handler again must keep the registered one, since a replacement would leave its
  // records and pool behind.
  CreateMeshActorTypeHandler();
  EXPECT_EQ(RQ::ResourceTypes_Find(typeKey, &keyRef), MeshActorTypes_Handler())
      << "a second creation makes nothing new";
}

TEST_F(MeshActorStream, RecordsAreSortedByIdAndFoundByLowerBound) {
  ASSERT_TRUE(ReadMeshActors(R"({"name": "ModelA", "points": []})",
                             R"({"id": 7, "mesh": "ModelA"}, {"id": 3, "mesh": "ModelA"},
                                {"id": 5}, {"id": 4294967295, "mesh": "ModelA"})"));
  ASSERT_EQ(Handler().Count(), 4);
  // The ids compare as unsigned numbers: 0xFFFFFFFF comes last, where a signed comparison would
  // put it first as -1.
  const uint32_t sorted[] = {3, 5, 7, 0xFFFFFFFFu};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Handler().At(i).id, sorted[i]);
  // The missing ids cover the places a lower bound can land: 0 lands on 3, 4 on 5, 6 on 7 and 8 on
  // 0xFFFFFFFF. In each case the record found has another id, so Find must compare it and return
  // null.
  struct MeshActorFindCase {
    uint32_t id;
    bool found;
  } cases[] = {{3, true}, {5, true}, {7, true}, {0xFFFFFFFFu, true}, {0, false}, {4, false},
               {6, false}, {8, false}};
  for (const auto& c : cases) {
    const MeshActorTypeRecord* record = Handler().Find(c.id);
    ASSERT_EQ(record != nullptr, c.found) << c.id;
    if (record != nullptr) {
      EXPECT_EQ(record->id, c.id);
    }
  }
  EXPECT_TRUE(Handler().Find(3)->shapeInstance.IsBound());
  EXPECT_FALSE(Handler().Find(5)->shapeInstance.IsBound()) << "no model: an unbound instance";
}

TEST_F(MeshActorStream, AttachPointsAreFoundInOrderAndCountsPastTheModelGiveNone) {
  // Gun is sound and has two points named Muzzle. Liar claims two points but has one, Huge claims
  // the largest 32-bit count, which would overflow if multiplied by a point's size in 32 bits, and
  // Short gives a size of 40. Record 5 names a model that is not in the stream.
  ASSERT_TRUE(ReadMeshActors(
      R"({"name": "Gun", "points": [
            {"name": "Muzzle", "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 1.5,2.5,3.5,1]},
            {"name": "Grip"},
            {"name": "Muzzle", "matrix": [2,0,0,0, 0,2,0,0, 0,0,2,0, 9,9,9,1]}]},
         {"name": "Liar", "points": [{"name": "Muzzle"}], "count": 2},
         {"name": "Huge", "points": [], "count": 4294967295},
         {"name": "Short", "points": [], "size": 40})",
      R"({"id": 1, "mesh": "Gun"}, {"id": 2, "mesh": "Liar"}, {"id": 3, "mesh": "Huge"},
         {"id": 4, "mesh": "Short"}, {"id": 5, "mesh": "Missing"})"));
  const CShapeInstance& gun = Handler().Find(1)->shapeInstance;
  EXPECT_EQ(gun.AttachPointCount(), 3u);
  EXPECT_EQ(gun.FindAttachPoint(MeshActorKey("Muzzle")), 0u) << "the first of two";
  EXPECT_EQ(gun.FindAttachPoint(MeshActorKey("Grip")), 1u);
  EXPECT_EQ(gun.FindAttachPoint(MeshActorKey("Stock")), CShapeInstance::kNoAttachPoint);
  // The second Muzzle is hidden from the look-up by name but can still be reached by index. 3 is
  // one past the end.
  EXPECT_NE(gun.GetAttachPoint(2), nullptr);
  EXPECT_EQ(gun.GetAttachPoint(3), nullptr);
  EXPECT_EQ(gun.GetAttachPoint(-1), nullptr);

  struct MeshActorShapeCase {
    uint32_t id;
    bool valid;
  } cases[] = {{2, false}, {3, false}, {4, false}, {5, true}};
  // A damaged model gives no points at all, not just those that fit: Liar does contain a Muzzle,
  // yet neither the name nor index 0 finds it. Record 5 has no model, which counts as valid with
  // nothing to find.
  for (const auto& c : cases) {
    const CShapeInstance& shape = Handler().Find(c.id)->shapeInstance;
    EXPECT_EQ(shape.AttachPointsValid(), c.valid) << c.id;
    EXPECT_EQ(shape.FindAttachPoint(MeshActorKey("Muzzle")), CShapeInstance::kNoAttachPoint)
        << c.id;
    EXPECT_EQ(shape.GetAttachPoint(0), nullptr) << c.id;
  }
  // Record ids are printed as eight hexadecimal digits.
  for (const char* id : {"00000002", "00000003", "00000004"}) {
    EXPECT_NE(output_.find(std::string("record ") + id + ": its model of"), std::string::npos) << id << output_;
  }
  EXPECT_EQ(output_.find("record 00000005: its model"), std::string::npos) << "no model is no damage";

  // An actor of the type copies the first matching point's matrix.
  CMeshActor* actor = MeshActorType_Create(1, 0, 1);
  ASSERT_NE(actor, nullptr);
  RQ::Matrix4 point;
  ASSERT_TRUE(actor->GetAttachPoint(MeshActorKey("Muzzle"), point));
  // Elements 12 to 14 hold the translation, here 1.5, 2.5, 3.5. The second Muzzle has 9 in all
  // three places, so picking the wrong one would show.
  EXPECT_EQ(point.m[12], 1.5f);
  EXPECT_EQ(point.m[14], 3.5f);
  EXPECT_FALSE(actor->GetAttachPoint(MeshActorKey("Stock"), point));
  // No record has id 99. The actor is created all the same, with a null type, and its attach-point
  // look-ups fail until a known type is set.
  CMeshActor* untyped = MeshActorType_Create(99, 0, 1);
  ASSERT_NE(untyped, nullptr);
  EXPECT_EQ(untyped->MeshActorType(), nullptr);
  EXPECT_FALSE(untyped->GetAttachPoint(MeshActorKey("Muzzle"), point));
  untyped->SetMeshActorType(2);
  EXPECT_EQ(untyped->MeshActorType(), Handler().Find(2));
  untyped->SetMeshActorType(98);
  EXPECT_EQ(untyped->MeshActorType(), Handler().Find(2)) << "an unknown id keeps the type";
}

TEST_F(MeshActorStream, AThirtyThirdRecordIsRefusedWithOneLine) {
  std::string records;
  // The room holds 32 records, so ids 33 and 34 are both refused. Only 33, printed as 00000021,
  // gets a line; 34 would be 00000022.
  for (int i = 1; i <= 34; ++i) {
    records += (i > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + "}";
  }
  // The read still succeeds: records that do not fit are dropped without failing the stream.
  ASSERT_TRUE(ReadMeshActors("", records));
  EXPECT_EQ(Handler().Count(), kMeshActorTypeRecords);
  EXPECT_NE(Handler().Find(32), nullptr);
  EXPECT_EQ(Handler().Find(33), nullptr);
  EXPECT_NE(output_.find("MeshActorType - record 00000021 refused"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("record 00000022 refused"), std::string::npos) << "one line";

  // The level's end empties the room for the next level's records.
  MeshActors_LevelEnd();
  EXPECT_EQ(Handler().Count(), 0);
}

// A gag action that records its run and may start a wait of the entity.
class MeshActorStep : public CGagAction {
 public:
  // waitTicks matters only when waits is true. The log belongs to the test and must outlive the
  // action's last run.
  MeshActorStep(std::vector<std::string>* log, std::string name, float waitTicks, bool waits)
      : log_(log), name_(std::move(name)), waitTicks_(waitTicks), waits_(waits) {}
  void Run(CScriptEntity* entity, bool* continueFlag) override {
    log_->push_back(name_);
    if (!waits_) return;
    *continueFlag = false;
    // The cleared flag holds the gag at this step, and the wait decides when it goes on. With a
    // time of 0 or less it goes on without a later message, so the following step is already
    // logged when the outer call returns.
    entity->Wait(waitTicks_);
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  float waitTicks_;
  bool waits_;
};

class MeshActorOtherMessage : public CMessage {
 public:
  uint32_t GetTypeId() const override { return 0x12345678u; }
};
// Has the id of the timer's own message, so a test can end a wait by hand without letting time
// pass.
class MeshActorTimerMessage : public CMessage {
 public:
  uint32_t GetTypeId() const override { return kMsgWaitTimerExpired; }
};

TEST_F(MeshActorStream, WaitsEndOnlyByTheAwaitedMessage) {
  std::vector<std::string> log;
  // The last argument is the action's place in the gag, so a, b and c run in that order.
  GagRegistry_AddAction(new MeshActorStep(&log, "a", 0.0f, true), "GagA", 0);
  GagRegistry_AddAction(new MeshActorStep(&log, "b", 5.0f, true), "GagA", 1);
  GagRegistry_AddAction(new MeshActorStep(&log, "c", 0.0f, false), "GagA", 2);
  // The id is the hash of the gag's name. No record has it, so the actor has no type, but Activate
  // still finds the gag to run by it.
  CMeshActor* actor = MeshActorType_Create(Crc32String("GagA"), 0, 1);
  ASSERT_NE(actor, nullptr);
  actor->Activate();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"})) << "a wait of 0 goes on in the same call";
  EXPECT_EQ(actor->AwaitedMessage(), kMsgWaitTimerExpired);
  EXPECT_TRUE(actor->WaitTimer().IsActive());

  // The entity compares a message's type id with the one it awaits, so this message must leave
  // both the wait and the gag where they are.
  actor->HandleEvent(MeshActorOtherMessage());
  EXPECT_EQ(log.size(), 2u) << "another message does not end the wait";
  actor->HandleEvent(MeshActorTimerMessage());
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(actor->AwaitedMessage(), 0u) << "cleared when the wait ends";
  // Nothing is awaited any more, so a repeated timer message finds no match and cannot run the gag
  // further.
  actor->HandleEvent(MeshActorTimerMessage());
  EXPECT_EQ(log.size(), 3u) << "a late copy does nothing";

  // StopGag ends a running wait: the timer is cancelled and nothing is awaited.
  log.clear();
  // The second argument is the step to start from: 1 begins at b, so a is not logged again.
  actor->RunGagByHash(Crc32String("GagA"), 1);
  EXPECT_TRUE(actor->WaitTimer().IsActive());
  actor->StopGag();
  EXPECT_FALSE(actor->WaitTimer().IsActive());
  EXPECT_EQ(actor->AwaitedMessage(), 0u);
  EXPECT_EQ(actor->m_pGag, nullptr);
  // After StopGag the timer message must not resume the gag; if it did, c would follow b in the
  // log.
  actor->HandleEvent(MeshActorTimerMessage());
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));

  // A negative time fires the timer inside StartTimer: the wait still ends.
  log.clear();
  GagRegistry_AddAction(new MeshActorStep(&log, "n", -1.0f, true), "GagN", 0);
  GagRegistry_AddAction(new MeshActorStep(&log, "m", 0.0f, false), "GagN", 1);
  // No message is delivered by hand here, so m can only appear if the wait ended inside this call.
  actor->RunGagByHash(Crc32String("GagN"), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"n", "m"}));
}

TEST_F(MeshActorStream, FlagsActivationAndTheScene) {
  // The second argument is the kind, where 1 means the actor releases itself when done. A third
  // argument of 0 marks it as spawned, and 1 leaves placing it to an owner. Both actors start
  // hidden until Activate.
  CMeshActor* spawned = MeshActorType_Create(1, 1, 0);
  CMeshActor* attached = MeshActorType_Create(2, 0, 1);
  ASSERT_NE(spawned, nullptr);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(spawned->Flags(), CLevelEntity::kHiddenBit | CLevelEntity::kSpawnedBit);
  EXPECT_EQ(attached->Flags(), CLevelEntity::kHiddenBit);
  EXPECT_TRUE(spawned->ReleasesWhenDone());
  EXPECT_FALSE(attached->ReleasesWhenDone());
  EXPECT_EQ(spawned->GetEventReceiver(), static_cast<CEventReceiver*>(spawned));
  EXPECT_EQ(spawned->GetGameObject(), spawned);

  spawned->Activate();
  attached->Activate();
  EXPECT_FALSE(spawned->IsHidden());
  EXPECT_TRUE(spawned->IsInScene()) << "a spawned entity joins the scene";
  EXPECT_FALSE(attached->IsInScene()) << "its owner places one that is not spawned";

  // The element goes back through the owner's release; the shown entity leaves the scene.
  EXPECT_EQ(Handler().Pool().Used(), 2);
  // Giving the element back also takes the actor out of the scene, so the root has no child
  // afterwards. The other actor never joined the scene.
  EXPECT_TRUE(ReleasePooledObject(spawned));
  EXPECT_EQ(Handler().Pool().Used(), 1);
  EXPECT_EQ(SceneRoot::Get().FirstChild(), nullptr);
  EXPECT_FALSE(ReleasePooledObject(nullptr));
  // The scene root is a game object too, but no pool holds it, so the release is refused with
  // false, as it is for null.
  EXPECT_FALSE(ReleasePooledObject(&SceneRoot::Get()));
}

TEST_F(MeshActorStream, KindOneGivesItselfBackWhenItsGagEndsKindZeroWaits) {
  std::vector<std::string> log;
  GagRegistry_AddAction(new MeshActorStep(&log, "only", 0.0f, false), "GagEnd", 0);
  CMeshActor* once = MeshActorType_Create(Crc32String("GagEnd"), 1, 0);
  CMeshActor* kept = MeshActorType_Create(Crc32String("GagEnd"), 0, 0);
  ASSERT_NE(once, nullptr);
  ASSERT_NE(kept, nullptr);
  once->Activate();
  kept->Activate();
  // The gag has a single step without a wait, so both actors reached its end inside Activate.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(DeferredRelease::IsScheduled(once)) << "freed later: the gag's call is running";
  EXPECT_FALSE(DeferredRelease::IsScheduled(kept));
  EXPECT_EQ(Handler().Pool().Used(), 2);
  // The element is given back only here, outside the gag's call. Until then the scheduled actor
  // still counts as used.
  DeferredRelease::Tick();
  EXPECT_EQ(Handler().Pool().Used(), 1);
  // A kind 0 actor stays in the pool after its gag ends, until its owner, here the test, releases
  // it.
  EXPECT_TRUE(ReleasePooledObject(kept));
  EXPECT_EQ(Handler().Pool().Used(), 0);
}

TEST_F(MeshActorStream, The129thActorIsRefusedAndTheLevelEndEmptiesPoolAndRecords) {
  ASSERT_TRUE(ReadMeshActors("", R"({"id": 9})"));
  std::vector<CMeshActor*> actors;
  // Fills the pool to its last element, and activates each actor so that the level's end meets
  // entities that are shown, not only idle ones.
  for (int32_t i = 0; i < kMeshActorPoolSize; ++i) {
    actors.push_back(MeshActorType_Create(9, 0, 0));
    ASSERT_NE(actors.back(), nullptr) << i;
    actors.back()->Activate();
  }
  EXPECT_EQ(MeshActorType_Create(9, 0, 0), nullptr);
  EXPECT_TRUE(ReleasePooledObject(actors[5]));
  // The new actor fills the pool again, so the level's end below has a full pool to empty, with
  // elements nobody released.
  EXPECT_NE(MeshActorType_Create(9, 0, 0), nullptr) << "a freed element is taken again";

  // The pointers in actors must not be used after this call, since their elements are back in the
  // pool.
  MeshActors_LevelEnd();
  EXPECT_EQ(Handler().Pool().Used(), 0);
  EXPECT_EQ(Handler().Count(), 0);
  EXPECT_EQ(Handler().Find(9), nullptr);
  EXPECT_EQ(SceneRoot::Get().FirstChild(), nullptr);
}

// A clip of 10 frames and length 1.0 whose x translation equals the sample time, so an actor's x
// position tells which time was sampled. Rotation is the identity throughout.
class MeshActorClip : public CTransformClip {
 public:
  int32_t FrameCount() const override { return 10; }
  float Length() const override { return 1.0f; }
  bool HasTranslation() const override { return true; }
  bool IsRelative() const override { return relative; }
  RQ::Vector3 FirstTranslation() const override { return {}; }
  RQ::Vector4 FirstRotation() const override { return {0, 0, 0, 1}; }
  RQ::Vector4 RotationAt(float) const override { return {0, 0, 0, 1}; }
  RQ::Vector3 TranslationAt(float time) const override { return {time, 0, 0}; }
  RQ::Vector3 TranslationAtSecondForm(float time) const override { return {time, 0, 0}; }
  bool relative = false;
};

TEST_F(MeshActorStream, AClipMovesAnActorWithATargetAndOnlyKindOneEndsItself) {
  MeshActorClip clip;
  CGameObject target;
  // An actor ends itself only if it is kind 1 and has a reason to: a play-once clip that is over,
  // or no target. Kind 0 stays in both situations, and a looping clip with a target gives kind 1
  // no reason to end.
  struct MeshActorUpdateCase {
    const char* name;
    int32_t kind;
    bool withTarget;
    int32_t mode;
    bool endsItself;
  } cases[] = {
      {"kind 1, clip over", 1, true, kAnimPlayOnce, true},
      {"kind 0, clip over", 0, true, kAnimPlayOnce, false},
      {"kind 1, target gone", 1, false, kAnimPlayLoop, true},
      {"kind 0, target gone", 0, false, kAnimPlayLoop, false},
      {"kind 1, looping", 1, true, kAnimPlayLoop, false},
  };
  for (const auto& c : cases) {
    CMeshActor* actor = MeshActorType_Create(1, c.kind, 1);
    ASSERT_NE(actor, nullptr);
    ASSERT_TRUE(actor->SetClip(&clip, c.mode));
    if (c.withTarget) actor->SetTarget(&target);
    RQ::Matrix4 final;
    final.Identity();
    // The final offset moves only y and the clip only x, so the two checks below show separately
    // that the sample and the offset were both applied.
    final.m[13] = 2.0f;
    RQ::Matrix4 identity;
    identity.Identity();
    actor->SetOffsets(identity, identity, final);
    actor->Update(5.0f);  // 0.5 of the clip
    if (c.withTarget) {
      EXPECT_FLOAT_EQ(actor->LocalMatrix().m[12], 0.5f) << c.name;
      EXPECT_FLOAT_EQ(actor->LocalMatrix().m[13], 2.0f) << "sample x final offset: " << c.name;
    }
    // With the first update this makes 20 ticks, twice the clip's 10 frames: a clip played once is
    // over, a looping one carries on.
    for (int i = 0; i < 3; ++i) actor->Update(5.0f);
    // Read before the ticks, because afterwards the actor's element may be back in the pool and
    // the pointer may no longer be used.
    EXPECT_EQ(DeferredRelease::IsScheduled(actor), c.endsItself) << c.name;
    DeferredRelease::Tick();
    DeferredRelease::Tick();
    EXPECT_EQ(Handler().Pool().Used(), c.endsItself ? 0 : 1) << c.name;
    // The test acts as owner for actors that stay, so each row starts with an empty pool and the
    // count of 0 or 1 holds.
    if (!c.endsItself) {
      EXPECT_TRUE(ReleasePooledObject(actor));
    }
  }
  // Clipless actors stay: neither moved nor ended.
  CMeshActor* clipless = MeshActorType_Create(1, 1, 1);
  ASSERT_NE(clipless, nullptr);
  // A null clip is refused with false, so the actor remains without one.
  EXPECT_FALSE(clipless->SetClip(nullptr, kAnimPlayOnce));
  clipless->Update(5.0f);
  EXPECT_FALSE(DeferredRelease::IsScheduled(clipless));
  // The matrix still has the 1 of an identity in its first place. Although this actor is kind 1
  // and has no target, the update did not schedule it, because without a clip there is nothing to
  // end.
  EXPECT_EQ(clipless->LocalMatrix().m[0], 1.0f);
}

}  // namespace
}  // namespace mesh_actor_test
