#pragma once

// Character level of detail: every registered character gets three detail levels from its
// distance in the ground plane (x, y) to the nearest of the scene's cameras: a main level from
// 0 (near, full detail) to 4 (far), a second level 0 to 2 and a third level 0, 2 or 3. The
// manager re-evaluates every half second, or at once when a zooming camera's field of view
// changes by more than a fifth. Distances are looked up per whole metre in three 100-entry
// tables built from distance bands when the manager is made. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/capacity_guard.h"
#include "object/base/weak_ref.h"
#include "object/scene/scene_root.h"

class CGameObject;

// A character's registration with the manager; the character classes derive their own and
// apply the levels to animation, rendering and behaviour.
class CLodClient {
 public:
  static constexpr int32_t kMaxCameras = SceneRoot::kTableSize;

  // Far levels from every camera until the first evaluation.
  CLodClient();
  CLodClient(const CLodClient&) = delete;
  CLodClient& operator=(const CLodClient&) = delete;
  // Unregisters from the manager, so that it never calls a dead client.
  virtual ~CLodClient();

  // The character's position; the owner's world position, or the origin without one.
  virtual RQ::Vector3& GetPosition(RQ::Vector3& out) const;
  // The manager does not call it. Nothing.
  virtual void SetRenderLevel(int32_t level);
  // The resolved levels. Nothing: the fields already hold them when these run.
  virtual void SetMainLevel(int32_t level);
  virtual void SetSecondLevel(int32_t level);
  virtual void SetThirdLevel(int32_t level);
  // A player hit the character while it ran at a reduced combat level. Nothing.
  virtual void NotifyPlayerHit();
  // A zooming camera's field of view changed and the client asked to be told. Nothing.
  virtual void OnZoomChanged();

  int32_t thirdLevel = 3;
  int32_t secondLevel = 2;
  int32_t mainLevel = 4;
  // The levels seen from each camera record.
  int32_t cameraMainLevel[kMaxCameras];
  int32_t cameraSecondLevel[kMaxCameras];
  int32_t cameraThirdLevel[kMaxCameras];
  bool allowLow = false;     // may the main level go above 2
  bool allowLowest = false;  // may it reach 4
  bool zoomAware = false;    // distances scale with a zooming camera's field of view
  CGameObject* owner = nullptr;
};

// The squad's movement mode sets its members' allow bytes: 0x4060CE4F low only, 0x6E5D84F9
// both, 0x8AD5FE0C neither; other hashes leave them. Nothing for null.
void SquadOrderFlags_Set(CLodClient* client, uint32_t modeHash);

class CLodManager {
 public:
  static constexpr int32_t kMaxClients = 200;
  static constexpr int32_t kMetres = 100;
  static constexpr float kDefaultFieldOfView = 1.2217305f;
  // A camera's field of view in radians; the camera module installs the query.
  using FieldOfViewQuery = float (*)(const CGameObject* camera);

  // Makes the manager once, with the bands of a networked session or of a local one; a second
  // call does nothing.
  static void Create(bool networked);
  static CLodManager* Instance();
  // Frees the client array and deletes the manager.
  static void Destroy();
  // Null puts back the default, which answers kDefaultFieldOfView for every camera.
  static void SetFieldOfViewQuery(FieldOfViewQuery query);
  // The installed query; null for the default.
  static FieldOfViewQuery InstalledFieldOfViewQuery();
  static float FieldOfView(const CGameObject* camera);

  explicit CLodManager(bool networked);
  ~CLodManager();
  CLodManager(const CLodManager&) = delete;
  CLodManager& operator=(const CLodManager&) = delete;

  // Appends the client when there is room (200) and it is not registered yet; once the
  // manager has evaluated, the cameras are refreshed and the client's levels applied at once.
  // False when refused.
  bool Register(CLodClient* client);
  // Removes it, keeping the order of the others.
  void Unregister(CLodClient* client);
  // dt in ticks: evaluates when half a second has passed, or at once when a zooming camera's
  // field of view changed by more than a fifth.
  void Update(float ticks);
  // Level restart: the next Update evaluates, with camera records made afresh.
  void Reset();
  // The player's scope: the camera's record scales distances by its field of view (for
  // zoom-aware clients) and remembers the current one. A camera without a record is ignored.
  void MarkZooming(const CGameObject* camera);
  void ClearZooming(const CGameObject* camera);

  // The table levels at a distance in metres (clamped to [0, 99] in float first).
  int32_t MainLevelAt(float metres) const { return mainTable_[MetreIndex(metres)]; }
  int32_t SecondLevelAt(float metres) const { return secondTable_[MetreIndex(metres)]; }
  int32_t ThirdLevelAt(float metres) const { return thirdTable_[MetreIndex(metres)]; }
  static int32_t MetreIndex(float metres);

  int32_t ClientCount() const { return clientCount_; }
  CLodClient* Client(int32_t index) const;
  int32_t CameraRecordCount() const { return cameraCount_; }
  bool Evaluated() const { return evaluated_; }
  float Timer() const { return timer_; }
  int32_t Evaluations() const { return evaluations_; }
  const CapacityGuard& ClientGuard() const { return clientGuard_; }

 private:
  struct CameraRecord {
    CWeakRef<CGameObject> camera;
    RQ::Vector3 position;
    int32_t index = -1;
    float fieldOfView = kDefaultFieldOfView;
    bool fovChanged = false;
    bool zooming = false;
  };
  struct BucketNode {
    CLodClient* client;
    BucketNode* next;
  };

  void EvaluateAll();
  void RefreshCameras();
  void DropCameras();
  // The distance of the client from the record's camera, scaled for a zooming camera.
  float DistanceFrom(CameraRecord& record, const CLodClient& client, bool remember);
  void Resolve(CLodClient& client) const;
  CameraRecord* RecordOf(const CGameObject* camera);

  float mainBands_[4];
  float thirdBands_[2];
  float secondBands_[2];
  float timer_ = 0.5f;
  int32_t cameraCount_ = 0;
  bool evaluated_ = false;
  int32_t evaluations_ = 0;
  CameraRecord cameras_[CLodClient::kMaxCameras];
  CLodClient** clients_ = nullptr;
  int32_t clientCount_ = 0;
  int32_t mainTable_[kMetres];
  int32_t secondTable_[kMetres];
  int32_t thirdTable_[kMetres];
  BucketNode* buckets_[kMetres];
  BucketNode nodes_[kMaxClients];
  CapacityGuard clientGuard_{"CLodManager client list", kMaxClients};
};
