// The compartment streamer on the real stream manager over generated level archives: the
// stream data, the six updates of a base compartment, the cancels while a read is held in the
// archive's device, the failures that end the load, and the releases that wait for the frame.

#include "object/compartments/compartment_streamer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "loading/stream_manager.h"
#include "object/compartments/compartment.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "object/compartments/partition_tree.h"
#include "object/level/level_world.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "physics_kit/physics_kit.h"
#include "platform/filesys.h"
#include "platform/thread.h"
#include "system/memory_manager.h"

namespace {

// The same directory is spelled twice: with backslashes for the level source, with slashes for the
// generated archive and the device lookup. Change one and the other must follow, or the streamer
// looks in a folder that has no archive.
constexpr char kStreamerFolder[] = "data\\2\\2_182";
constexpr char kStreamerArchive[] = "data/2/2_182/asyncstr.rez";

// Time stands still unless a case writes this number, so a case decides exactly when a release
// that waits for a frame may go through.
uint32_t gStreamerFrame = 0;
uint32_t StreamerTestFrame() { return gStreamerFrame; }

// Two digits a byte, high half first: 0x2f becomes "2f". This is how binary blocks travel inside
// the archive's JSON description.
std::string StreamerHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The name goes into the JSON as it is, so a backslash in it must already be escaped for JSON as
// well as for C++.
std::string StreamerEntry(const std::string& name, const std::vector<uint8_t>& bytes) {
  return R"({"name": ")" + name + R"(", "codec": 0, "data": {"hex": ")" + StreamerHex(bytes) + R"("}})";
}

// What a case changes in the archive.
struct StreamerArchiveForm {
  // False leaves the entry out of the archive altogether, which is a different failure from a
  // damaged entry.
  bool streamData = true;
  // The stream document (datagen's xml form); empty: one that names the base files only.
  std::string document;
  // False leaves out the real database, but the decoy with the similar name is still written, so a
  // loose name search would find the wrong entry.
  bool database = true;
  std::string component = R"({"data": 64, "record_a": 1, "tree": {"leaf": [1]}})";
  // The defaults describe a level that loads to the end; each failing case spoils one field and
  // keeps the others, so its failure has one cause.
  std::string cdb = R"({"grids": [{"origin": [-2, -3, 1], "cells": [4, 6], "cell": 1}], "surfaces": [{}]})";
};

// Cases keep their streamers as locals, so each streamer is destroyed before TearDown unloads the
// stream manager it was given.
class CompartmentStreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    PartitionNodes_Register();
    XmlDetail_Register();
    // The compartments read the frame through this hook, so it must be in place before a case
    // loads or releases one.
    Compartment_SetFrameCounter(&StreamerTestFrame);
    gStreamerFrame = 0;
    PhysicsKit::CreatePhysicsWorld();
  }
  void TearDown() override {
    // The manager is shared by the whole program; without this the next case could meet an archive
    // or request left by this one.
    GetStreamManager().Unload();
    Compartment_SetFrameCounter(nullptr);
  }

  // Builds each block with datagen, wraps it as a named hex entry and writes them all as one group
  // of one archive. It replaces the archive at the same path, so a case that calls it again
  // unloads the stream manager first.
  void WriteArchive(const StreamerArchiveForm& form) {
    const auto xml = datagen::GenerateBlock("xml", !form.document.empty() ? form.document : R"({"root": {"name": "@detail", "children": [
        {"name": "@detail.names", "attributes": {"@detail.names.first": "2_182_base.cpt",
                                                 "@detail.names.second": "2_182_base.rtc"}}]}})");
    std::vector<std::string> entries;
    if (form.streamData) entries.push_back(StreamerEntry("comp_stream_data.xml", xml));
    // Both base files are written in every form, under the names that the default stream document
    // gives; a document of a case's own must name these two as well if its base is to load.
    entries.push_back(StreamerEntry("2_182_base.cpt", datagen::GenerateBlock("compartment", form.component)));
    entries.push_back(StreamerEntry("2_182_base.rtc", datagen::GenerateBlock("rtc", "{}")));
    // Contains the database's name without being it.
    entries.push_back(StreamerEntry("12_182_C_C0.cdb", {1, 2, 3}));
    // Four backslashes here are two in the JSON and one in the archive, so the entry is called
    // levels\2_182_C_C0.cdb. The folder prefix makes the streamer match the end of the name, not
    // the whole.
    if (form.database) entries.push_back(StreamerEntry("levels\\\\2_182_C_C0.cdb", datagen::GenerateBlock("cdb", form.cdb)));
    std::string list;
    for (const std::string& e : entries) list += (list.empty() ? "" : ", ") + e;
    root_.Generate(std::string(R"({")") + kStreamerArchive + R"(": {"rez": {"groups": [{"first": 0, "entries": [)" +
                   list + "]}]}}}");
  }

  CompartmentLevelSource Source() const {
    CompartmentLevelSource source;
    source.folder = kStreamerFolder;
    source.kind = 2;
    source.number = 182;
    return source;
  }

  // One update; a read it started is waited for, so the next update finds it done.
  static void UpdateAndSettle(CCompartmentStreamer& streamer) {
    streamer.Update(1.0f);
    // Waits at least 30000 sleeps of a millisecond, about half a minute, so a lost read fails the
    // case instead of hanging it.
    for (int i = 0; i < 30000 && !streamer.ReadSettled(); ++i) THREAD_sleepms(1);
    // A failed ASSERT leaves this helper but not its caller, so callers that loop over it need a
    // limit of their own.
    ASSERT_TRUE(streamer.ReadSettled()) << "a read never ended";
  }

  // Updates (reads settled) until the head request is in the state; false when it never is.
  static bool StepTo(CCompartmentStreamer& streamer, int32_t state) {
    // The state is tested before each update, so a request already in the wanted state is not
    // moved on. At most 20 updates are made, and a queue that runs empty ends the search early. On
    // success no read is in flight, because the last update was settled.
    for (int i = 0; i < 20; ++i) {
      const auto* head = streamer.HeadRequest();
      if (head == nullptr) return false;
      if (head->state == state) return true;
      UpdateAndSettle(streamer);
    }
    return false;
  }

  // A fixture member is destroyed after TearDown, so the generated files are still there while the
  // stream manager closes the archive.
  datagen::GeneratedDataRoot root_;
};

// While the archive's device runs only urgent work, a queued read stays queued.
template <typename Body>
void StreamerWithDeviceHeld(Body body) {
  // The lambda captures nothing and gets the body through the argument pointer. That points at
  // this function's own parameter, so the body has to run before the call returns. An ASSERT
  // inside the body leaves the body alone, not the test.
  FILESYS_atomic(
      [](uint32_t, void* argument) -> intptr_t {
        (*static_cast<Body*>(argument))();
        return 0;
      },
      static_cast<int32_t>(FILE_devicefor(kStreamerArchive)), 0, &body);
}

// The text must be the end of the name and start either at the name's first character or just
// after a slash or backslash. "12_182_C_C0.cdb" ends with the text but has a 1 before it, so it
// fails; "2_182_C_C0.cdb.bak" has the text at a boundary but not at the end. An empty text matches
// nothing, though every name ends with it.
TEST(CompartmentStreamerNames, EntryNamesMatchAtABoundaryAnyCase) {
  const struct {
    const char* name;
    const char* text;
    bool matches;
  } cases[] = {
      {"2_182_C_C0.cdb", "2_182_C_C0.cdb", true},     {"levels\\2_182_c_c0.CDB", "2_182_C_C0.cdb", true},
      {"a/2_182_C_C0.cdb", "2_182_C_C0.cdb", true},   {"12_182_C_C0.cdb", "2_182_C_C0.cdb", false},
      {"2_182_C_C0.cdb.bak", "2_182_C_C0.cdb", false}, {"cdb", "2_182_C_C0.cdb", false},
      {"x", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CompartmentStreamer_NameMatches(c.name, c.text), c.matches) << c.name;
}

TEST_F(CompartmentStreamerTest, ABaseCompartmentIsLiveAfterSixUpdatesFromOneRequest) {
  WriteArchive({});
  // The constructor already reads the stream data and looks up the database, so a failure and the
  // database's hash can be checked before any update.
  CCompartmentStreamer streamer(Source(), GetStreamManager());
  ASSERT_EQ(streamer.Failure(), nullptr) << streamer.Failure();
  EXPECT_EQ(streamer.AsCompartmentStreamer(), &streamer);
  EXPECT_EQ(streamer.GetCollisionLayer(), 1);
  // The hash is taken from the full name of the entry that was found, folder included, and in
  // upper case. It also proves that the decoy 12_182_C_C0.cdb was passed over.
  EXPECT_EQ(streamer.DatabaseHash(), Crc32StringUpper("levels\\2_182_C_C0.cdb"));

  streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
  streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
  EXPECT_EQ(streamer.PendingWork(), 1) << "one request from two calls";
  // Half is the expected value while the base is asked for but not begun; the same call gives 100
  // once it is live.
  EXPECT_FLOAT_EQ(streamer.Progress(), 50.0f);
  int32_t updates = 0;
  // The limit of 20 ends the loop if the load sticks. Settling every read between updates makes
  // the count exact: otherwise a slow disk would add updates that merely wait.
  while (streamer.PendingWork() > 0 && updates < 20) {
    // The base stays hidden from callers until its request has finished, so no half-built
    // compartment can be picked up during the load.
    EXPECT_EQ(streamer.GetBaseCompartment(), nullptr);
    UpdateAndSettle(streamer);
    ++updates;
  }
  EXPECT_EQ(updates, 6);
  // The streamer's own counter has to agree with the updates counted here from outside.
  EXPECT_EQ(streamer.UpdatesOfLastBase(), 6);
  ASSERT_EQ(streamer.Failure(), nullptr) << streamer.Failure();
  CCompartment* base = streamer.GetBaseCompartment();
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->m_live);
  EXPECT_NE(base->m_pRigidBody, nullptr);
  // The default database's grid starts at x = -2; the expected lower bound lies 0.01 outside it.
  EXPECT_NEAR(base->m_bounds[0], -2.01f, 1e-4f);
  EXPECT_EQ(PhysicsKit::BodyCount(), 1u);
  EXPECT_FLOAT_EQ(streamer.Progress(), 100.0f);
}

// Each case brings the request to the state before a read, starts that read while the device is
// held, and unloads. The read is then certain to be still queued when the cancel comes, which
// timing alone could not promise.
TEST_F(CompartmentStreamerTest, UnloadCancelsAHeldReadInEachWaitingState) {
  // The state from which the next update starts the read, and the state that waits for it.
  const struct {
    int32_t before;
    int32_t waiting;
  } cases[] = {{CCompartmentStreamer::kWaitRoom, CCompartmentStreamer::kWaitComponent},
               {CCompartmentStreamer::kWaitComponent, CCompartmentStreamer::kWaitRtc},
               {CCompartmentStreamer::kReadCollision, CCompartmentStreamer::kWaitCollision}};
  WriteArchive({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiting);
    {
      CCompartmentStreamer streamer(Source(), GetStreamManager());
      streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
      ASSERT_TRUE(StepTo(streamer, c.before));
      StreamerWithDeviceHeld([&] {
        // This update queues the read and moves the request to its waiting state; the held device
        // keeps the read from being served, so it stays unsettled.
        streamer.Update(1.0f);
        ASSERT_NE(streamer.HeadRequest(), nullptr);
        EXPECT_EQ(streamer.HeadRequest()->state, c.waiting);
        EXPECT_FALSE(streamer.ReadSettled());
        // The unload belongs inside the hold. After it, the device could serve the read first, and
        // the case would test a finished read instead of a cancelled one.
        streamer.Unload(3);
      });
      EXPECT_EQ(streamer.PendingWork(), 0);
      EXPECT_EQ(streamer.GetBaseCompartment(), nullptr);
      EXPECT_EQ(streamer.Failure(), nullptr);
      // Dropping the streamer's request is not enough: the manager must also have forgotten the
      // read, or it could complete later for a streamer that is gone.
      EXPECT_EQ(GetStreamManager().PendingRequests(), 0);
      EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
    }
    // Comes after the inner block, when the streamer has been destroyed, and gives the next case a
    // manager with nothing loaded.
    GetStreamManager().Unload();
  }
}

TEST_F(CompartmentStreamerTest, DamagedOrMissingFilesFailTheLoadAndStopThePump) {
  StreamerArchiveForm noStreamData;
  noStreamData.streamData = false;
  StreamerArchiveForm noDatabase;
  noDatabase.database = false;
  StreamerArchiveForm cutComponent;
  // The truncate value cuts the generated block short, so the entry is found and read but cannot
  // be parsed whole.
  cutComponent.component = R"({"data": 64, "truncate": 60})";
  StreamerArchiveForm badDatabase;
  badDatabase.cdb = R"({"grids": [{"origin": [0, 0, 0], "cells": [2, 2], "cell": 1}], "truncate": 20})";
  const struct {
    const char* name;
    StreamerArchiveForm form;
    // A part of the message is enough: it is searched for inside the failure text, so wording
    // around it may change.
    const char* reason;
  } cases[] = {{"no stream data", noStreamData, "Can't find level, is it actually built?"},
               {"no database", noDatabase, "2_182_C_C0.cdb"},
               {"cut component file", cutComponent, "base component file is damaged"},
               {"cut database", badDatabase, "collision database is damaged"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteArchive(c.form);
    {
      CCompartmentStreamer streamer(Source(), GetStreamManager());
      streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
      // FinalStep pumps until the work is done, so a failure has to stop it; if it did not, this
      // line would never return.
      streamer.FinalStep();  // returns on the failure
      ASSERT_NE(streamer.Failure(), nullptr);
      EXPECT_NE(std::string(streamer.Failure()).find(c.reason), std::string::npos) << streamer.Failure();
      EXPECT_EQ(streamer.GetBaseCompartment(), nullptr);
    }
    // Counted after the streamer's destruction: a load that failed midway may leave no body in the
    // physics world.
    EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
    GetStreamManager().Unload();
  }
}

// Frames count from 0, so the third frame is 2. Unloading at 0 or 1 puts the base on the release
// queue and leaves it reachable; at 2 it goes at once and the queue stays empty.
TEST_F(CompartmentStreamerTest, ARestartReleasesTheBaseFromTheThirdFrameAndLoadsItAgain) {
  WriteArchive({});
  for (uint32_t frame : {0u, 1u, 2u}) {
    SCOPED_TRACE(frame);
    gStreamerFrame = 0;
    CCompartmentStreamer streamer(Source(), GetStreamManager());
    streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
    streamer.FinalStep();
    ASSERT_NE(streamer.GetBaseCompartment(), nullptr);

    gStreamerFrame = frame;
    streamer.Unload(3);
    EXPECT_EQ(streamer.ReleasesQueued(), frame < 2 ? 1 : 0);
    EXPECT_EQ(streamer.GetBaseCompartment() != nullptr, frame < 2);
    streamer.Update(1.0f);  // suspended: nothing happens
    EXPECT_EQ(streamer.ReleasesQueued(), frame < 2 ? 1 : 0);

    // A new request also ends the suspension that Unload began, so the updates below do work
    // again.
    streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
    if (frame < 2) {
      // With the counter still below 2 the old base cannot go, and the new request may not pass
      // kWaitRoom while it exists. This is a plain Update on purpose: FinalStep would release the
      // old base without waiting.
      streamer.Update(1.0f);
      ASSERT_NE(streamer.HeadRequest(), nullptr);
      EXPECT_EQ(streamer.HeadRequest()->state, CCompartmentStreamer::kWaitRoom) << "the old base is still there";
      // Lets the queued release through by the normal frame rule before the pump runs.
      gStreamerFrame = 2;
    }
    streamer.FinalStep();
    EXPECT_EQ(streamer.Failure(), nullptr);
    EXPECT_EQ(streamer.ReleasesQueued(), 0);
    ASSERT_NE(streamer.GetBaseCompartment(), nullptr);
    // One body means the old base left the world and the new one entered; two would mean that both
    // are in it.
    EXPECT_EQ(PhysicsKit::BodyCount(), 1u);
  }
  GetStreamManager().Unload();
}

TEST_F(CompartmentStreamerTest, TheDestructorDestroysABaseLeftOnTheReleaseQueue) {
  WriteArchive({});
  {
    CCompartmentStreamer streamer(Source(), GetStreamManager());
    streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
    streamer.FinalStep();
    ASSERT_NE(streamer.GetBaseCompartment(), nullptr);
    streamer.Unload(3);
    // The counter is still 0 from SetUp, so the release waits, and the closing brace below
    // destroys the streamer with its queue not empty.
    EXPECT_EQ(streamer.ReleasesQueued(), 1);
  }
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u) << "the body left the world with its compartment";
}

// Differs from the restart case above in that the counter never reaches 2. The pump runs inside
// one frame, so it has to release the queued base itself; waiting for the frame would loop for
// ever.
TEST_F(CompartmentStreamerTest, ARestartsPumpInTheFirstTwoFramesReleasesTheOldBaseAtOnce) {
  WriteArchive({});
  for (uint32_t frame : {0u, 1u}) {
    SCOPED_TRACE(frame);
    gStreamerFrame = 0;
    CCompartmentStreamer streamer(Source(), GetStreamManager());
    streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
    streamer.FinalStep();
    const CCompartment* first = streamer.GetBaseCompartment();
    ASSERT_NE(first, nullptr);

    // The restart's sequence, with no frame passing: the frame wait alone would never end.
    gStreamerFrame = frame;
    streamer.Unload(3);
    streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
    streamer.FinalStep();
    EXPECT_EQ(streamer.Failure(), nullptr) << streamer.Failure();
    EXPECT_EQ(streamer.PendingWork(), 0);
    EXPECT_EQ(streamer.ReleasesQueued(), 0);
    ASSERT_NE(streamer.GetBaseCompartment(), nullptr);
    EXPECT_TRUE(streamer.GetBaseCompartment()->m_live);
    EXPECT_EQ(PhysicsKit::BodyCount(), 1u) << "the old base's body left the world";
  }
  GetStreamManager().Unload();
}

// The new request waits for room, yet the old base is not on the release queue, so no further
// update could change anything. The pump has to notice this and fail with a reason.
TEST_F(CompartmentStreamerTest, APumpWhoseBaseIsNeverReleasedFailsInsteadOfWaiting) {
  WriteArchive({});
  CCompartmentStreamer streamer(Source(), GetStreamManager());
  streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
  streamer.FinalStep();
  ASSERT_NE(streamer.GetBaseCompartment(), nullptr);
  // A second base asked for without the restart's Unload: the first is never released.
  streamer.Unload(0);
  streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
  streamer.FinalStep();
  ASSERT_NE(streamer.Failure(), nullptr);
  EXPECT_NE(std::string(streamer.Failure()).find("never released"), std::string::npos) << streamer.Failure();
  GetStreamManager().Unload();
}

// The compartments' world nodes from the level's pools, through the hooks the level installs.
class CompartmentStreamerNodesTest : public CompartmentStreamerTest {
 protected:
  void SetUp() override {
    CompartmentStreamerTest::SetUp();
    // Empties the scene first, so the counts of active render nodes below start from zero.
    SceneRoot::ResetScene();
    RenderNodePools_Create();
    // Follows the creation of the pools, because the hooks take the compartments' nodes from them.
    Compartments_InstallWorldNodeHooks();
    sharedComponents_ = datagen::GenerateBlock(
        "compartment", R"({"blobs": {"s": {"shape": {"name": "smk1"}}}, "animated_shapes": ["s"]})");
    // The shared grid starts at 50, 50, well away from the base's at -2, -3, so the two
    // compartments do not overlap.
    sharedDatabase_ = datagen::GenerateBlock(
        "cdb", R"({"grids": [{"origin": [50, 50, 0], "cells": [1, 1], "cell": 2}], "surfaces": [{}, {}]})");
  }
  void TearDown() override {
    // One case has already ended the pools in its body, so this call must also work when there are
    // none left.
    RenderNodes_End();
    // Cases of the plain fixture create no pools; hooks left installed would send their
    // compartments to look for nodes there.
    Compartment_SetAttachHook(nullptr);
    Compartment_SetDetachHook(nullptr);
    SceneRoot::ResetScene();
    CompartmentStreamerTest::TearDown();
  }
  // The source carries bare pointers into the fixture's vectors, so these must not be changed or
  // resized while a streamer uses them.
  CompartmentLevelSource SharedSource() const {
    CompartmentLevelSource source = Source();
    source.sharedComponents = sharedComponents_.data();
    source.sharedComponentsSize = sharedComponents_.size();
    source.sharedDatabase = sharedDatabase_.data();
    source.sharedDatabaseSize = sharedDatabase_.size();
    return source;
  }
  static int32_t WorldNodesInUse() { return RenderNodePool(kWorldRenderNodeHash)->Used(); }

  std::vector<uint8_t> sharedComponents_;
  std::vector<uint8_t> sharedDatabase_;
};

TEST_F(CompartmentStreamerNodesTest, EachCompartmentHangsUnderAnActiveWorldNodeShowingIt) {
  EXPECT_TRUE(Compartment_WorldNodeHooksInstalled());
  WriteArchive({});
  CCompartmentStreamer streamer(SharedSource(), GetStreamManager());
  streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
  streamer.FinalStep();
  ASSERT_EQ(streamer.Failure(), nullptr) << streamer.Failure();

  CCompartment* shared = streamer.GetSharedCompartment();
  CCompartment* base = streamer.GetBaseCompartment();
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(base, nullptr);
  const WorldRenderNode* sharedNode = SharedCompartmentNode();
  ASSERT_NE(sharedNode, nullptr);
  EXPECT_EQ(shared->m_pRenderNode.Get(), sharedNode) << "the program's shared-compartment node";
  const WorldRenderNode* baseNode = base->m_pRenderNode.As<WorldRenderNode>();
  ASSERT_NE(baseNode, nullptr);
  for (const WorldRenderNode* node : {sharedNode, baseNode}) {
    EXPECT_TRUE(node->IsActive());
    // Neither the shared nor the base compartment belongs to a cell of the level's grid, so both
    // nodes carry the mark for no cell.
    EXPECT_EQ(node->CellX(), WorldRenderNode::kNoCell);
    EXPECT_EQ(node->CellY(), WorldRenderNode::kNoCell);
  }
  EXPECT_EQ(sharedNode->Model(), shared);
  EXPECT_EQ(baseNode->Model(), base);
  // One node for the shared compartment and one for the base.
  EXPECT_EQ(WorldNodesInUse(), 2);
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 2);

  // Released: not live, its node inactive, then back in the pool.
  gStreamerFrame = 0;
  streamer.Unload(3);
  // An ASSERT, because the lines below still read through base and baseNode, which are valid only
  // while the release waits.
  ASSERT_EQ(streamer.GetBaseCompartment(), base) << "waits for the level's third frame";
  EXPECT_FALSE(base->m_live);
  EXPECT_FALSE(baseNode->IsActive());
  gStreamerFrame = 2;
  // Called directly because Unload has suspended the updates.
  streamer.ProcessReleases();
  EXPECT_EQ(streamer.GetBaseCompartment(), nullptr);
  // The base's node went back to the pool; the one left in use is the shared compartment's, which
  // Unload does not release.
  EXPECT_EQ(WorldNodesInUse(), 1);
}

TEST_F(CompartmentStreamerNodesTest, TheSharedCompartmentOutlivesTheRenderPoolsResetAndDestroyed) {
  WriteArchive({});
  // Past the third frame, so the Unload below releases the base at once instead of queueing it.
  gStreamerFrame = 5;
  {
    CCompartmentStreamer streamer(SharedSource(), GetStreamManager());
    streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
    streamer.FinalStep();
    ASSERT_NE(streamer.GetBaseCompartment(), nullptr);

    // A level restart: the pools reset under both compartments, then the streamer's sequence.
    RenderNodes_Reset();
    EXPECT_EQ(SharedCompartmentNode(), nullptr);
    EXPECT_EQ(streamer.GetSharedCompartment()->m_pRenderNode.Get(), nullptr);
    EXPECT_EQ(streamer.GetBaseCompartment()->m_pRenderNode.Get(), nullptr);
    streamer.Unload(3);  // the base goes with a node the reset took
    streamer.QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
    streamer.FinalStep();
    ASSERT_EQ(streamer.Failure(), nullptr) << streamer.Failure();
    const WorldRenderNode* sharedNode = SharedCompartmentNode();
    ASSERT_NE(sharedNode, nullptr) << "the shared compartment takes a new node";
    EXPECT_EQ(sharedNode->Model(), streamer.GetSharedCompartment());
    EXPECT_TRUE(sharedNode->IsActive());
    ASSERT_NE(streamer.GetBaseCompartment(), nullptr);
    EXPECT_NE(streamer.GetBaseCompartment()->m_pRenderNode.Get(), nullptr);
    // Still two after the restart: the shared compartment and the new base each took one new node,
    // and none was left over from before.
    EXPECT_EQ(WorldNodesInUse(), 2);

    // The teardown's order: the pools go before the streamer, whose compartments then hold
    // references to freed nodes (the sanitizers see any use of them).
    RenderNodes_End();
    EXPECT_EQ(SharedCompartmentNode(), nullptr);
    // An update with the pools gone must not reach for a node.
    streamer.Update(1.0f);
  }
  // Checked after the streamer's destructor, which had to destroy both compartments although their
  // nodes were freed before them.
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 0);
}

// CELLS gives the length of both name arrays and each CELL writes at its own index I. Cell 1 has a
// CPT but no RTC, so cpt[1] is the hash of "b.cpt" and rtc[1] is 0. Skipping the missing name
// instead would shift every later RTC by one cell.
TEST_F(CompartmentStreamerTest, TheFullStreamDocumentKeepsTheGridAndOneNamePerCellInStep) {
  StreamerArchiveForm form;
  form.document = R"({"root": {"name": "COMPSTREAMDATA", "children": [
      {"name": "general"},
      {"name": "CELLINFO", "attributes": {"CELLSIZE": "100.5", "NUMX": "2", "NUMY": "2"}},
      {"name": "BOUNDINGBOX", "attributes": {"MINX": "-10", "MINY": "-20", "MAXX": "30", "MAXY": "40"}},
      {"name": "LODINFO", "attributes": [["@detail.two_floats.first", "150"], ["@detail.two_floats.second", "300"]]},
      {"name": "@detail.names", "attributes": {"CPT": "2_182_base.cpt", "RTC": "2_182_base.rtc"}},
      {"name": "CELLS", "attributes": {"COUNT": "4"}},
      {"name": "CELL", "attributes": {"I": "0", "CPT": "a.cpt", "RTC": "a.rtc"}},
      {"name": "CELL", "attributes": {"I": "1", "CPT": "b.cpt"}},
      {"name": "CELL", "attributes": {"I": "2", "RTC": "c.rtc"}},
      {"name": "CELL", "attributes": {"I": "3", "CPT": "", "RTC": ""}},
      {"name": "CELL", "attributes": {"I": "4", "CPT": "past.cpt", "RTC": "past.rtc"}}]}})";
  WriteArchive(form);
  CCompartmentStreamer streamer(Source(), GetStreamManager());
  ASSERT_EQ(streamer.Failure(), nullptr) << streamer.Failure();
  const DetailComponentRecord& data = streamer.streamData();
  EXPECT_EQ(data.nameKeys[0], Crc32StringUpper("2_182_base.cpt"));
  EXPECT_EQ(data.nameKeys[1], Crc32StringUpper("2_182_base.rtc"));
  // LODINFO fills the first two floats and CELLSIZE the third, whatever their order in the
  // document. Exact comparison works because 150, 300 and 100.5 have exact binary forms.
  EXPECT_EQ(data.floats[0], 150.0f);
  EXPECT_EQ(data.floats[1], 300.0f);
  EXPECT_EQ(data.floats[2], 100.5f);
  EXPECT_EQ(data.ints[0], 2);
  EXPECT_EQ(data.ints[1], 2);
  // The order is minimum x, minimum y, maximum x, maximum y.
  const float box[4] = {-10.0f, -20.0f, 30.0f, 40.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(data.moreFloats[i], box[i]) << i;
  // Cell i is entry i of both arrays; a missing name is 0, the fifth cell is past the count.
  const uint32_t cpt[4] = {Crc32StringUpper("a.cpt"), Crc32StringUpper("b.cpt"), 0, 0};
  const uint32_t rtc[4] = {Crc32StringUpper("a.rtc"), 0, Crc32StringUpper("c.rtc"), 0};
  // Both counts are asserted before the loop, which would otherwise read past a shorter array.
  ASSERT_EQ(data.cptFileNames.count, 4u);
  ASSERT_EQ(data.rtcFileNames.count, 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(data.cptFileNames.data[i], cpt[i]) << i;
    EXPECT_EQ(data.rtcFileNames.data[i], rtc[i]) << i;
  }
  // The detail switch is off: the base alone is asked for.
  streamer.QueueLoads(CCompartmentStreamer::kModeSinglePlayer, RQ::Vector3(50.0f, 50.0f, 0.0f));
  EXPECT_EQ(streamer.PendingWork(), 1);
  GetStreamManager().Unload();
}

// A streamer built without a source accepts every call and stays idle. Having no level is not a
// failure, and FinalStep must return at once because nothing is pending.
TEST_F(CompartmentStreamerTest, AStreamerWithoutALevelHasNoWork) {
  CCompartmentStreamer streamer;
  streamer.QueueLoads(CCompartmentStreamer::kModeSinglePlayer, RQ::Vector3());
  streamer.Update(1.0f);
  streamer.FinalStep();
  EXPECT_EQ(streamer.PendingWork(), 0);
  EXPECT_EQ(streamer.Failure(), nullptr);
}

}  // namespace
