#pragma once

// The hit-box table of a skeleton's animation data: a 4-byte header whose third byte is the
// box count, then one 76-byte record per box. The joint name of a record is a 32-bit offset
// into the same image. A view checks the whole table once; a damaged one gives no view.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/image/image_view.h"

// One stored box, as the file lays it out.
struct HitBoxRecord {
  float size[3];  // full lengths along the box axes
  float axisX[3];
  float axisY[3];
  float axisZ[3];
  float centre[3];  // in joint space
  uint32_t reserved[2];
  uint32_t jointNameOffset;  // NUL-terminated text in the image; 0 is none
  uint32_t reservedTail;
};
static_assert(sizeof(HitBoxRecord) == 76, "a hit-box record is 76 bytes");

// Where a table lies: the image its offsets resolve in, and the table's own offset.
struct HitBoxTableRef {
  ImageView image;
  uint32_t offset = 0;

  // The table's first byte, which tells tables apart; null for an empty reference.
  const uint8_t* Identity() const { return image.At(offset, 0) ? image.bytes + offset : nullptr; }
};

class HitBoxTable {
 public:
  static constexpr uint32_t kHeaderBytes = 4;
  static constexpr uint32_t kCountByte = 2;
  static constexpr uint32_t kRecordBytes = sizeof(HitBoxRecord);

  // The view of the table, or none with the reason when its header, records or any joint name
  // lie outside the image (or a name is missing or unterminated).
  static std::optional<HitBoxTable> View(const HitBoxTableRef& ref, std::string* error);

  uint32_t Count() const { return count_; }
  // Index below Count().
  HitBoxRecord Record(uint32_t index) const;
  const char* JointName(uint32_t index) const;

 private:
  HitBoxTable(const HitBoxTableRef& ref, uint32_t count) : ref_(ref), count_(count) {}
  HitBoxTableRef ref_;
  uint32_t count_;
};
