/*
 * Gives registered clients their detail levels from their distance to the cameras. Update collects
 * time and runs EvaluateAll about every half second, or sooner when a camera's field of view
 * shifts during a zoom. EvaluateAll measures the clients against each live camera and looks the
 * levels up in tables with one entry per metre; Resolve then merges the cameras' answers and
 * passes them to the client's virtual setters. A single manager stands behind gManager, and
 * clients remove themselves from it when they are destroyed.
 */
#include "object/scene/lod_manager.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "object/scene/game_object.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

constexpr float kEvaluationSeconds = 0.5f;
// 1.0 at a field of view of 60 degrees.
constexpr float kZoomScale = 0.95492965f;
// Bounds for the current field of view divided by the recorded one. From a recorded 1.0, a change
// to 0.85 is ignored and one to 0.75 brings the evaluation forward.
constexpr float kFovLow = 0.8f;
constexpr float kFovHigh = 1.2f;

// The farthest level of each table. Clients start with these for each camera, and Resolve takes
// minimums starting from them, so a camera that has not been measured cannot pull a client nearer.
// They must agree with the last levels filled in by the constructor.
constexpr int32_t kFarMain = 4;
constexpr int32_t kFarSecond = 2;
constexpr int32_t kFarThird = 3;

// Squad movement modes.
constexpr uint32_t kModeLowOnly = 0x4060CE4Fu;
constexpr uint32_t kModeBoth = 0x6E5D84F9u;
constexpr uint32_t kModeNeither = 0x8AD5FE0Cu;

CLodManager* gManager = nullptr;
CLodManager::FieldOfViewQuery gFieldOfView = nullptr;

int32_t BandIndex(float band) { return CLodManager::MetreIndex(band); }

// Entries from..to inclusive.
void Fill(int32_t* table, int32_t from, int32_t to, int32_t value) {
  // Both ends are clamped to the table, so a band that reaches past its end is cut off.
  for (int32_t i = std::max(from, 0); i <= to && i < CLodManager::kMetres; ++i) table[i] = value;
}

}  // namespace

CLodClient::CLodClient() {
  std::fill(std::begin(cameraMainLevel), std::end(cameraMainLevel), kFarMain);
  std::fill(std::begin(cameraSecondLevel), std::end(cameraSecondLevel), kFarSecond);
  std::fill(std::begin(cameraThirdLevel), std::end(cameraThirdLevel), kFarThird);
}

CLodClient::~CLodClient() {
  // The instance is already null when the manager went first, so a client may outlive it.
  if (CLodManager* manager = CLodManager::Instance()) manager->Unregister(this);
}

RQ::Vector3& CLodClient::GetPosition(RQ::Vector3& out) const {
  if (owner != nullptr) return owner->GetPosition(out);
  out = RQ::Vector3(0.0f, 0.0f, 0.0f);
  return out;
}

void CLodClient::SetRenderLevel(int32_t) {}
void CLodClient::SetMainLevel(int32_t) {}
void CLodClient::SetSecondLevel(int32_t) {}
void CLodClient::SetThirdLevel(int32_t) {}
void CLodClient::NotifyPlayerHit() {}
void CLodClient::OnZoomChanged() {}

// Only the flags change here; the levels follow when Resolve next runs. A hash outside the three
// modes leaves both flags as they were.
void SquadOrderFlags_Set(CLodClient* client, uint32_t modeHash) {
  if (client == nullptr) return;
  switch (modeHash) {
    case kModeLowOnly:
      client->allowLow = true;
      client->allowLowest = false;
      break;
    case kModeBoth:
      client->allowLow = true;
      client->allowLowest = true;
      break;
    case kModeNeither:
      client->allowLow = false;
      client->allowLowest = false;
      break;
    default:
      break;
  }
}

void CLodManager::Create(bool networked) {
  // A second call keeps the existing manager, together with the bands chosen by the first call's
  // networked value.
  if (gManager != nullptr) return;
  gManager = CreateInPool<CLodManager>(kPoolGame, "CLodManager", networked);
}

CLodManager* CLodManager::Instance() { return gManager; }

void CLodManager::Destroy() {
  CLodManager* manager = gManager;
  // Cleared first: clients that die with the manager's help must not come back to it.
  gManager = nullptr;
  DestroyInPool(kPoolGame, manager);
}

// The query is stored outside the manager, so it can be installed before Create and survives
// Destroy.
void CLodManager::SetFieldOfViewQuery(FieldOfViewQuery query) { gFieldOfView = query; }
CLodManager::FieldOfViewQuery CLodManager::InstalledFieldOfViewQuery() { return gFieldOfView; }

float CLodManager::FieldOfView(const CGameObject* camera) {
  return gFieldOfView != nullptr ? gFieldOfView(camera) : kDefaultFieldOfView;
}

int32_t CLodManager::MetreIndex(float metres) {
  // Clamped in float first: NaN and distances past any integer become the last entry.
  if (!(metres < static_cast<float>(kMetres - 1))) return kMetres - 1;
  // Only values below kMetres - 1 get here, so the cast below cannot overflow. Negative distances
  // become 0, and 12.7 becomes 12.
  if (!(metres > 0.0f)) return 0;
  return static_cast<int32_t>(metres);
}

CLodManager::CLodManager(bool networked)
    : mainBands_{4.0f, 8.0f, networked ? 45.0f : 60.0f, networked ? 60.0f : 80.0f},
      thirdBands_{30.0f, 80.0f},
      secondBands_{25.0f, networked ? 45.0f : 50.0f} {
  // Far end first, so that a band's own metre takes the nearer level.
  Fill(mainTable_, 0, kMetres - 1, 4);
  Fill(mainTable_, BandIndex(mainBands_[2]), BandIndex(mainBands_[3]), 3);
  Fill(mainTable_, BandIndex(mainBands_[1]), BandIndex(mainBands_[2]), 2);
  // The fills share their border metres and the later one wins. Metres 4 to 8 get level 1, then 0
  // to 4 get level 0, so a client at 4.9 m uses entry 4 and still has level 0.
  Fill(mainTable_, BandIndex(mainBands_[0]), BandIndex(mainBands_[1]), 1);
  Fill(mainTable_, 0, BandIndex(mainBands_[0]), 0);
  Fill(secondTable_, 0, kMetres - 1, 2);
  Fill(secondTable_, BandIndex(secondBands_[0]), BandIndex(secondBands_[1]), 1);
  Fill(secondTable_, 0, BandIndex(secondBands_[0]), 0);
  Fill(thirdTable_, 0, kMetres - 1, 3);
  Fill(thirdTable_, BandIndex(thirdBands_[0]), BandIndex(thirdBands_[1]), 2);
  // This table has no level 1: it steps from 0 straight to 2, and then to 3.
  Fill(thirdTable_, 0, BandIndex(thirdBands_[0]), 0);
  std::fill(std::begin(buckets_), std::end(buckets_), nullptr);
  clients_ = static_cast<CLodClient**>(PoolAlloc(
      kPoolGame, "CLodManager clients",
      static_cast<int32_t>(kMaxClients * sizeof(CLodClient*)), 0, 16, 0));
}

CLodManager::~CLodManager() {
  if (gManager == this) gManager = nullptr;
  PoolFreeIfSet(kPoolGame, clients_);
  clients_ = nullptr;
  clientCount_ = 0;
}

CLodClient* CLodManager::Client(int32_t index) const {
  return index >= 0 && index < clientCount_ ? clients_[index] : nullptr;
}

bool CLodManager::Register(CLodClient* client) {
  if (client == nullptr) return false;
  // Duplicates are looked for before the capacity check, so registering a listed client again
  // succeeds even when the list is full.
  for (int32_t i = 0; i < clientCount_; ++i) {
    if (clients_[i] == client) return true;  // listed once
  }
  if (clients_ == nullptr) {
    clientGuard_.Refuse();
    return false;
  }
  if (!clientGuard_.Admit(clientCount_)) return false;
  clients_[clientCount_++] = client;
  // A client that arrives between evaluations gets its levels now instead of waiting for the
  // timer. Before the first evaluation there is nothing to catch up with, and EvaluateAll will
  // reach it.
  if (evaluated_) {
    RefreshCameras();
    for (int32_t r = 0; r < cameraCount_; ++r) {
      CameraRecord& record = cameras_[r];
      if (record.camera.get() == nullptr) continue;
      // False leaves the recorded field of view alone. Moving it for one new client could hide
      // from Update a change that the other clients have not been measured with.
      const int32_t metre = MetreIndex(DistanceFrom(record, *client, false));
      client->cameraMainLevel[r] = mainTable_[metre];
      client->cameraSecondLevel[r] = secondTable_[metre];
      client->cameraThirdLevel[r] = thirdTable_[metre];
    }
    Resolve(*client);
  }
  return true;
}

// Closes the gap by shifting, which keeps the registration order. A client that is not listed is
// ignored.
void CLodManager::Unregister(CLodClient* client) {
  for (int32_t i = 0; i < clientCount_; ++i) {
    if (clients_[i] != client) continue;
    for (int32_t j = i; j + 1 < clientCount_; ++j) clients_[j] = clients_[j + 1];
    --clientCount_;
    return;
  }
}

// Time comes in ticks and is kept in seconds. With steps of one tick of 1/59.94 s, the 30th step
// passes the half second.
void CLodManager::Update(float ticks) {
  // A broken time step must not leave the timer NaN, which would stop every evaluation.
  if (std::isfinite(ticks)) timer_ += ticks * RQ::kSecondsPerTick;
  for (int32_t r = 0; r < cameraCount_; ++r) {
    if (!cameras_[r].zooming) continue;
    // The first zooming record has every record checked.
    bool changed = false;
    for (int32_t q = 0; q < cameraCount_; ++q) {
      CameraRecord& record = cameras_[q];
      const CGameObject* camera = record.camera.get();
      // A recorded field of view of zero, a negative one or NaN is skipped, since the division
      // below would give no usable ratio.
      if (camera == nullptr || !(record.fieldOfView > 0.0f)) continue;
      const float ratio = FieldOfView(camera) / record.fieldOfView;
      if (ratio < kFovLow || ratio > kFovHigh) {
        record.fovChanged = true;
        changed = true;
      }
    }
    // Filling the timer makes the test below run the evaluation in this same call and restart the
    // interval.
    if (changed) timer_ = kEvaluationSeconds;
    break;
  }
  if (timer_ >= kEvaluationSeconds) {
    timer_ = 0.0f;
    EvaluateAll();
  }
}

// The full timer makes the next normal Update evaluate at once. Clearing evaluated_ keeps Register
// from measuring against the dropped cameras in the meantime. The clients stay listed.
void CLodManager::Reset() {
  timer_ = kEvaluationSeconds;
  evaluated_ = false;
  DropCameras();
  clientGuard_.NewLevel();
}

// Records the field of view at the start of the zoom, which Update compares with later ones. A
// camera without a record yet is ignored.
void CLodManager::MarkZooming(const CGameObject* camera) {
  CameraRecord* record = RecordOf(camera);
  if (record == nullptr) return;
  record->zooming = true;
  record->fieldOfView = FieldOfView(camera);
}

void CLodManager::ClearZooming(const CGameObject* camera) {
  if (CameraRecord* record = RecordOf(camera)) record->zooming = false;
}

CLodManager::CameraRecord* CLodManager::RecordOf(const CGameObject* camera) {
  // Without this test a null camera would match a record whose own camera has been deleted.
  if (camera == nullptr) return nullptr;
  for (int32_t r = 0; r < cameraCount_; ++r) {
    if (cameras_[r].camera.get() == camera) return &cameras_[r];
  }
  return nullptr;
}

void CLodManager::RefreshCameras() {
  // The camera list is taken once and kept until DropCameras, so a camera added later is not seen
  // before then. While there are none, each call looks again. The positions are refreshed on every
  // call.
  if (cameraCount_ == 0) {
    const int32_t count = std::min(SceneRoot::CameraCount(), CLodClient::kMaxCameras);
    for (int32_t i = 0; i < count; ++i) {
      cameras_[i].camera = SceneRoot::GetCameraByIndex(i);
      cameras_[i].index = i;
    }
    cameraCount_ = count;
  }
  for (int32_t r = 0; r < cameraCount_; ++r) {
    if (const CGameObject* camera = cameras_[r].camera.get()) camera->GetPosition(cameras_[r].position);
  }
}

void CLodManager::DropCameras() {
  for (CameraRecord& record : cameras_) {
    record.camera = nullptr;
    record.position = RQ::Vector3(0.0f, 0.0f, 0.0f);
    record.index = -1;
    record.fieldOfView = kDefaultFieldOfView;
    record.fovChanged = false;
    record.zooming = false;
  }
  cameraCount_ = 0;
}

// Distance in x and y only; z is left out. While zooming, a narrower view counts as nearer: at 30
// degrees the factor is 0.5, so a zoom-aware client 12 m away counts as 6 m and gets main level 1
// instead of 2.
float CLodManager::DistanceFrom(CameraRecord& record, const CLodClient& client, bool remember) {
  RQ::Vector3 position;
  client.GetPosition(position);
  const float dx = position.x - record.position.x;
  const float dy = position.y - record.position.y;
  float d = std::sqrt(dx * dx + dy * dy);
  if (record.zooming && client.zoomAware) {
    const float fov = FieldOfView(record.camera.get());
    d *= fov * kZoomScale;
    if (remember) record.fieldOfView = fov;
  }
  return d;
}

void CLodManager::EvaluateAll() {
  RefreshCameras();
  for (int32_t r = 0; r < cameraCount_; ++r) {
    CameraRecord& record = cameras_[r];
    if (record.camera.get() == nullptr) continue;  // deleted since; it counts for nobody
    // The buckets belong to one camera at a time. Their lists are threaded through nodes_, one
    // node for each client index, so an evaluation allocates nothing.
    std::fill(std::begin(buckets_), std::end(buckets_), nullptr);
    for (int32_t i = 0; i < clientCount_; ++i) {
      CLodClient* client = clients_[i];
      const int32_t metre = MetreIndex(DistanceFrom(record, *client, true));
      nodes_[i] = BucketNode{client, buckets_[metre]};
      buckets_[metre] = &nodes_[i];
    }
    const bool tellZoom = record.fovChanged && record.zooming;
    // Walking the metres upwards reaches near clients first, which also sets the order of the
    // OnZoomChanged calls.
    for (int32_t metre = 0; metre < kMetres; ++metre) {
      for (BucketNode* node = buckets_[metre]; node != nullptr; node = node->next) {
        CLodClient* client = node->client;
        client->cameraMainLevel[r] = mainTable_[metre];
        client->cameraSecondLevel[r] = secondTable_[metre];
        client->cameraThirdLevel[r] = thirdTable_[metre];
        // This runs before Resolve, so the client's merged levels are still those of the previous
        // evaluation. The lists hold plain client pointers, so an override must not delete
        // clients.
        if (tellZoom && client->zoomAware) client->OnZoomChanged();
      }
    }
    record.fovChanged = false;
  }
  // Merging waits until all cameras are done, because the minimum needs each camera's new level.
  // The setters must not change the client list during this loop.
  for (int32_t i = 0; i < clientCount_; ++i) Resolve(*clients_[i]);
  evaluated_ = true;
  ++evaluations_;
}

void CLodManager::Resolve(CLodClient& client) const {
  // Each level is the nearest camera's (the tables grow with distance); without a camera the
  // far levels.
  int32_t main = kFarMain;
  int32_t second = kFarSecond;
  int32_t third = kFarThird;
  for (int32_t r = 0; r < cameraCount_; ++r) {
    // Skipping a deleted camera keeps the last levels it stored in the client from counting.
    if (cameras_[r].camera.get() == nullptr) continue;
    main = std::min(main, client.cameraMainLevel[r]);
    second = std::min(second, client.cameraSecondLevel[r]);
    third = std::min(third, client.cameraThirdLevel[r]);
  }
  // Caps for clients that may not go so low. A main level of 4 becomes 2 without allowLow, or 3
  // when only allowLowest is missing.
  if (!client.allowLow && main > 2) main = 2;
  if (!client.allowLowest && main == 4) main = 3;
  client.mainLevel = main;
  // The field is written before the setter runs, so an override can read the new value. The setter
  // is called even when the level has not changed.
  client.SetMainLevel(main);
  client.secondLevel = second;
  client.SetSecondLevel(second);
  // Unlike the main level, which is capped at 2, the third level drops straight to 0 without
  // allowLow. The second level has no cap.
  if (!client.allowLow) third = 0;
  if (!client.allowLowest && third == 3) third = 2;
  client.thirdLevel = third;
  client.SetThirdLevel(third);
}
