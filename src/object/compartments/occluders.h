#pragma once

// The "SphericalCardOccluderType" data type: occluders placed in a level, at most 25, held by
// the type's handler from start-up to shutdown. The records are refilled by each level's data
// (the count restarts with each type summary) and forgotten at session end. Nothing else of
// the server reads them.

#include <cstdint>

#include "engine/resource_types.h"

constexpr int32_t kMaxSphericalCardOccluders = 25;

// Field keys, the CRC-32 of each field's name.
namespace OccluderField {
constexpr uint32_t kPosition = 0xbf5a86a3;
constexpr uint32_t kRadius = 0x3cd06b6c;
constexpr uint32_t kScalarA = 0xe8c78ea8;
constexpr uint32_t kScalarB = 0x7822ca83;
constexpr uint32_t kVectorA = 0x47975e79;
constexpr uint32_t kScalarC = 0xdfc91c65;
constexpr uint32_t kScalarD = 0xd1dc64d6;
constexpr uint32_t kVectorB = 0x06f510f0;
constexpr uint32_t kFlagA = 0xcc02adb0;
constexpr uint32_t kFlagB = 0xf728c607;
constexpr uint32_t kFlagC = 0x50d2b9f0;
}  // namespace OccluderField

struct SphericalCardOccluder {
  float position[3];
  float unused0;  // not filled from the data
  float radius;
  float scalarA;
  float scalarB;
  float vectorA[3];
  float unused1;
  float scalarC;
  float scalarD;
  float vectorB[3];
  float unused2;
  uint8_t flagA;
  uint8_t flagB;
  uint8_t flagC;
};

class CSphericalCardOccluderType final : public RQ::CResourceTypeHandler {
 public:
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey, const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;

  void Reset() { count_ = 0; }
  int32_t Count() const { return count_; }
  // Records past the 25th, dropped, since the last type summary.
  int32_t Dropped() const { return dropped_; }
  const SphericalCardOccluder& At(int32_t index) const { return records_[index]; }

 private:
  int32_t count_ = 0;
  int32_t dropped_ = 0;
  bool open_ = false;  // inside an accepted entry
  SphericalCardOccluder records_[kMaxSphericalCardOccluders] = {};
};

// Start-up: the handler, registered under the name key of "SphericalCardOccluderType"; the
// partition node types of the same data are registered here too.
void SphericalCardOccluderType_Register();
// Shutdown: unregisters and deletes the handler.
void SphericalCardOccluderType_Unregister();
// Session end: forgets the level's occluders.
void ResetOccluders();
// The handler between start-up and shutdown, else null.
CSphericalCardOccluderType* SphericalCardOccluderType_Handler();
