/*
 * Keeps material animation records on one intrusive global list and advances their frame numbers.
 * Constructors link a record at the head and the destructor takes it off, so a record can be found
 * by id for as long as it lives. The ById functions encode the id into a name and change the first
 * record that carries it. Stepping adds or subtracts the delta by mode, then folds the result back
 * into the frame range, which may also change the mode.
 */
#include "object/compartments/material_anim.h"

#include <cmath>
#include <cstring>

namespace {

constexpr char kMaterialAnimAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ~!";
// Every rule moves the frame back toward the range, two passes at most after the reductions;
// the bound only guards against a rounding case not foreseen.
constexpr int kMaterialAnimMaxPasses = 8;

MaterialAnimRecord* gMaterialAnimHead = nullptr;

float MaterialAnimClamp(float f, float last) {
  // Written as a negated test so that NaN, which fails every comparison, also gives 0.
  if (!(f > 0.0f)) return 0.0f;
  return f > last ? last : f;
}

}  // namespace

void EncodeAnimId(uint32_t id, char out[kMaterialAnimNameSize]) {
  for (uint32_t digit = 0; digit < 4; ++digit) {
    // Id 75 is 11 + 1 * 64, so its digits are 11, 1, 0, 0 and the name is "b100".
    out[digit] = kMaterialAnimAlphabet[(id >> (6 * digit)) & 63u];
  }
  out[4] = '\0';
}

MaterialAnimRecord::MaterialAnimRecord() { Link(); }

MaterialAnimRecord::MaterialAnimRecord(const MaterialAnimRecord& other) {
  CopyFields(other);
  Link();
}

MaterialAnimRecord::MaterialAnimRecord(MaterialAnimRecord&& other) noexcept {
  *this = std::move(other);
  // The assignment above leaves the list link alone, so the new record still has to be put on the
  // list itself.
  Link();
}

MaterialAnimRecord& MaterialAnimRecord::operator=(const MaterialAnimRecord& other) {
  if (this != &other) CopyFields(other);
  return *this;
}

MaterialAnimRecord& MaterialAnimRecord::operator=(MaterialAnimRecord&& other) noexcept {
  if (this == &other) return *this;
  CopyFields(other);
  // Has to follow CopyFields, which clears the ownership flag.
  m_ownsBuffers = other.m_ownsBuffers;
  m_buffers[0] = other.m_buffers[0];
  m_buffers[1] = other.m_buffers[1];
  other.m_buffers[0] = nullptr;
  other.m_buffers[1] = nullptr;
  return *this;
}

MaterialAnimRecord::~MaterialAnimRecord() {
  // The list holds plain pointers, so the record must be off it before its memory goes.
  Unlink();
  if (m_ownsBuffers != 0) ReleaseBuffers();
}

void MaterialAnimRecord::CopyFields(const MaterialAnimRecord& other) {
  std::memcpy(m_name, other.m_name, sizeof m_name);
  m_mode = other.m_mode;
  m_ownsBuffers = 0;
  m_ownerId = other.m_ownerId;
  m_frameValue = other.m_frameValue;
  m_frameCount = other.m_frameCount;
  m_speed = other.m_speed;
  m_frame = other.m_frame;
}

void MaterialAnimRecord::SetName(const char* fourCharacters) {
  std::memset(m_name, 0, sizeof m_name);
  // Four bytes are read whatever they hold, so the source must have four readable bytes even if
  // its text is shorter. Null leaves the name all zero, which no encoded id matches.
  if (fourCharacters != nullptr) std::memcpy(m_name, fourCharacters, 4);
  m_name[4] = '\0';
}

void MaterialAnimRecord::SetFrame(float frame) {
  // The frame count itself is allowed here, one past the last frame that stepping leaves; the next
  // step folds it back.
  const float top = static_cast<float>(m_frameCount > 0 ? m_frameCount : 0);
  m_frame = MaterialAnimClamp(frame, top);
}

void MaterialAnimRecord::StepFrameAnimation(float delta) {
  const int32_t frames = m_frameCount;
  if (frames <= 0) return;
  // Reductions run in double: 2N - 1 is exact there for every frame count.
  const double n = frames;
  const float top = static_cast<float>(frames);
  const float last = static_cast<float>(frames - 1);
  float f = m_frame;
  switch (m_mode) {
    case kMaterialAnimLoop:
    case kMaterialAnimOnce:
    case kMaterialAnimPingPong:
      f += delta;
      // Forward modes stop at 0 under a negative delta instead of wrapping: a loop at frame 0
      // stepped by -1 stays at 0.
      if (f < 0.0f) f = 0.0f;
      break;
    case kMaterialAnimLoopBack:
    case kMaterialAnimOnceBack:
    case kMaterialAnimPingPongBack:
      f -= delta;
      // The mirror case: a backward mode pushed past the end by a negative delta stays on the last
      // frame.
      if (f >= top) f = last;
      break;
    default:
      break;
  }
  // NaN would pass both range tests of the loop below and be stored, and fmod of an infinity is
  // NaN.
  if (!std::isfinite(f)) f = 0.0f;
  for (int pass = 0; pass < kMaterialAnimMaxPasses && (f < 0.0f || f >= top); ++pass) {
    switch (m_mode) {
      case kMaterialAnimLoop:
        // One subtraction at a time never ends once f - N rounds back to f.
        f = static_cast<float>(std::fmod(static_cast<double>(f), n));
        if (f >= top) f = 0.0f;
        break;
      case kMaterialAnimOnce:
        f = last;
        m_mode = kMaterialAnimStopped;
        break;
      case kMaterialAnimPingPong: {
        // A bounce there and back moves the frame by 2N - 1: whole round trips are dropped first.
        const double over = std::fmod(static_cast<double>(f) - n, 2.0 * n - 1.0);
        f = static_cast<float>((n - 1.0) - over);
        m_mode = kMaterialAnimPingPongBack;
        break;
      }
      case kMaterialAnimLoopBack: {
        // fmod keeps the sign of its first argument: with 10 frames, -3 stays -3 and the added 10
        // makes it 7.
        double wrapped = std::fmod(static_cast<double>(f), n);
        if (wrapped < 0.0) wrapped += n;
        f = static_cast<float>(wrapped);
        // Just below 0 plus N can round to N, the same frame as 0.
        if (f >= top) f = 0.0f;
        break;
      }
      case kMaterialAnimOnceBack:
        f = 0.0f;
        m_mode = kMaterialAnimStopped;
        break;
      case kMaterialAnimPingPongBack: {
        const double under = std::fmod(-static_cast<double>(f), 2.0 * n - 1.0);
        f = static_cast<float>(under);
        m_mode = kMaterialAnimPingPong;
        break;
      }
      default:
        // Reached by a stopped or unknown mode whose frame was set outside the range, such as the
        // frame count from SetFrame or the -1 of a reset.
        f = MaterialAnimClamp(f, last);
        break;
    }
  }
  if (f < 0.0f || f >= top) f = MaterialAnimClamp(f, last);
  // Negative zero compares equal to 0, so this stores it as plain 0.
  m_frame = f == 0.0f ? 0.0f : f;
}

int MaterialAnimRecord::ReleaseBuffers() {
  m_buffers[0] = nullptr;
  m_buffers[1] = nullptr;
  return 0;
}

void MaterialAnimRecord::Link() {
  Unlink();
  m_pNext = gMaterialAnimHead;
  gMaterialAnimHead = this;
}

void MaterialAnimRecord::Unlink() {
  // Walks the addresses of the links rather than the records, so removing the head and removing a
  // later record are the same write.
  for (MaterialAnimRecord** at = &gMaterialAnimHead; *at != nullptr; at = &(*at)->m_pNext) {
    if (*at == this) {
      *at = m_pNext;
      m_pNext = nullptr;
      return;
    }
  }
}

bool MaterialAnimRecord::IsLinked() const {
  // The link alone cannot tell, since the last record on the list has a null one too.
  for (const MaterialAnimRecord* record = gMaterialAnimHead; record != nullptr;
       record = record->m_pNext) {
    if (record == this) return true;
  }
  return false;
}

MaterialAnimRecord* MaterialAnimRecords_Head() { return gMaterialAnimHead; }

MaterialAnimRecord* FindAnimRecordById(uint32_t id) {
  char name[kMaterialAnimNameSize];
  EncodeAnimId(id, name);
  for (MaterialAnimRecord* record = gMaterialAnimHead; record != nullptr;
       record = record->m_pNext) {
    // The newest record wins when several share a name, because linking is at the head. Ids that
    // differ only above bit 23 find the same record.
    if (std::memcmp(record->Name(), name, kMaterialAnimNameSize) == 0) return record;
  }
  return nullptr;
}

void SetModeById(uint32_t id, char mode) {
  if (MaterialAnimRecord* record = FindAnimRecordById(id)) record->m_mode = mode;
}

void SetSpeedById(uint32_t id, float speed) {
  if (MaterialAnimRecord* record = FindAnimRecordById(id)) record->m_speed = speed;
}

void SetFrameById(uint32_t id, float frame) {
  if (MaterialAnimRecord* record = FindAnimRecordById(id)) record->SetFrame(frame);
}

void ResetFramesOfOwner(uint32_t ownerId) {
  for (MaterialAnimRecord* record = gMaterialAnimHead; record != nullptr;
       record = record->m_pNext) {
    if (record->m_ownerId != ownerId) continue;
    // Written directly because SetFrame would turn -1 into 0. A forward step of 1 from here lands
    // on frame 0.
    record->m_frame = -1.0f;
    record->m_frameValue = kMaterialAnimNoFrameValue;
  }
}
