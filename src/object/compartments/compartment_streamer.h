#pragma once

// The streamer of the level's compartments: one world object per level. It finds the level's
// component, RTC and collision files in the level's stream archive, reads them one at a time
// into blocks reserved at the level load, and builds the base compartment from them; the
// shared compartment comes from the common game data. Main thread only; the stream manager's
// device thread only sets the completion flags.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "engine/math/vector.h"
#include "object/compartments/detail_component_record.h"
#include "object/scene/game_object.h"
#include "rtc/rtc_block.h"

class CCompartment;
class StreamManager;

// What the level's side gives the streamer (installed by the server).
struct CompartmentLevelSource {
  std::string name;    // the level's name, for the log
  std::string folder;  // e.g. "data\\2\\2_182"
  int32_t kind = 0;    // the two numbers of the level record ("2_182")
  int32_t number = 0;
  const void* sharedComponents = nullptr;  // from the common game data; null: no shared one
  size_t sharedComponentsSize = 0;
  const void* sharedDatabase = nullptr;
  size_t sharedDatabaseSize = 0;
};
// Asked when the session's streamer is made, and again by its first QueueLoads for the shared
// compartment's data (the level data holding it is read after the streamer is made).
using CompartmentLevelSourceHook = bool (*)(CompartmentLevelSource* out);
void CompartmentStreamer_SetLevelSource(CompartmentLevelSourceHook hook);
CompartmentLevelSourceHook CompartmentStreamer_LevelSource();

// Whether an archive entry's name is the text (or a path ending in it), letter case aside:
// "12_182_C_C0.cdb" is not "2_182_C_C0.cdb".
bool CompartmentStreamer_NameMatches(const char* entryName, const char* text);

class CCompartmentStreamer : public CGameObject {
 public:
  // Mode 1 at the origin in multiplayer, mode 7 at the first player's position in single
  // player.
  static constexpr int32_t kModeMultiplayer = 1;
  static constexpr int32_t kModeSinglePlayer = 7;
  static constexpr int32_t kQueueNodes = 26;

  // A request at the head of the queue, by state.
  enum State : int32_t {
    kWaitRoom = 0, kReadComponent = 1, kWaitComponent = 2, kReadRtc = 3, kWaitRtc = 4,
    kCreate = 5, kReadCollision = 7, kWaitCollision = 8, kBuildCollision = 9, kFinished = 10,
  };

  struct StreamRequest {
    int32_t kind = 0;  // 0 base, 1 detail (never asked for)
    int32_t cellX = 0;
    int32_t cellY = 0;
    uint32_t componentHash = 0;
    uint32_t rtcHash = 0;
    uint32_t databaseHash = 0;
    int32_t state = kWaitRoom;
    int32_t cancelStage = 0;
    CCompartment* compartment = nullptr;
    uint8_t* componentDestination = nullptr;
    std::unique_ptr<uint8_t[]> rtcBuffer;
    uint8_t* databaseDestination = nullptr;
    std::shared_ptr<RtcBlock> rtc;
  };
  struct ReleaseRecord {
    int32_t kind = 0;
    CCompartment* compartment = nullptr;
    uint32_t frame = 0;
  };

  // A streamer with no level: no work, no failure (tests of the callers and sessions without
  // a level source).
  CCompartmentStreamer();
  // Mounts the level's archive and reads its stream data; a level that cannot be built gives
  // Failure().
  CCompartmentStreamer(const CompartmentLevelSource& source, StreamManager& manager);
  ~CCompartmentStreamer() override;
  CCompartmentStreamer(const CCompartmentStreamer&) = delete;
  CCompartmentStreamer& operator=(const CCompartmentStreamer&) = delete;

  CCompartmentStreamer* AsCompartmentStreamer() override { return this; }
  uint8_t GetCollisionLayer() const override { return 1; }

  // Queues the base compartment (the shared one is set up on the first call).
  virtual void QueueLoads(int32_t mode, const RQ::Vector3& position);
  void Update(float step) override;
  virtual void Unload(int32_t flags);
  void ProcessReleases();
  // The acquire queue's length: above 0 while work remains.
  virtual int32_t PendingWork() const;
  float Progress() const { return 100.0f / static_cast<float>(PendingWork() + 1); }
  // Why the streaming cannot finish; null while nothing is wrong.
  virtual const char* Failure() const;
  // The restart's pump: updates until the queue is empty or the load failed. A base released
  // before the level's third frame goes at once (no frame passes while it pumps).
  virtual void FinalStep();
  void PumpStreamingUntilIdle() { FinalStep(); }

  CCompartment* GetBaseCompartment() const { return m_pBaseCompartment; }
  CCompartment* GetSharedCompartment() const { return m_shared.get(); }
  const DetailComponentRecord& streamData() const { return m_streamData; }
  const StreamRequest* HeadRequest() const { return m_acquire.empty() ? nullptr : &m_acquire.front(); }
  int32_t ReleasesQueued() const { return static_cast<int32_t>(m_releases.size()); }
  uint32_t DatabaseHash() const { return m_databaseHash; }
  int32_t UpdatesOfLastBase() const { return m_lastBaseUpdates; }
  // No read in flight (none started, or the last one done or failed).
  bool ReadSettled() const { return !m_reading || m_readDone.load() || m_readFailed.load(); }

 private:
  void AddAcquireRequest(const StreamRequest& request);
  void AddReleaseRequest(const ReleaseRecord& record);
  void Step();
  void StartRead(uint32_t hash, uint8_t* destination, uint32_t capacity);
  void CancelHead();
  void PrintBaseLive() const;
  // Destroys the base compartments on the release queue whatever their frame.
  void ReleaseWaitingBase();
  void Fail(const std::string& reason, const std::string& detail = std::string());
  static void OnRead(void* destination, uint32_t bytes, uint32_t ok, void* owner);

  StreamManager* m_manager = nullptr;
  CompartmentLevelSource m_source;
  DetailComponentRecord m_streamData;
  uint32_t m_databaseHash = 0;
  CCompartment* m_pBaseCompartment = nullptr;
  std::unique_ptr<uint8_t[]> m_baseBlock;
  uint32_t m_baseBlockSize = 0;
  std::unique_ptr<uint8_t[]> m_databaseBlock;
  uint32_t m_databaseBlockSize = 0;
  std::deque<StreamRequest> m_acquire;
  std::deque<ReleaseRecord> m_releases;
  bool m_queued = false;
  bool m_suspended = false;
  bool m_sharedReady = false;
  std::unique_ptr<CCompartment> m_shared;
  std::string m_failure;
  std::atomic<bool> m_readDone{false};
  std::atomic<bool> m_readFailed{false};
  std::atomic<uint32_t> m_readBytes{0};
  bool m_reading = false;
  int32_t m_baseUpdates = 0;
  int32_t m_lastBaseUpdates = 0;
};

// The session's streamer; none between sessions.
CCompartmentStreamer* GetCompartmentStreamer();
// Deletes the session's streamer (world teardown).
void CompartmentStreamer_Delete();
