/*
 * Checks the manager that gives each registered client three detail levels from its horizontal
 * distance to the scene's cameras. The cameras and clients are doubles: a query installed by the
 * fixture reads a camera's field of view, and a client logs the level calls and zoom notices it
 * receives. A typical test queues a camera, makes the manager, registers clients, calls Update
 * with a time step and compares the levels. The manager and the scene are global, so the fixture
 * resets both around each test.
 */
#include "object/scene/lod_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "object/object_probes.h"
#include "object/scene/scene_root.h"

namespace {

// Radians in one degree, so 60.0f * kDegrees reads as an angle of 60 degrees.
constexpr float kDegrees = 3.14159265f / 180.0f;

// A camera whose field of view the installed query reads.
class CameraDouble : public CGameObject {
 public:
  explicit CameraDouble(float x = 0.0f, float y = 0.0f) { SetPosition(RQ::Vector3(x, y, 0.0f)); }
  float fov = 60.0f * kDegrees;
};

// The cast is unchecked and relies on the tests here queueing CameraDouble objects as their
// cameras.
float CameraFov(const CGameObject* camera) {
  return static_cast<const CameraDouble*>(camera)->fov;
}

// A client that records what the manager tells it.
class ClientDouble : public CLodClient {
 public:
  explicit ClientDouble(float x = 0.0f, float y = 0.0f, bool low = true, bool lowest = true,
                        std::string name = "")
      : position(x, y, 0.0f), name_(std::move(name)) {
    allowLow = low;
    allowLowest = lowest;
  }
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = position;
    return out;
  }
  // The three level setters log the call and store nothing, so the fields that Levels() reads have
  // to be written outside them. The log shows the order and number of calls, the fields show the
  // result.
  void SetMainLevel(int32_t level) override { calls.push_back("main " + std::to_string(level)); }
  void SetSecondLevel(int32_t level) override {
    calls.push_back("second " + std::to_string(level));
  }
  void SetThirdLevel(int32_t level) override { calls.push_back("third " + std::to_string(level)); }
  void OnZoomChanged() override {
    ++zoomCalls;
    if (zoomJournal != nullptr) zoomJournal->push_back(name_);
  }
  std::vector<int32_t> Levels() const { return {mainLevel, secondLevel, thirdLevel}; }

  RQ::Vector3 position;
  std::vector<std::string> calls;
  int zoomCalls = 0;
  // Several clients can point at one journal, which then shows the order of notices across
  // clients; zoomCalls only counts them for one. Null means no journal is kept.
  std::vector<std::string>* zoomJournal = nullptr;

 private:
  std::string name_;
};

class LodManagerTest : public probes::ReleaseListTest {
 protected:
  void SetUp() override {
    ReleaseListTest::SetUp();
    SceneRoot::ResetScene();
    // Create keeps a manager that already exists, so one left over would carry its mode and timer
    // into the test.
    CLodManager::Destroy();
    CLodManager::SetFieldOfViewQuery(&CameraFov);
  }
  void TearDown() override {
    CLodManager::Destroy();
    // CameraFov casts to CameraDouble, which a later test's cameras need not be, so the query must
    // not stay installed.
    CLodManager::SetFieldOfViewQuery(nullptr);
    SceneRoot::ResetScene();
    ReleaseListTest::TearDown();
  }
  // A second call without a Destroy in between returns the first manager unchanged, whatever
  // networked says.
  CLodManager& Make(bool networked = false) {
    CLodManager::Create(networked);
    return *CLodManager::Instance();
  }
};

TEST_F(LodManagerTest, LevelsFollowTheHorizontalDistanceToTheCamera) {
  // The rows sit close to the band edges. Locally the main level becomes 2 at 9 m, 3 by 61 m and 4
  // by 81 m; networked it is already 3 at 46 m and 4 at 61 m. So 61 m gives {3, 2, 2} locally and
  // {4, 2, 2} networked. The third level goes from 0 to 2 to 3 in these rows, with no 1.
  const struct {
    bool networked;
    float metres;
    std::vector<int32_t> levels;  // main, second, third
  } cases[] = {
      {false, 0.0f, {0, 0, 0}},   {false, 4.9f, {0, 0, 0}},   {false, 8.9f, {1, 0, 0}},
      {false, 9.0f, {2, 0, 0}},   {false, 26.0f, {2, 1, 0}},  {false, 31.0f, {2, 1, 2}},
      {false, 60.5f, {2, 2, 2}},  {false, 61.0f, {3, 2, 2}},  {false, 80.9f, {3, 2, 2}},
      {false, 81.0f, {4, 2, 3}},  {false, 120.0f, {4, 2, 3}}, {true, 45.0f, {2, 1, 2}},
      {true, 46.0f, {3, 2, 2}},   {true, 60.0f, {3, 2, 2}},   {true, 61.0f, {4, 2, 2}},
  };
  for (const auto& c : cases) {
    CameraDouble camera(100.0f, -50.0f);
    QueueAddCamera(&camera);
    CLodManager& manager = Make(c.networked);
    // Along y, high above the camera: the height does not count.
    ClientDouble client(100.0f, -50.0f + c.metres);
    client.position.z = 500.0f;
    ASSERT_TRUE(manager.Register(&client));
    manager.Update(0.0f);  // a new manager evaluates at its first update
    EXPECT_EQ(client.Levels(), c.levels) << c.metres << " m, networked " << c.networked;
    // The manager and the scene are emptied while this round's camera and client still exist, so
    // neither keeps a pointer to a local. The next row also needs a new manager, for its own mode
    // and its immediate first evaluation.
    CLodManager::Destroy();
    SceneRoot::ResetScene();
  }
}

TEST_F(LodManagerTest, AllowBytesClampTheResolvedLevelsInOrder) {
  // Without allowLowest a main level of 4 becomes 3 and a third level of 3 becomes 2. Without
  // allowLow the main level stops at 2 and the third falls to 0, even if allowLowest is set: 70 m
  // resolves to {3, 2, 2} and ends as {2, 2, 0}. Levels already below the limits stay, as at 5 m.
  const struct {
    float metres;
    bool low;
    bool lowest;
    std::vector<int32_t> levels;
  } cases[] = {
      {120.0f, true, true, {4, 2, 3}},
      {120.0f, true, false, {3, 2, 2}},
      {120.0f, false, false, {2, 2, 0}},  // a player's client on a networked server
      {70.0f, false, true, {2, 2, 0}},
      {5.0f, false, false, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    CameraDouble camera;
    QueueAddCamera(&camera);
    CLodManager& manager = Make();
    ClientDouble client(c.metres, 0.0f, c.low, c.lowest);
    manager.Register(&client);
    manager.Update(0.0f);
    EXPECT_EQ(client.Levels(), c.levels) << c.metres << " " << c.low << c.lowest;
    // One evaluation makes exactly three calls, main, second, third, and they carry the clamped
    // levels, not the resolved ones.
    const std::vector<std::string> expected = {"main " + std::to_string(c.levels[0]),
                                               "second " + std::to_string(c.levels[1]),
                                               "third " + std::to_string(c.levels[2])};
    EXPECT_EQ(client.calls, expected);
    CLodManager::Destroy();
    SceneRoot::ResetScene();
  }
}

TEST_F(LodManagerTest, EachLevelIsTheNearestCamerasAndWithoutCamerasTheFarOnes) {
  CLodManager& manager = Make();
  ClientDouble client(0.0f, 0.0f);
  ClientDouble clamped(0.0f, 0.0f, false, false);
  manager.Register(&client);
  manager.Register(&clamped);
  manager.Update(0.0f);
  EXPECT_EQ(client.Levels(), (std::vector<int32_t>{4, 2, 3})) << "no camera: far";
  EXPECT_EQ(clamped.Levels(), (std::vector<int32_t>{2, 2, 0})) << "far, then clamped";

  // The near camera is 5 m away and the far one 70 m, which alone would give {3, 2, 2}. The far
  // one is queued first, so taking the first record instead of the nearest would fail.
  CameraDouble nearCamera(5.0f, 0.0f), farCamera(-70.0f, 0.0f);
  QueueAddCamera(&farCamera);
  QueueAddCamera(&nearCamera);
  manager.Reset();  // camera records are made afresh from the scene's table
  manager.Update(0.0f);
  EXPECT_EQ(manager.CameraRecordCount(), 2);
  EXPECT_EQ(client.Levels(), (std::vector<int32_t>{1, 0, 0}));
}

TEST_F(LodManagerTest, EvaluationWaitsHalfASecondUnlessAZoomingCamerasViewChanges) {
  CameraDouble camera;
  QueueAddCamera(&camera);
  CLodManager& manager = Make();
  ClientDouble aware(16.0f, 0.0f), plain(16.0f, 0.0f);
  aware.zoomAware = true;
  manager.Register(&aware);
  manager.Register(&plain);
  manager.Update(0.0f);
  EXPECT_EQ(manager.Evaluations(), 1);
  // Time steps count ticks of 1/59.94 s. 29 ticks fall short of half a second; the one after them
  // makes 30 / 59.94 = 0.501 s and the evaluation is due.
  manager.Update(29.0f);  // 0.484 s
  EXPECT_EQ(manager.Evaluations(), 1);
  manager.Update(1.0f);  // 0.501 s
  EXPECT_EQ(manager.Evaluations(), 2);
  manager.Update(59.94f);  // the forced update of a spectating player
  EXPECT_EQ(manager.Evaluations(), 3);

  camera.fov = 30.0f * kDegrees;
  manager.Update(1.0f);
  EXPECT_EQ(manager.Evaluations(), 3) << "a camera that is not zooming waits";

  camera.fov = 60.0f * kDegrees;
  // The camera is marked while its view is 60 degrees, so the drop to 30 is a change to half. Only
  // two ticks have passed since the last evaluation, which rules out the timer as the cause of the
  // next one.
  manager.MarkZooming(&camera);
  camera.fov = 30.0f * kDegrees;  // halved
  manager.Update(1.0f);
  EXPECT_EQ(manager.Evaluations(), 4) << "the next update evaluates";
  // The scaled 8 m lies below the 9 m edge, hence level 1; the client that is not zoom-aware is
  // still judged at 16 m and keeps level 2.
  EXPECT_EQ(aware.Levels()[0], 1) << "16 m through a 30-degree view counts as 8 m";
  EXPECT_EQ(plain.Levels()[0], 2);
  EXPECT_EQ(aware.zoomCalls, 1);
  EXPECT_EQ(plain.zoomCalls, 0);
  manager.Update(1.0f);
  EXPECT_EQ(manager.Evaluations(), 4) << "the view is remembered";

  // 60 to 75 degrees: a ratio of 1.25 evaluates in the same frame.
  manager.ClearZooming(&camera);
  camera.fov = 60.0f * kDegrees;
  manager.MarkZooming(&camera);
  camera.fov = 75.0f * kDegrees;
  // Half a tick keeps the half-second timer from coming due, so the change of view alone must
  // cause this evaluation.
  manager.Update(0.5f);
  EXPECT_EQ(manager.Evaluations(), 5);
  // 60 to 70 degrees is within a fifth.
  camera.fov = 60.0f * kDegrees;
  manager.MarkZooming(&camera);
  camera.fov = 70.0f * kDegrees;
  // 70 / 60 is about 1.17, against the 1.25 that evaluated above, so the count stays at 5.
  manager.Update(0.5f);
  EXPECT_EQ(manager.Evaluations(), 5);
}

TEST_F(LodManagerTest, ZoomNoticesGoOutByDistanceLatestRegisteredFirstWithinAMetre) {
  CameraDouble camera;
  QueueAddCamera(&camera);
  CLodManager& manager = Make();
  std::vector<std::string> journal;
  ClientDouble far(30.0f, 0.0f, true, true, "far");
  ClientDouble early(10.2f, 0.0f, true, true, "early");
  ClientDouble late(10.4f, 0.0f, true, true, "late");
  for (ClientDouble* c : {&far, &early, &late}) {
    c->zoomAware = true;
    c->zoomJournal = &journal;
    manager.Register(c);
  }
  // This uses up the evaluation a new manager makes in any case, so the notices in the journal
  // come from the change from 60 to 40 degrees.
  manager.Update(0.0f);
  manager.MarkZooming(&camera);
  camera.fov = 40.0f * kDegrees;
  manager.Update(1.0f);
  // early at 10.2 m and late at 10.4 m are less than a metre apart, so distance does not separate
  // them and the later registration goes first, although it is 0.2 m farther away.
  EXPECT_EQ(journal, (std::vector<std::string>{"late", "early", "far"}));
}

TEST_F(LodManagerTest, BrokenPositionsAndTimeStepsLandOnTheFarLevels) {
  CameraDouble camera;
  QueueAddCamera(&camera);
  CLodManager& manager = Make();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 3.0e38 is itself a finite float, but its square overflows one, so huge tests the distance
  // calculation, while the other two start from a NaN and an infinity.
  ClientDouble notANumber(nan, 0.0f), huge(3.0e38f, 3.0e38f), infinite(0.0f, -inf);
  for (ClientDouble* c : {&notANumber, &huge, &infinite}) manager.Register(c);
  manager.Update(nan);  // ignored: the timer still stands at half a second
  EXPECT_EQ(manager.Evaluations(), 1);
  for (ClientDouble* c : {&notANumber, &huge, &infinite}) {
    EXPECT_EQ(c->Levels(), (std::vector<int32_t>{4, 2, 3}));
  }
  // A NaN added to the timer would stay there and make each later comparison false, so no
  // evaluation would follow. These 30 ticks must bring the second one.
  manager.Update(30.0f);
  EXPECT_EQ(manager.Evaluations(), 2) << "the timer was not poisoned";
}

TEST_F(LodManagerTest, TheClientListRefusesThe201stAndForgetsDeadClients) {
  CLodManager& manager = Make();
  std::vector<std::unique_ptr<ClientDouble>> clients;
  // Two more than the capacity, so that two refusals happen and the single printed line can be
  // told from one line per refusal.
  for (int i = 0; i < 202; ++i) clients.push_back(std::make_unique<ClientDouble>());
  testing::internal::CaptureStdout();
  for (int i = 0; i < 202; ++i) EXPECT_EQ(manager.Register(clients[i].get()), i < 200) << i;
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("client list is full (capacity 200)"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("full", printed.find("full") + 1), std::string::npos) << "one line";
  EXPECT_EQ(manager.ClientCount(), 200);
  EXPECT_TRUE(manager.Register(clients[5].get())) << "listed already";
  EXPECT_EQ(manager.ClientCount(), 200);
  manager.Update(0.0f);
  EXPECT_EQ(clients[200]->calls.size(), 0u) << "a refused client gets no levels";

  manager.Unregister(clients[1].get());
  clients[3].reset();  // unregisters itself
  EXPECT_EQ(manager.ClientCount(), 198);
  // Removal closes the gap and keeps the order: without clients 1 and 3, places 0, 1 and 2 hold
  // clients 0, 2 and 4. With 198 left, the last valid index is 197.
  EXPECT_EQ(manager.Client(0), clients[0].get());
  EXPECT_EQ(manager.Client(1), clients[2].get());
  EXPECT_EQ(manager.Client(2), clients[4].get());
  EXPECT_EQ(manager.Client(198), nullptr);
  EXPECT_EQ(manager.Client(-1), nullptr);
}

TEST_F(LodManagerTest, ALateClientGetsItsLevelsAtOnceAndDeadCamerasCountForNobody) {
  auto camera = std::make_unique<CameraDouble>();
  QueueAddCamera(camera.get());
  CLodManager& manager = Make(true);
  ClientDouble first(100.0f, 0.0f);
  manager.Register(&first);
  manager.Update(0.0f);
  ClientDouble late(6.0f, 0.0f);
  manager.Register(&late);
  EXPECT_EQ(late.Levels(), (std::vector<int32_t>{1, 0, 0})) << "without waiting for an update";

  camera.reset();  // the scene and the manager forget it
  EXPECT_EQ(SceneRoot::CameraCount(), 0);
  manager.Update(30.0f);
  EXPECT_EQ(late.Levels(), (std::vector<int32_t>{4, 2, 3}));
  // get() is null after the reset, so this passes a null pointer, which matches no record.
  manager.MarkZooming(camera.get());  // no record: ignored

  // The manager goes first at the teardown; its clients outlive it safely.
  CLodManager::Destroy();
  EXPECT_EQ(CLodManager::Instance(), nullptr);
  CLodManager::Create(false);
  CLodManager::Create(true);  // once only: the first stays
  // 50 m tells the modes apart: the local bands give 2, while the networked ones give 3 at 46 m
  // and at 60 m.
  EXPECT_EQ(CLodManager::Instance()->MainLevelAt(50.0f), 2) << "the local bands";
}

TEST_F(LodManagerTest, SquadModesSetTheAllowBytes) {
  const struct {
    uint32_t hash;
    bool low;
    bool lowest;
  } cases[] = {{0x4060CE4Fu, true, false},
               {0x6E5D84F9u, true, true},
               {0x8AD5FE0Cu, false, false},
               {0x12345678u, false, true}};  // unchanged from the starting bytes below
  for (const auto& c : cases) {
    // The client starts with low false and lowest true, a pair that none of the three known modes
    // sets, so a known hash that did nothing would fail.
    ClientDouble client(0.0f, 0.0f, false, true);
    SquadOrderFlags_Set(&client, c.hash);
    EXPECT_EQ(client.allowLow, c.low) << std::hex << c.hash;
    EXPECT_EQ(client.allowLowest, c.lowest) << std::hex << c.hash;
  }
  // A null client must be accepted; the check is that the call returns.
  SquadOrderFlags_Set(nullptr, 0x6E5D84F9u);
}

}  // namespace
