/*
 * Loads a level's base compartment in small steps spread over updates, and owns it together with
 * the shared compartment. The constructor opens the archive, parses the stream document and
 * allocates the two blocks that the base is read into. QueueLoads then builds the shared
 * compartment at once and queues a request for the base, which Update moves through the states in
 * Step while OnRead reports finished reads through atomic flags. Unload cancels a started request
 * and queues the base for release two frames later. The first failure is kept and stops further
 * loading.
 */
#include "object/compartments/compartment_streamer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/name_hash.h"
#include "loading/stream_manager.h"
#include "loading/xmlparser.h"
#include "object/compartments/compartment.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "object/compartments/world_session.h"
#include "platform/print.h"
#include "platform/thread.h"

namespace {

CCompartmentStreamer* gStreamer = nullptr;
CompartmentLevelSourceHook gLevelSource = nullptr;

constexpr char kStreamDataName[] = "comp_stream_data.xml";
constexpr uint32_t kNameBufferBytes = 128;
constexpr int32_t kPumpServiceRounds = 30;

// The alignment must be a power of two. 0x1005 aligned to 16 gives 0x1010, so a block needs
// alignment - 1 spare bytes for the result to keep its full size.
uint8_t* StreamerAlignUp(uint8_t* block, uintptr_t alignment) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<uint8_t*>((address + alignment - 1) & ~(alignment - 1));
}

// The first entry whose name matches the text; -1 for none.
int32_t StreamerFindEntry(const StreamManager& manager, const char* text) {
  char name[kNameBufferBytes];
  for (int32_t index : manager.GetIndices()) {
    // An entry whose name cannot be fetched is passed over and does not end the search.
    if (manager.GetNameByIndex(index, name, sizeof name) != 0) continue;
    if (CompartmentStreamer_NameMatches(name, text)) return index;
  }
  return -1;
}

// Given to the RtcBlock as its free function: the request's rtcBuffer owns that memory, and a real
// free would release it twice.
void StreamerNoFree(void*) {}

}  // namespace

// Compares the end of the entry name, ignoring case, and accepts it only at the start of a path
// part. "a\comp_stream_data.xml" matches "comp_stream_data.xml", while "my_comp_stream_data.xml"
// does not. Null or empty text matches nothing.
bool CompartmentStreamer_NameMatches(const char* entryName, const char* text) {
  if (entryName == nullptr || text == nullptr) return false;
  const size_t nameLength = std::strlen(entryName);
  const size_t textLength = std::strlen(text);
  if (textLength == 0 || textLength > nameLength) return false;
  const size_t start = nameLength - textLength;
  if (start > 0 && entryName[start - 1] != '\\' && entryName[start - 1] != '/') return false;
  for (size_t i = 0; i < textLength; ++i) {
    // The casts matter because tolower is undefined for negative values, which a plain char can
    // hold.
    if (std::tolower(static_cast<unsigned char>(entryName[start + i])) !=
        std::tolower(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

void CompartmentStreamer_SetLevelSource(CompartmentLevelSourceHook hook) { gLevelSource = hook; }
CompartmentLevelSourceHook CompartmentStreamer_LevelSource() { return gLevelSource; }

// The streamer of a program without a level: it has no manager, so QueueLoads returns at once and
// no request is made.
CCompartmentStreamer::CCompartmentStreamer() = default;

// Does not throw on a bad level; each problem is recorded by Fail and ends construction early. The
// caller has to ask Failure() before relying on the blocks and hashes.
CCompartmentStreamer::CCompartmentStreamer(const CompartmentLevelSource& source, StreamManager& manager)
    : m_manager(&manager), m_source(source) {
  const std::string archive = source.folder + "\\asyncstr.rez";
  if (!manager.Init(archive.c_str())) {
    Fail("Can't find level, is it actually built?", "no archive \"" + archive + "\"");
    return;
  }
  const int32_t dataIndex = StreamerFindEntry(manager, kStreamDataName);
  if (dataIndex < 0) {
    Fail("Can't find level, is it actually built?");
    return;
  }
  const RezBufferRecord* data = manager.LoadEntry(dataIndex);
  if (data == nullptr) {
    Fail("its stream document cannot be read");
    return;
  }
  // The parser's handlers write to a program-wide target. It is reset before the result is looked
  // at, so a failed parse does not leave it pointing at this streamer either.
  XmlVocabulary_SetDetailTarget(&m_streamData);
  const bool parsed = XmlParser::ParseBuffer(reinterpret_cast<const char*>(data->data), data->size, true);
  XmlVocabulary_SetDetailTarget(nullptr);
  // The parse reads the entry's own buffer, so the entry is released only afterwards, whatever the
  // result.
  manager.ReleaseIndex(dataIndex);
  if (!parsed) {
    Fail("its stream document is not valid");
    return;
  }

  const uint32_t componentHash = m_streamData.nameKeys[0];
  if (componentHash == 0 || !manager.Exists(componentHash)) {
    Fail("its archive has no base component file");
    return;
  }
  m_baseBlockSize = manager.GetSizeByHash(componentHash);
  // The 127 spare bytes let Step move the start up to a 128-byte boundary and still fit the whole
  // file.
  m_baseBlock.reset(new uint8_t[size_t{m_baseBlockSize} + 127]);

  char databaseName[64];
  // Kind 2 and number 5 give "2_5_C_C0.cdb".
  std::snprintf(databaseName, sizeof databaseName, "%d_%d_C_C0.cdb", source.kind, source.number);
  const int32_t databaseIndex = StreamerFindEntry(manager, databaseName);
  if (databaseIndex < 0) {
    Fail(std::string("its archive has no ") + databaseName);
    return;
  }
  char name[kNameBufferBytes];
  manager.GetNameByIndex(databaseIndex, name, sizeof name);
  // Reads go by hash, and the hash is taken from the entry's full stored name, since the short
  // name above may be only its last path part.
  m_databaseHash = Crc32StringUpper(name);
  m_databaseBlockSize = manager.GetSizeByIndex(databaseIndex);
  m_databaseBlock.reset(new uint8_t[size_t{m_databaseBlockSize} + 15]);
}

CCompartmentStreamer::~CCompartmentStreamer() {
  // Cancels a running read and queues the base for release. The compartments are deleted in this
  // body, before the member blocks that hold their data are freed.
  Unload(3);
  // Compartments still waiting for their frame go now: the level ends before they could.
  for (ReleaseRecord& record : m_releases) {
    // Cleared because the base is in this list too, and the delete after the loop would otherwise
    // free it again.
    if (record.compartment == m_pBaseCompartment) m_pBaseCompartment = nullptr;
    delete record.compartment;
  }
  m_releases.clear();
  delete m_pBaseCompartment;
  m_pBaseCompartment = nullptr;
  if (m_sharedReady) {
    m_shared->Unload();
    m_sharedReady = false;
  }
  m_shared.reset();
  m_streamData.cptFileNames.Free();
  m_streamData.rtcFileNames.Free();
}

void CCompartmentStreamer::Fail(const std::string& reason, const std::string& detail) {
  // The first failure is the one reported; later ones are usually its consequences and are
  // dropped.
  if (!m_failure.empty()) return;
  // The reason ends the load in one short line of the server's log; what exactly was wrong
  // goes to the general channel.
  m_failure = reason;
  if (!detail.empty()) {
    PRINT_print(kPrintChannelGeneral, "CCompartmentStreamer - level '%s': %s: %s\n", m_source.name.c_str(),
                reason.c_str(), detail.c_str());
  }
}

const char* CCompartmentStreamer::Failure() const { return m_failure.empty() ? nullptr : m_failure.c_str(); }

// Counts the request being worked on as well as the waiting ones, but not pending releases.
int32_t CCompartmentStreamer::PendingWork() const { return static_cast<int32_t>(m_acquire.size()); }

void CCompartmentStreamer::QueueLoads(int32_t mode, const RQ::Vector3&) {
  if (m_manager == nullptr) return;
  CompartmentLevelSource now;
  // Asks the level source again when the shared files were not there at construction. Only those
  // four fields are taken; the level's name and folder stay.
  if (!m_sharedReady && m_source.sharedComponents == nullptr && gLevelSource != nullptr && gLevelSource(&now)) {
    m_source.sharedComponents = now.sharedComponents;
    m_source.sharedComponentsSize = now.sharedComponentsSize;
    m_source.sharedDatabase = now.sharedDatabase;
    m_source.sharedDatabaseSize = now.sharedDatabaseSize;
  }
  if (m_sharedReady && m_shared) {
    // The level's render pools were reset since: the shared compartment takes a new node.
    Compartment_AttachWorldNode(*m_shared);
    // Not a no-op: the flag is unchanged but the node is new, and SetLive brings the node's active
    // state in line with it.
    m_shared->SetLive(m_shared->m_live);
  } else if (!m_sharedReady && m_source.sharedComponents != nullptr) {
    m_shared = std::make_unique<CCompartment>();
    m_shared->SetShared(true);
    if (!m_shared->AttachAndInitialise(m_source.sharedComponents, m_source.sharedComponentsSize, nullptr)) {
      Fail("the shared component file is damaged", m_shared->error());
    } else if (m_source.sharedDatabase != nullptr &&
               !m_shared->BuildSharedCollision(m_source.sharedDatabase, m_source.sharedDatabaseSize)) {
      Fail("the shared collision database is damaged", m_shared->error());
    }
    // Set after a failed build too, so a later call does not build the shared compartment again.
    // The recorded failure also keeps the base from being requested below.
    m_sharedReady = true;
  }
  if ((mode & 1) != 0 && m_failure.empty()) {
    StreamRequest request;
    request.componentHash = m_streamData.nameKeys[0];
    request.rtcHash = m_streamData.nameKeys[1];
    request.databaseHash = m_databaseHash;
    AddAcquireRequest(request);
  }
  // Bits 1 to 3 would ask for detail compartments around the position; detail streaming is off.
  m_suspended = false;
  m_queued = true;
}

void CCompartmentStreamer::AddAcquireRequest(const StreamRequest& request) {
  for (const StreamRequest& queued : m_acquire) {
    // A request already being cancelled does not count as a duplicate, so the same files can be
    // asked for again.
    if (queued.kind == request.kind && queued.componentHash == request.componentHash && queued.cancelStage == 0) {
      return;
    }
  }
  // A full queue drops the request without recording a failure.
  if (static_cast<int32_t>(m_acquire.size()) >= kQueueNodes) return;
  // Copies only what identifies the files; state, buffers and compartment start fresh.
  StreamRequest copy;
  copy.kind = request.kind;
  copy.cellX = request.cellX;
  copy.cellY = request.cellY;
  copy.componentHash = request.componentHash;
  copy.rtcHash = request.rtcHash;
  copy.databaseHash = request.databaseHash;
  m_acquire.push_back(std::move(copy));
}

void CCompartmentStreamer::AddReleaseRequest(const ReleaseRecord& record) {
  // Unload can offer a base that is already waiting. An equal record is dropped, because two of
  // them would delete the compartment twice.
  for (const ReleaseRecord& queued : m_releases) {
    if (queued.kind == record.kind && queued.compartment == record.compartment && queued.frame == record.frame) return;
  }
  m_releases.push_back(record);
}

void CCompartmentStreamer::ProcessReleases() {
  const uint32_t frame = Compartment_FrameCount();
  for (auto it = m_releases.begin(); it != m_releases.end();) {
    // A record of frame 10 is freed at frame 12 or later. Without an installed counter the frame
    // stays 0, so a record of frame 0 waits here until ReleaseWaitingBase or the destructor takes
    // it.
    if (frame < it->frame + 2) {
      ++it;
      continue;
    }
    if (it->kind == 0) {
      // Clearing the pointer is also what lets a request in kWaitRoom go on.
      if (it->compartment == m_pBaseCompartment) m_pBaseCompartment = nullptr;
      delete it->compartment;
    }
    it = m_releases.erase(it);
  }
}

void CCompartmentStreamer::Update(float step) {
  if (m_suspended) return;
  if (m_queued && m_acquire.empty()) m_queued = false;
  // Releases come before Step, so room freed now is used in the same update. After a failure only
  // Step is skipped; existing compartments still run.
  ProcessReleases();
  if (m_failure.empty()) Step();
  if (m_shared) m_shared->Update(step);
  if (m_pBaseCompartment != nullptr) m_pBaseCompartment->Update(step);
}

void CCompartmentStreamer::OnRead(void*, uint32_t bytes, uint32_t ok, void* owner) {
  auto* self = static_cast<CCompartmentStreamer*>(owner);
  self->m_readBytes.store(bytes, std::memory_order_relaxed);
  // A read of zero bytes counts as failed. The release stores pair with the acquire loads in Step
  // and CancelHead, so whoever sees a flag also sees what this thread wrote before it.
  if (ok != 0 && bytes != 0) {
    self->m_readDone.store(true, std::memory_order_release);
  } else {
    self->m_readFailed.store(true, std::memory_order_release);
  }
}

void CCompartmentStreamer::StartRead(uint32_t hash, uint8_t* destination, uint32_t capacity) {
  // Cleared before the read is issued, since the callback could arrive before the call returns.
  // There is one set of flags, so only one read may be under way at a time.
  m_readDone.store(false);
  m_readFailed.store(false);
  m_readBytes.store(0);
  m_reading = true;
  StreamManager_ReadByHash(hash, destination, capacity, &CCompartmentStreamer::OnRead, this);
}

// Works on the front request alone. In the switch, continue enters the next state within this
// update, while return leaves it for a later one. After a Fail the request stays at the front with
// all it owns until Unload cancels it.
void CCompartmentStreamer::Step() {
  if (m_acquire.empty()) return;
  StreamRequest& request = m_acquire.front();
  if (request.state != kWaitRoom) ++m_baseUpdates;
  for (;;) {
    switch (request.state) {
      case kWaitRoom:
        // The new file is read into m_baseBlock, which the old base still points into, so nothing
        // starts until that one is deleted.
        if (request.kind == 0 && m_pBaseCompartment != nullptr) return;
        m_baseUpdates = 1;
        request.state = kReadComponent;
        continue;
      case kReadComponent:
        request.componentDestination = StreamerAlignUp(m_baseBlock.get(), 128);
        StartRead(request.componentHash, request.componentDestination, m_baseBlockSize);
        request.state = kWaitComponent;
        return;
      case kWaitComponent:
        if (m_readFailed.load(std::memory_order_acquire)) return Fail("the base component file cannot be read");
        if (!m_readDone.load(std::memory_order_acquire)) return;
        request.state = kReadRtc;
        continue;
      case kReadRtc: {
        // The RTC file is optional: hash 0 goes straight to kCreate on the next update.
        if (request.rtcHash == 0) {
          request.state = kCreate;
          return;
        }
        const uint32_t size = m_manager->GetSizeByHash(request.rtcHash);
        if (size == 0) return Fail("the base RTC file is missing");
        request.rtcBuffer.reset(new uint8_t[size]);
        request.rtc = std::make_shared<RtcBlock>();
        request.rtc->Attach(request.rtcBuffer.get(), size, &StreamerNoFree);
        StartRead(request.rtcHash, request.rtcBuffer.get(), size);
        request.state = kWaitRtc;
        return;
      }
      case kWaitRtc:
        if (m_readFailed.load(std::memory_order_acquire)) return Fail("the base RTC file cannot be read");
        if (!m_readDone.load(std::memory_order_acquire)) return;
        // The block must be fixed up before kCreate hands its data to the compartment.
        if (!request.rtc->FixupAfterLoad()) return Fail("the base RTC file is damaged");
        request.state = kCreate;
        return;
      case kCreate: {
        auto* compartment = new CCompartment;
        compartment->m_cellX = -1;
        compartment->m_cellY = -1;
        // The request owns the compartment until kFinished, so that CancelHead can delete it if
        // the load is abandoned.
        request.compartment = compartment;
        const bool ok = compartment->AttachAndInitialise(request.componentDestination, m_baseBlockSize,
                                                         request.rtc ? request.rtc->data() : nullptr);
        // Initialise leaves it live; it is switched off again until its collision exists, and
        // kFinished switches it on.
        compartment->SetLive(false);
        // The block refers to rtcBuffer, so it is released before the buffer. Both can go now
        // because Initialise takes nothing from the RTC file.
        if (request.rtc) request.rtc->Release();
        request.rtc.reset();
        request.rtcBuffer.reset();
        if (!ok) return Fail("the base component file is damaged", compartment->error());
        request.state = kReadCollision;
        return;
      }
      case kReadCollision:
        request.databaseDestination = StreamerAlignUp(m_databaseBlock.get(), 16);
        StartRead(request.databaseHash, request.databaseDestination, m_databaseBlockSize);
        request.state = kWaitCollision;
        return;
      case kWaitCollision:
        if (m_readFailed.load(std::memory_order_acquire)) return Fail("the collision database cannot be read");
        if (!m_readDone.load(std::memory_order_acquire)) return;
        request.state = kBuildCollision;
        continue;
      case kBuildCollision:
        if (!request.compartment->BuildCollision(request.databaseDestination, m_databaseBlockSize)) {
          return Fail("the collision database is damaged", request.compartment->error());
        }
        request.state = kFinished;
        continue;
      case kFinished:
      default:
        // Ownership passes from the request to the streamer. No older base is overwritten, since
        // kWaitRoom let the request through only when there was none.
        m_pBaseCompartment = request.compartment;
        m_pBaseCompartment->SetLive(true);
        request.compartment = nullptr;
        m_lastBaseUpdates = m_baseUpdates;
        // The request reference dangles from here on, so what is printed comes from members.
        m_acquire.pop_front();
        PrintBaseLive();
        return;
    }
  }
}

void CCompartmentStreamer::PrintBaseLive() const {
  const CCompartment& base = *m_pBaseCompartment;
  const float* b = base.m_bounds;
  // Surfaces are counted from the shared compartment, whose database fills the program-wide
  // surface table; the triangles are the base's own.
  const int32_t surfaces = m_shared ? m_shared->database().surfaceCount : 0;
  PRINT_print(kPrintChannelGeneral,
              "CCompartmentStreamer - level '%s': base live after %d updates, %d triangles, bounds "
              "x %.2f..%.2f y %.2f..%.2f z %.2f..%.2f; shared %d surfaces\n",
              m_source.name.c_str(), m_lastBaseUpdates, base.database().triangleCount, b[0], b[1], b[2],
              b[3], b[4], b[5], surfaces);
}

// The queue must not be empty. It also serves a request that stopped on a failure, where no read
// is left to cancel.
void CCompartmentStreamer::CancelHead() {
  StreamRequest& request = m_acquire.front();
  request.cancelStage = 1;
  const bool inFlight = request.state == kWaitComponent || request.state == kWaitRtc || request.state == kWaitCollision;
  // The read must be stopped before the buffers are freed, because it writes into them. Once
  // either flag is set it has ended and there is nothing to cancel.
  if (inFlight && !m_readDone.load(std::memory_order_acquire) && !m_readFailed.load(std::memory_order_acquire) &&
      m_manager->IsLoaded()) {
    const uint32_t hash = request.state == kWaitComponent ? request.componentHash
                          : request.state == kWaitRtc     ? request.rtcHash
                                                          : request.databaseHash;
    // No callback comes once this returns, so nothing is left to wait for.
    m_manager->CancelRequest(m_manager->GetIndexByHash(hash));
  }
  m_reading = false;
  request.cancelStage = 3;
  if (request.rtc) request.rtc->Release();
  request.rtc.reset();
  request.rtcBuffer.reset();
  // Null before kCreate, where the delete does nothing.
  delete request.compartment;
  request.compartment = nullptr;
  request.componentDestination = nullptr;
  request.databaseDestination = nullptr;
  request.cancelStage = 4;
}

void CCompartmentStreamer::Unload(int32_t flags) {
  // Only the front request can have started, so the others hold nothing and are simply cleared.
  if (!m_acquire.empty() && m_acquire.front().state != kWaitRoom) CancelHead();
  m_acquire.clear();
  if ((flags & 1) != 0 && m_pBaseCompartment != nullptr) {
    m_pBaseCompartment->SetLive(false);
    // The pointer stays set while the base waits, which holds back a new request in kWaitRoom.
    // Only bit 0 of the flags is looked at.
    AddReleaseRequest({0, m_pBaseCompartment, m_pBaseCompartment->m_frameNumber});
  }
  // This may delete the base at once: with frame number 0, any counter value from 2 on is late
  // enough.
  ProcessReleases();
  m_suspended = true;
}

// Deletes the waiting bases without regard to their frame. It is meant for FinalStep, where the
// frame counter stands still; records of other kinds stay queued.
void CCompartmentStreamer::ReleaseWaitingBase() {
  for (auto it = m_releases.begin(); it != m_releases.end();) {
    if (it->kind != 0) {
      ++it;
      continue;
    }
    if (it->compartment == m_pBaseCompartment) m_pBaseCompartment = nullptr;
    delete it->compartment;
    it = m_releases.erase(it);
  }
}

// Loads to the end without returning to the game loop, and stops early on a failure, so the caller
// should check Failure() afterwards.
void CCompartmentStreamer::FinalStep() {
  Update(1.0f);
  while (!m_acquire.empty() && m_failure.empty()) {
    // No frame passes while the pump runs: a base released in the level's first two frames
    // goes now, or the new request would wait for it for ever.
    if (m_acquire.front().state == kWaitRoom && m_pBaseCompartment != nullptr) {
      ReleaseWaitingBase();
      // Still set means the base was never queued for release, as when loads are queued twice
      // without an Unload between them. The loop would never end.
      if (m_pBaseCompartment != nullptr) {
        Fail("the old base compartment is never released");
        break;
      }
    }
    // Gives up the processor between updates so that a pending read can make progress.
    for (int32_t i = 0; i < kPumpServiceRounds; ++i) THREAD_sleepms(0);
    Update(1.0f);
  }
}

CCompartmentStreamer* GetCompartmentStreamer() { return gStreamer; }

void CompartmentStreamer_Create() {
  // The old streamer goes first, since its destructor cancels reads on the same stream manager the
  // new one is about to initialise.
  delete gStreamer;
  gStreamer = nullptr;
  CompartmentLevelSource source;
  if (gLevelSource != nullptr && gLevelSource(&source)) {
    gStreamer = new CCompartmentStreamer(source, GetStreamManager());
  } else {
    // Without a level source an idle streamer is still made, so GetCompartmentStreamer does not
    // return null after this call.
    gStreamer = new CCompartmentStreamer;
  }
}

void CompartmentStreamer_Delete() {
  delete gStreamer;
  gStreamer = nullptr;
}
