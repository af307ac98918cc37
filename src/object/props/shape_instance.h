#pragma once

// Shape instances: the model instance that a world object with a static model holds (mesh-actor
// types, static object types, the sky, enemy weapon types, smart-object states), bound to a
// shape record of the level's data. The server draws nothing; logic reads the shape's pivot,
// bounding vectors and attach points, and every instance keeps the play states of the shape's
// texture tracks.
//
// Shape records are never written. The first instance bound to a record sets it up once: its
// offsets are checked against its size, its texture tracks and part records are read, the part
// matrices are re-orthogonalised and each track gets a target list. All of that lives in a side
// record (ShapeRecordState) kept in the shape map, beside the record's frame-animation list; the
// map is emptied at level teardown and when the relocation-table type starts or stops, so that
// nothing of it outlives the level's records. A side record is known by the record's address,
// size and a fingerprint of its bytes: a record found again at a freed one's place, which no
// instance holds any more, is another record and is set up afresh. A record that fails its
// checks binds without tracks and parts, with one WARNING per record and level. Main thread
// only.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/math/matrix4.h"
#include "object/compartments/anim_track.h"
#include "object/compartments/material_anim.h"
#include "system/tagged_array.h"

// One part record (attach point) of a shape, as stored: a 4x4 matrix (rows 0 to 2 the axes,
// row 3 the position), then its name hash.
struct MeshAttachPoint {
  float matrix[16];
  uint32_t nameHash;
  uint32_t reserved[3];
};
static_assert(sizeof(MeshAttachPoint) == 80, "attach points are 80 bytes apart");

// Where the fields of a shape record lie, in bytes from its start (little-endian; a stored
// offset of 0 means absent).
namespace ShapeRecordLayout {
constexpr uint32_t kUseCount = 8;
constexpr uint32_t kBlocks = 12;  // three {offset, size} pairs
constexpr int kBlockCount = 3;
constexpr uint32_t kReleasedWordA = 44;
constexpr uint32_t kReleasedWordB = 48;
constexpr uint32_t kPartCount = 52;
constexpr uint32_t kTrackList = 68;  // {count, offsets...}
constexpr uint32_t kPivot = 80;
constexpr uint32_t kBounds = 92;  // three vectors, 12 bytes apart
constexpr uint32_t kParts = 128;
constexpr uint32_t kHeaderSize = 128;
constexpr uint32_t kPartSize = 80;
// A texture track definition: a 44-byte head (word 4 the interpolation, word 6 the target list,
// word 10 the key count), then its keys.
constexpr uint32_t kTrackHeaderSize = 44;
constexpr uint32_t kTrackKeySize = 28;
constexpr uint32_t kTrackTargetsWord = 6;
}  // namespace ShapeRecordLayout

// One key of a texture track.
struct TextureKey {
  float uOffset = 0.0f;
  float vOffset = 0.0f;
  float uScale = 1.0f;
  float vScale = 1.0f;
  float angleX = 0.0f;
  float angleY = 0.0f;
  float angleZ = 0.0f;
};
static_assert(sizeof(TextureKey) == ShapeRecordLayout::kTrackKeySize, "seven floats a key");

// The texture matrix of key a, or of a blended toward b by t when blend is set:
// T(u, v, 0) x T(-0.5, -0.5, -0.5) x S(us, vs, 1) x R x T(0.5, 0.5, 0.5), where R turns about z,
// then about its own y, then about its own x (row vectors).
void ComputeTextureMatrix(const TextureKey& a, const TextureKey& b, float t, bool blend,
                          RQ::Matrix4& out);

// A texture track of a shape, as the set-up read it.
struct ShapeTextureTrack {
  static constexpr uint32_t kFirstTargetRoom = 8;

  uint32_t offset = 0;  // of its definition in the record
  FrameAnimDef def;     // def.stepped is the interpolation word: keys blend only while it is 0
  std::vector<TextureKey> keys;
  // The matrices that receive the track's texture matrix; made (room for 8, GAME pool) when
  // the record is set up, freed when its last instance goes. Their users enter them.
  TaggedArray<float*> targets;
  bool hasTargets = false;

  // Appends a 16-float matrix, growing the list; false without a list or with a full pool.
  bool AddTarget(float* matrix16);
};

// The track's texture matrix from the play state's keys, copied into every matrix of its target
// list in order; nothing for an empty list, a track without keys or keys past the track's.
void EvaluateTextureMatrix(ShapeTextureTrack& track, const FrameAnimState& state);

// One record of a shape's frame-animation list and the game frame in which it last stepped.
struct ShapeFrameAnimation {
  static constexpr uint32_t kNeverStepped = 0xFFFFFFFFu;
  MaterialAnimRecord record;
  uint32_t lastSteppedFrame = kNeverStepped;
};
// Records never move once added (they sit on the material-animation list).
using ShapeFrameAnimList = std::deque<ShapeFrameAnimation>;

// The side record of one loaded shape record.
class ShapeRecordState {
 public:
  // Takes the fingerprint of the record's bytes.
  ShapeRecordState(const void* record, uint32_t size);
  ShapeRecordState(const ShapeRecordState&) = delete;
  ShapeRecordState& operator=(const ShapeRecordState&) = delete;

  const void* Record() const { return m_record; }
  uint32_t Size() const { return m_size; }
  // Whether the bytes at the record's address are still the ones it was made from.
  bool SameBytes(const void* record, uint32_t size) const;
  // 0 as loaded, then the number of bound instances; -1 after the last one was released, and
  // counting on from there.
  int32_t UseCount() const { return m_useCount; }
  bool IsSetUp() const { return m_setUp; }
  // False when the record failed its checks (no tracks, no parts).
  bool IsValid() const { return m_valid; }
  const RQ::Vector3& Pivot() const { return m_pivot; }
  const RQ::Vector3& Bound(int i) const { return m_bounds[i]; }
  // The block offsets and sizes as checked; offset 0 for an absent block.
  uint32_t BlockOffset(int i) const { return m_blockOffsets[i]; }
  uint32_t BlockSize(int i) const { return m_blockSizes[i]; }
  // The words at offsets 44 and 48 as the instances leave them (0 after the last release).
  uint32_t ReleasedWord(int i) const { return m_releasedWords[i]; }
  bool HasTrackList() const { return m_hasTrackList; }
  const std::vector<MeshAttachPoint>& Parts() const { return m_parts; }
  std::vector<ShapeTextureTrack>& Tracks() { return m_tracks; }
  const std::vector<ShapeTextureTrack>& Tracks() const { return m_tracks; }
  // The shape-map entry's list; null when the first block is empty.
  ShapeFrameAnimList* FrameAnimations() { return m_frameAnimations.get(); }
  // The shape map lets the record go: the side record is freed now when no instance holds it,
  // else (its list emptied) by the last instance that does.
  void LeaveShapeMap();

 private:
  friend class CShapeInstance;

  // The set-up: checks and reads the record; false (and nothing read but the header) for a
  // damaged one.
  bool Prepare();
  bool ReadTracks(std::vector<ShapeTextureTrack>* tracks, bool* hasTrackList) const;
  bool ReadParts(std::vector<MeshAttachPoint>* parts) const;
  void ReleaseTargets();

  const void* m_record;
  uint32_t m_size;
  uint64_t m_fingerprint;
  int32_t m_useCount = 0;
  bool m_setUp = false;
  bool m_valid = true;
  bool m_warned = false;
  // The instances bound to it (whatever the use count says after a release).
  int32_t m_holders = 0;
  // Out of the map while instances still hold it: freed by the last of them.
  bool m_orphan = false;
  RQ::Vector3 m_pivot;
  RQ::Vector3 m_bounds[3];
  uint32_t m_blockOffsets[ShapeRecordLayout::kBlockCount] = {};
  uint32_t m_blockSizes[ShapeRecordLayout::kBlockCount] = {};
  uint32_t m_releasedWords[2] = {};
  bool m_hasTrackList = false;
  std::vector<MeshAttachPoint> m_parts;
  std::vector<ShapeTextureTrack> m_tracks;
  std::unique_ptr<ShapeFrameAnimList> m_frameAnimations;
};

class CShapeInstance {
 public:
  static constexpr uint32_t kNoAttachPoint = 0xFFFFFFFFu;
  static constexpr int32_t kUnset = -1;

  // Unbound: flags 1, 0, 1, both values -1, no play states.
  CShapeInstance() = default;
  // The same, then bound to the record.
  CShapeInstance(const void* record, uint32_t size);
  // Releases the record (the teardown of its last instance) and frees the play states.
  virtual ~CShapeInstance();
  CShapeInstance(const CShapeInstance&) = delete;
  CShapeInstance& operator=(const CShapeInstance&) = delete;
  // The binding moves with the instance; the source is left unbound.
  CShapeInstance(CShapeInstance&& other) noexcept;
  CShapeInstance& operator=(CShapeInstance&& other) noexcept;

  // Binds the instance to the record of size bytes (the first bind sets the record up); an
  // instance bound already lets its record go first. Null data leaves it unbound.
  void Bind(const void* record, uint32_t size);

  // dt in ticks: the shape's frame animations (each record once per game frame, the compartments'
  // frame counter, however many instances the shape has) and this instance's texture play states.
  virtual void Update(float dt);
  // An operation of the model instances that does nothing here.
  virtual void Signal(uint32_t value);
  virtual uint8_t SetFirstFlag(uint8_t value) { return m_flags[0] = value; }
  virtual uint8_t SetSecondFlag(uint8_t value) { return m_flags[1] = value; }
  virtual uint8_t SetThirdFlag(uint8_t value) { return m_flags[2] = value; }
  virtual uint8_t FirstFlag() const { return m_flags[0]; }
  virtual uint8_t SecondFlag() const { return m_flags[1]; }
  virtual uint8_t ThirdFlag() const { return m_flags[2]; }
  virtual bool IsShapeInstance() const { return true; }

  bool IsBound() const { return m_state != nullptr; }
  const void* Record() const { return m_record; }
  // The three floats at offset 80: zeros for an unbound instance or a record too short.
  void GetPivot(RQ::Vector3& out) const;
  // The vectors at offsets 92, 104 and 116.
  void GetBounds(RQ::Vector3& first, RQ::Vector3& second, RQ::Vector3& third) const;

  // The part records, their matrices re-orthogonalised; none for an unbound instance or a
  // damaged record.
  bool AttachPointsValid() const;
  uint32_t AttachPointCount() const;
  // The first point with that name hash, in order; kNoAttachPoint when none.
  uint32_t FindAttachPoint(uint32_t nameHash) const;
  // Null for a negative index, one past the count, or a shape without points.
  const MeshAttachPoint* GetAttachPoint(int32_t index) const;

  ShapeFrameAnimList* FrameAnimations() const { return m_frameAnimations; }
  int32_t FirstValue() const { return m_values[0]; }
  int32_t SecondValue() const { return m_values[1]; }
  uint32_t PlayStateCount() const { return m_playStates.count(); }
  const FrameAnimState& PlayState(uint32_t i) const { return m_playStates[i]; }
  const TaggedArray<FrameAnimState>& PlayStates() const { return m_playStates; }
  // The side record of the bound shape; null while unbound.
  ShapeRecordState* State() const { return m_state; }
  // Each track's texture matrix from this instance's play states, into its target list.
  void EvaluateTextureMatrices();

 private:
  void Release();

  const void* m_record = nullptr;
  uint8_t m_flags[3] = {1, 0, 1};
  ShapeFrameAnimList* m_frameAnimations = nullptr;
  int32_t m_values[2] = {kUnset, kUnset};
  TaggedArray<FrameAnimState> m_playStates;
  ShapeRecordState* m_state = nullptr;
};

// The side record of a record, or null while none of its instances has bound it since the map
// was last emptied.
ShapeRecordState* ShapeMap_FindState(const void* record);
// The record's frame-animation list: null without an entry (an empty first block).
ShapeFrameAnimList* ShapeMap_Find(const void* record);
// The records with a side record.
std::size_t ShapeMap_Size();
// Level teardown and the relocation-table type's start and stop: every entry goes. A side
// record that instances still hold leaves the map at once (its list emptied) and is freed by
// the last of them.
void ShapeMap_Clear();
