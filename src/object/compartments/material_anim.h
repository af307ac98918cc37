#pragma once

// Material animation records: one per animated material of a shape, named by four identifier
// characters made from a 24-bit id, kept on one global list while they live, and stepped
// through their frames in six modes. Main thread only.

#include <cstdint>

constexpr char kMaterialAnimLoop = 'L';
constexpr char kMaterialAnimOnce = 'O';
constexpr char kMaterialAnimPingPong = 'P';
constexpr char kMaterialAnimLoopBack = 'l';
constexpr char kMaterialAnimOnceBack = 'o';
constexpr char kMaterialAnimPingPongBack = 'p';
constexpr char kMaterialAnimStopped = '-';  // a once mode that has finished
constexpr uint32_t kMaterialAnimNameSize = 5;
constexpr uint32_t kMaterialAnimNoFrameValue = 0xFFFFFFFFu;

// The least significant 6-bit digit first; bits 24 and above are not encoded.
void EncodeAnimId(uint32_t id, char out[kMaterialAnimNameSize]);

class MaterialAnimRecord {
 public:
  // Linked at the head of the global list.
  MaterialAnimRecord();
  // The copy gets every field but the buffers, which have one owner, and is linked at the head.
  MaterialAnimRecord(const MaterialAnimRecord& other);
  // The buffers move to the new record; the source keeps its place in the list.
  MaterialAnimRecord(MaterialAnimRecord&& other) noexcept;
  // Every field but the list link (and, for a copy, the buffers).
  MaterialAnimRecord& operator=(const MaterialAnimRecord& other);
  MaterialAnimRecord& operator=(MaterialAnimRecord&& other) noexcept;
  // Unlinked when on the list.
  ~MaterialAnimRecord();

  // Four characters are taken; the record's own NUL ends them, whatever followed in the source.
  void SetName(const char* fourCharacters);
  const char* Name() const { return m_name; }

  // The frame clamped to [0, frame count]; a negative or NaN value gives 0.
  void SetFrame(float frame);
  // By the mode; never leaves [0, frame count - 1] and always ends. A record without frames is
  // left alone.
  void StepFrameAnimation(float delta);
  void StepForward() { StepFrameAnimation(1.0f); }
  void StepBackward() { StepFrameAnimation(-1.0f); }

  // Clears the two buffer pointers; answers 0.
  int ReleaseBuffers();
  // At the head of the list; a record already on it moves to the head (linking twice would
  // close the list into a ring).
  void Link();
  // Off the list; a record not on it is left alone.
  void Unlink();
  bool IsLinked() const;

  char m_mode = kMaterialAnimStopped;
  uint8_t m_ownsBuffers = 0;
  uint32_t m_ownerId = 0;
  uint32_t m_frameValue = kMaterialAnimNoFrameValue;
  int32_t m_frameCount = 0;
  float m_speed = 0.0f;
  float m_frame = 0.0f;
  void* m_buffers[2] = {nullptr, nullptr};
  MaterialAnimRecord* m_pNext = nullptr;

 private:
  void CopyFields(const MaterialAnimRecord& other);

  char m_name[kMaterialAnimNameSize] = {0, 0, 0, 0, 0};
};

MaterialAnimRecord* MaterialAnimRecords_Head();
// The first record of the list whose name is the id's encoding; null when none.
MaterialAnimRecord* FindAnimRecordById(uint32_t id);
// No effect when no record has the id.
void SetModeById(uint32_t id, char mode);
void SetSpeedById(uint32_t id, float speed);
void SetFrameById(uint32_t id, float frame);
// Every record of the owner: frame -1.0 and no cached frame value.
void ResetFramesOfOwner(uint32_t ownerId);
