/*
 * Shares one decoded side record per shape record address among the instances bound to it. Bind
 * finds or makes that side record in a global map, and its first bind runs Prepare, which checks
 * the raw bytes and copies out the pivot, bounds, attach points and texture tracks. Each instance
 * has its own play states, one per track: Update advances them, and EvaluateTextureMatrices then
 * writes the resulting matrices to the tracks' targets. Release counts the holders down, and a
 * side record that has left the map is deleted with its last holder.
 */
#include "object/props/shape_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "engine/image/image_view.h"
#include "engine/math/scalar.h"
#include "object/compartments/compartment.h"
#include "platform/print.h"
#include "system/pool_table.h"

namespace {

namespace L = ShapeRecordLayout;

constexpr const char* kPlayStatesTag = "StaticMesh: Material anim states";
constexpr const char* kTargetListTag = "StaticMesh: texture targets";

template <typename T>
T ShapeRead(const uint8_t* bytes, uint32_t offset) {
  // Copied byte by byte because an offset in the record need not be aligned for T.
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

RQ::Vector3 ShapeReadVector(const uint8_t* bytes, uint32_t offset) {
  float v[3];
  std::memcpy(v, bytes + offset, sizeof v);
  return RQ::Vector3(v[0], v[1], v[2]);
}

bool ShapeFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Whether [offset, offset + bytes) lies inside a record of size bytes.
bool ShapeInside(uint64_t offset, uint64_t bytes, uint32_t size) { return offset + bytes <= size; }

// FNV-1a over the record's bytes.
uint64_t ShapeFingerprint(const void* record, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint32_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}

// The shape map: one side record per record address, while the level's records live.
class ShapeMapTable {
 public:
  ~ShapeMapTable() { Clear(); }
  ShapeRecordState* Find(const void* record) const {
    const auto it = states_.find(record);
    return it != states_.end() ? it->second : nullptr;
  }
  // Overwrites an entry at the same address without freeing it, so Bind takes a stale one out
  // first.
  void Insert(ShapeRecordState* state) { states_[state->Record()] = state; }
  // Every entry leaves; the states nobody holds go at once, the others when their last
  // instance lets go.
  void Clear() {
    std::map<const void*, ShapeRecordState*> leaving;
    // The map is emptied before the states are told, because LeaveShapeMap may delete them.
    leaving.swap(states_);
    for (auto& entry : leaving) entry.second->LeaveShapeMap();
  }
  // Drops the map's pointer only; the caller still has to call LeaveShapeMap on the state, or
  // nobody would free it.
  void Remove(const void* record) { states_.erase(record); }
  std::size_t Size() const { return states_.size(); }

 private:
  std::map<const void*, ShapeRecordState*> states_;
};

ShapeMapTable& ShapeMap() {
  static ShapeMapTable table;
  return table;
}

}  // namespace

// ---- texture matrices ----

void ComputeTextureMatrix(const TextureKey& a, const TextureKey& b, float t, bool blend,
                          RQ::Matrix4& out) {
  // Without blend, key a is used alone and b and t have no effect.
  TextureKey k = a;
  if (blend) {
    // From 2 to 6 at t = 0.25 this gives 2 + 4 * 0.25 = 3.
    const auto mix = [t](float from, float to) { return from + (to - from) * t; };
    k.uOffset = mix(a.uOffset, b.uOffset);
    k.vOffset = mix(a.vOffset, b.vOffset);
    k.uScale = mix(a.uScale, b.uScale);
    k.vScale = mix(a.vScale, b.vScale);
    k.angleX = mix(a.angleX, b.angleX);
    k.angleY = mix(a.angleY, b.angleY);
    k.angleZ = mix(a.angleZ, b.angleZ);
  }
  RQ::Matrix4 rotation;
  rotation.SetRotationZ(k.angleZ);
  RQ::Matrix4::RotateLocalY(rotation, k.angleY);
  RQ::Matrix4::RotateLocalX(rotation, k.angleX);

  // The two half-unit shifts frame the scale and rotation so that these act about the centre of
  // the texture instead of its corner. With unit scales and zero angles the shifts cancel and only
  // the offset is left.
  RQ::Matrix4 toCentre, scale, fromCentre, offset;
  toCentre.Identity();
  toCentre.Translate(RQ::Vector3(-0.5f, -0.5f, -0.5f));
  scale.Identity();
  scale.m[0] = k.uScale;
  scale.m[5] = k.vScale;
  fromCentre.Identity();
  fromCentre.Translate(RQ::Vector3(0.5f, 0.5f, 0.5f));
  offset.Identity();
  offset.Translate(RQ::Vector3(k.uOffset, k.vOffset, 0.0f));

  RQ::Matrix4 c;
  RQ::Matrix4::Product(toCentre, scale, c);
  RQ::Matrix4::Product(c, rotation, c);
  RQ::Matrix4::Product(c, fromCentre, c);
  RQ::Matrix4::Product(offset, c, out);
}

bool ShapeTextureTrack::AddTarget(float* matrix16) {
  // Only the address is kept, and EvaluateTextureMatrix writes 16 floats through it, so the matrix
  // must live as long as it is in the list.
  if (!hasTargets || matrix16 == nullptr) return false;
  // A full list doubles its room, 8 to 16 for instance; a capacity of 0 needs a starting value,
  // since doubling it would give 0 again.
  if (targets.count() == targets.capacity() &&
      !targets.Grow(targets.capacity() == 0 ? kFirstTargetRoom : targets.capacity() * 2, kTargetListTag)) {
    return false;
  }
  return targets.Append(matrix16);
}

void EvaluateTextureMatrix(ShapeTextureTrack& track, const FrameAnimState& state) {
  if (!track.hasTargets || track.targets.count() == 0) return;
  const int64_t keys = static_cast<int64_t>(track.keys.size());
  // A track without keys ends here too: its inert state has frameB 0, which is not below a key
  // count of 0.
  if (state.frameA < 0 || state.frameA >= keys || state.frameB < 0 || state.frameB >= keys) return;
  const TextureKey& a = track.keys[static_cast<size_t>(state.frameA)];
  const TextureKey& b = track.keys[static_cast<size_t>(state.frameB)];
  // A stepped track jumps from key to key, and equal frames leave nothing to mix.
  const bool blend = track.def.stepped == 0 && state.frameA != state.frameB;
  RQ::Matrix4 m;
  ComputeTextureMatrix(a, b, state.fraction, blend, m);
  for (float* const* target = track.targets.Begin(); target != track.targets.End(); ++target) {
    std::memcpy(*target, m.m, sizeof m.m);
  }
}

// ---- the side record ----

ShapeRecordState::ShapeRecordState(const void* record, uint32_t size)
    : m_record(record), m_size(size), m_fingerprint(ShapeFingerprint(record, size)) {}

bool ShapeRecordState::SameBytes(const void* record, uint32_t size) const {
  // The cheap comparisons come first, since the fingerprint walks through the whole record.
  return record == m_record && size == m_size && ShapeFingerprint(record, size) == m_fingerprint;
}

bool ShapeRecordState::ReadParts(std::vector<MeshAttachPoint>* parts) const {
  const auto* bytes = static_cast<const uint8_t*>(m_record);
  const int32_t count = ShapeRead<int32_t>(bytes, L::kPartCount);
  // The negative test precedes the cast to unsigned and the product is taken in 64 bits, so no
  // count can wrap round and pass as lying inside.
  if (count < 0 || !ShapeInside(L::kParts, uint64_t{L::kPartSize} * static_cast<uint32_t>(count), m_size)) {
    return false;
  }
  parts->resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    MeshAttachPoint& part = (*parts)[static_cast<size_t>(i)];
    std::memcpy(&part, bytes + L::kParts + static_cast<uint32_t>(i) * L::kPartSize, sizeof part);
    // The axes are squared up once, in the copy. The record's own bytes stay as they are, which
    // SameBytes relies on when it compares fingerprints.
    RQ::Matrix4 m;
    m.Set(part.matrix);
    m.Reorthogonalize();
    std::memcpy(part.matrix, m.m, sizeof part.matrix);
  }
  return true;
}

bool ShapeRecordState::ReadTracks(std::vector<ShapeTextureTrack>* tracks, bool* hasTrackList) const {
  const auto* bytes = static_cast<const uint8_t*>(m_record);
  const uint32_t list = ShapeRead<uint32_t>(bytes, L::kTrackList);
  *hasTrackList = list != 0;
  // Offset 0 means a record without tracks, which is valid.
  if (list == 0) return true;
  if (!ShapeInside(list, 4, m_size)) return false;
  const uint32_t count = ShapeRead<uint32_t>(bytes, list);
  // Checked before the resize, so a damaged count cannot size the vector: at 4 bytes per track
  // offset, a record of 1000 bytes yields fewer than 250 tracks.
  if (!ShapeInside(uint64_t{list} + 4, uint64_t{count} * 4, m_size)) return false;
  const ImageView image(bytes, m_size);
  tracks->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    ShapeTextureTrack& track = (*tracks)[i];
    track.offset = ShapeRead<uint32_t>(bytes, list + 4 + 4 * i);
    // Track offsets count from the start of the record, not from the list.
    if (track.offset == 0 || !FrameAnimDef_Read(image, track.offset, &track.def)) return false;
    const int32_t keys = track.def.frameCount;
    if (keys < 0 || !ShapeInside(uint64_t{track.offset} + L::kTrackHeaderSize,
                                 uint64_t{L::kTrackKeySize} * static_cast<uint32_t>(keys), m_size)) {
      return false;
    }
    track.keys.resize(static_cast<size_t>(keys));
    if (keys > 0) {
      // A raw copy, so TextureKey must match the record's key layout and take exactly
      // kTrackKeySize bytes.
      std::memcpy(track.keys.data(), bytes + track.offset + L::kTrackHeaderSize,
                  static_cast<size_t>(keys) * L::kTrackKeySize);
    }
  }
  return true;
}

bool ShapeRecordState::Prepare() {
  // Set before any check, so that a damaged record is not read again at a later bind.
  m_setUp = true;
  const auto* bytes = static_cast<const uint8_t*>(m_record);
  const char* damage = nullptr;
  if (m_size < L::kHeaderSize) {
    damage = "shorter than its header";
  } else {
    m_pivot = ShapeReadVector(bytes, L::kPivot);
    for (int i = 0; i < 3; ++i) m_bounds[i] = ShapeReadVector(bytes, L::kBounds + 12 * static_cast<uint32_t>(i));
    m_releasedWords[0] = ShapeRead<uint32_t>(bytes, L::kReleasedWordA);
    m_releasedWords[1] = ShapeRead<uint32_t>(bytes, L::kReleasedWordB);
    for (int i = 0; i < L::kBlockCount; ++i) {
      // Each entry takes 8 bytes, offset then size: entry 2 has its offset at kBlocks + 16 and its
      // size at kBlocks + 20.
      m_blockOffsets[i] = ShapeRead<uint32_t>(bytes, L::kBlocks + 8 * static_cast<uint32_t>(i));
      m_blockSizes[i] = ShapeRead<uint32_t>(bytes, L::kBlocks + 8 * static_cast<uint32_t>(i) + 4);
      // Offset 0 marks an absent block, whose size is not checked.
      if (m_blockOffsets[i] != 0 && !ShapeInside(m_blockOffsets[i], m_blockSizes[i], m_size)) {
        damage = "a block lies outside it";
      }
    }
    // The lists of variable length are read only while no damage has been found; each reader
    // checks its own ranges and may leave its vector partly filled when it fails.
    if (!ShapeFinite(m_pivot) || !ShapeFinite(m_bounds[0]) || !ShapeFinite(m_bounds[1]) ||
        !ShapeFinite(m_bounds[2])) {
      damage = "its pivot or bounds are not numbers";
    } else if (damage == nullptr && !ReadParts(&m_parts)) {
      damage = "its part records run past it";
    } else if (damage == nullptr && !ReadTracks(&m_tracks, &m_hasTrackList)) {
      damage = "its texture tracks run past it";
    }
  }
  if (damage != nullptr) {
    // Everything read so far is reset, so instances of a damaged record see no parts and no tracks
    // rather than half of them.
    m_valid = false;
    m_parts.clear();
    m_tracks.clear();
    m_hasTrackList = false;
    m_pivot = RQ::Vector3();
    for (RQ::Vector3& b : m_bounds) b = RQ::Vector3();
    if (!m_warned) {
      m_warned = true;
      PRINT_alert("WARNING: a shape record of %u bytes is damaged (%s): it is bound without tracks and parts\n",
                  m_size, damage);
    }
    return false;
  }
  if (m_blockSizes[0] > 0) m_frameAnimations = std::make_unique<ShapeFrameAnimList>();
  for (ShapeTextureTrack& track : m_tracks) {
    // Comes after all checks, so a damaged record allocates nothing. If the allocation fails,
    // hasTargets stays false and AddTarget refuses every matrix of that track.
    track.hasTargets = track.targets.Allocate(static_cast<int32_t>(kPoolGame), ShapeTextureTrack::kFirstTargetRoom,
                                              0, 0, kTargetListTag);
  }
  return true;
}

// Tracks and keys stay; with hasTargets false, AddTarget and EvaluateTextureMatrix do nothing for
// them.
void ShapeRecordState::ReleaseTargets() {
  for (ShapeTextureTrack& track : m_tracks) {
    track.targets.Free();
    track.hasTargets = false;
  }
}

// ---- instances ----

CShapeInstance::CShapeInstance(const void* record, uint32_t size) { Bind(record, size); }

CShapeInstance::~CShapeInstance() { Release(); }

CShapeInstance::CShapeInstance(CShapeInstance&& other) noexcept { *this = std::move(other); }

CShapeInstance& CShapeInstance::operator=(CShapeInstance&& other) noexcept {
  // Without this test a self-move would release the very state it is about to take over.
  if (this == &other) return *this;
  Release();
  m_record = other.m_record;
  std::memcpy(m_flags, other.m_flags, sizeof m_flags);
  m_frameAnimations = other.m_frameAnimations;
  m_values[0] = other.m_values[0];
  m_values[1] = other.m_values[1];
  m_playStates.Swap(other.m_playStates);
  // The hold passes over with the pointer, so the counts in the side record do not change; the
  // source is nulled below so that its destructor releases nothing.
  m_state = other.m_state;
  other.m_record = nullptr;
  other.m_frameAnimations = nullptr;
  other.m_state = nullptr;
  return *this;
}


void CShapeInstance::Bind(const void* record, uint32_t size) {
  // Letting go first also matters for the same record: a sole holder that binds again brings
  // m_holders to 0, so the bytes are compared afresh below.
  Release();
  if (record == nullptr) return;
  ShapeMapTable& map = ShapeMap();
  ShapeRecordState* state = map.Find(record);
  // Another size, or (no instance holding the old one, so its record may have been freed)
  // other bytes: another record now lies where a freed one was, and the old side record
  // leaves the map. A record still held is not read again.
  if (state != nullptr && (state->Size() != size || (state->m_holders <= 0 && !state->SameBytes(record, size)))) {
    // Removed from the map first, since LeaveShapeMap deletes the state at once when nobody holds
    // it.
    map.Remove(record);
    state->LeaveShapeMap();
    state = nullptr;
  }
  if (state == nullptr) {
    state = new ShapeRecordState(record, size);
    map.Insert(state);
  }
  m_record = record;
  m_frameAnimations = nullptr;
  m_values[0] = m_values[1] = kUnset;
  if (state->m_useCount == 0 && !state->m_setUp) state->Prepare();
  ++state->m_useCount;
  ++state->m_holders;
  m_state = state;
  m_frameAnimations = state->FrameAnimations();
  if (state->HasTrackList() && !state->m_tracks.empty()) {
    const uint32_t count = static_cast<uint32_t>(state->m_tracks.size());
    // If this fails, the bind still stands: the list stays empty, and Update and
    // EvaluateTextureMatrices run over the smaller of the two counts, which is 0.
    if (m_playStates.Allocate(static_cast<int32_t>(kPoolRender), count, 0, 0, kPlayStatesTag)) {
      for (const ShapeTextureTrack& track : state->m_tracks) {
        // A track without keys gets a state too, so that index i means the same track in both
        // lists.
        FrameAnimState inert;
        inert.hold = 1;
        inert.frameB = 0;
        m_playStates.Append(track.keys.empty() ? inert : FrameAnimState_Make(track.def));
      }
    }
  }
}

void CShapeInstance::Release() {
  if (ShapeRecordState* state = m_state) {
    if (--state->m_useCount == 0) {
      state->ReleaseTargets();
      state->m_releasedWords[0] = state->m_releasedWords[1] = 0;
      state->m_useCount = -1;
    }
    // Deletion depends on m_holders, the number of bound instances; m_useCount was set to -1 above
    // and no longer equals it. A state still in the map is kept for a later bind.
    if (--state->m_holders <= 0 && state->m_orphan) delete state;
  }
  m_playStates.Free();
  m_state = nullptr;
  m_record = nullptr;
  m_frameAnimations = nullptr;
}

void CShapeInstance::Update(float dt) {
  if (m_frameAnimations != nullptr && !m_frameAnimations->empty()) {
    const uint32_t frame = Compartment_FrameCount();
    for (ShapeFrameAnimation& animation : *m_frameAnimations) {
      // The animations are shared by the instances of a record, so the frame stamp lets only the
      // first update in a frame step them. Without it, three instances would run them at three
      // times the speed.
      if (animation.lastSteppedFrame == frame) continue;
      // dt counts ticks, and the last factor turns it into seconds.
      animation.record.StepFrameAnimation(animation.record.m_speed * dt * RQ::kSecondsPerTick);
      animation.lastSteppedFrame = frame;
    }
  }
  if (m_state == nullptr || !m_state->HasTrackList()) return;
  const uint32_t frame = Compartment_FrameCount();
  const uint32_t count = std::min<uint32_t>(m_playStates.count(), static_cast<uint32_t>(m_state->m_tracks.size()));
  // Play states belong to the instance, so each instance advances its own, unlike the shared
  // animations above.
  for (uint32_t i = 0; i < count; ++i) FrameAnimState_Advance(m_state->m_tracks[i].def, dt, frame, m_playStates[i]);
}

void CShapeInstance::Signal(uint32_t) {}

void CShapeInstance::EvaluateTextureMatrices() {
  if (m_state == nullptr) return;
  const uint32_t count = std::min<uint32_t>(m_playStates.count(), static_cast<uint32_t>(m_state->m_tracks.size()));
  // Targets belong to the shared track: with two instances on one record, the later call
  // overwrites the matrices of the earlier one.
  for (uint32_t i = 0; i < count; ++i) EvaluateTextureMatrix(m_state->m_tracks[i], m_playStates[i]);
}

void CShapeInstance::GetPivot(RQ::Vector3& out) const {
  out = m_state != nullptr ? m_state->Pivot() : RQ::Vector3();
}

void CShapeInstance::GetBounds(RQ::Vector3& first, RQ::Vector3& second, RQ::Vector3& third) const {
  RQ::Vector3* out[3] = {&first, &second, &third};
  for (int i = 0; i < 3; ++i) *out[i] = m_state != nullptr ? m_state->Bound(i) : RQ::Vector3();
}

// An unbound instance counts as valid, so Finalise in the type handler does not report a record
// whose model was never found.
bool CShapeInstance::AttachPointsValid() const { return m_state == nullptr || m_state->IsValid(); }

uint32_t CShapeInstance::AttachPointCount() const {
  return m_state != nullptr ? static_cast<uint32_t>(m_state->Parts().size()) : 0u;
}

uint32_t CShapeInstance::FindAttachPoint(uint32_t nameHash) const {
  const uint32_t count = AttachPointCount();
  // When two parts carry the same hash, the lower index wins.
  for (uint32_t i = 0; i < count; ++i) {
    if (m_state->Parts()[i].nameHash == nameHash) return i;
  }
  return kNoAttachPoint;
}

const MeshAttachPoint* CShapeInstance::GetAttachPoint(int32_t index) const {
  // An unbound instance has a count of 0, so m_state is not touched. The returned pointer leads
  // into the side record and must not be kept beyond it.
  if (index < 0 || static_cast<uint32_t>(index) >= AttachPointCount()) return nullptr;
  return &m_state->Parts()[static_cast<size_t>(index)];
}

// ---- the shape map ----

void ShapeRecordState::LeaveShapeMap() {
  // May delete the object itself, so callers must not touch the state after this call.
  if (m_holders <= 0) {
    delete this;
    return;
  }
  m_orphan = true;
  // Emptied but not freed, because the remaining instances keep a raw pointer to the list, and
  // Update tests it for being empty.
  if (m_frameAnimations != nullptr) m_frameAnimations->clear();
}

ShapeRecordState* ShapeMap_FindState(const void* record) { return ShapeMap().Find(record); }

ShapeFrameAnimList* ShapeMap_Find(const void* record) {
  ShapeRecordState* state = ShapeMap().Find(record);
  // Null both for an unknown record and for one that has no animation list.
  return state != nullptr ? state->FrameAnimations() : nullptr;
}

std::size_t ShapeMap_Size() { return ShapeMap().Size(); }

// Instances still bound go on with their orphaned states, while a new bind at the same address
// makes a fresh one.
void ShapeMap_Clear() { ShapeMap().Clear(); }
