// Fuzz target for shape records: byte 0 picks the frame steps (modulo 8), the rest is the record,
// bound by two instances, updated through frames, its texture matrices evaluated into a target,
// its attach points and bounds read, released and bound again from -1, and the shape map
// emptied under a bound instance. A sound record's parts and tracks lie inside it; a damaged
// one binds without them; every read stays inside the copy (the sanitizers watch it).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "object/compartments/compartment.h"
#include "object/props/shape_instance.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

uint32_t gShapeFuzzFrame = 0;
uint32_t ShapeFuzzFrame() { return gShapeFuzzFrame; }

void ShapeFuzzCheck(bool condition) {
  if (!condition) abort();
}

void ShapeFuzzRead(const CShapeInstance& shape, uint32_t size) {
  const ShapeRecordState* state = shape.State();
  ShapeFuzzCheck(state != nullptr);
  RQ::Vector3 pivot, a, b, c;
  shape.GetPivot(pivot);
  shape.GetBounds(a, b, c);
  if (state->IsValid()) {
    ShapeFuzzCheck(std::isfinite(pivot.x) && std::isfinite(pivot.y) && std::isfinite(pivot.z));
    const uint64_t parts = shape.AttachPointCount();
    ShapeFuzzCheck(ShapeRecordLayout::kParts + parts * ShapeRecordLayout::kPartSize <= size);
    for (const ShapeTextureTrack& track : state->Tracks()) {
      ShapeFuzzCheck(uint64_t{track.offset} + ShapeRecordLayout::kTrackHeaderSize +
                         uint64_t{ShapeRecordLayout::kTrackKeySize} * track.keys.size() <=
                     size);
    }
    for (uint32_t i = 0; i < ShapeRecordLayout::kBlockCount; ++i) {
      ShapeFuzzCheck(state->BlockOffset(i) == 0 || uint64_t{state->BlockOffset(i)} + state->BlockSize(i) <= size);
    }
  } else {
    ShapeFuzzCheck(shape.AttachPointCount() == 0 && shape.PlayStateCount() == 0);
  }
  for (uint32_t i = 0; i < shape.AttachPointCount(); ++i) {
    const MeshAttachPoint* point = shape.GetAttachPoint(static_cast<int32_t>(i));
    ShapeFuzzCheck(point != nullptr && shape.FindAttachPoint(point->nameHash) <= i);
  }
  ShapeFuzzCheck(shape.GetAttachPoint(static_cast<int32_t>(shape.AttachPointCount())) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemoryManager_Startup();
  PRINT_setchannel(kPrintChannelAlert, false);
  Compartment_SetFrameCounter(&ShapeFuzzFrame);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint32_t steps = data[0] % 8;
  // The record in its own allocation, so that a read past its end is caught.
  std::vector<uint8_t> record(data + 1, data + size);
  const uint32_t bytes = static_cast<uint32_t>(record.size());
  const void* at = record.empty() ? nullptr : record.data();
  {
    CShapeInstance first(at, bytes);
    CShapeInstance second(at, bytes);
    if (at == nullptr) return 0;
    ShapeFuzzCheck(first.State() == second.State() && first.State()->UseCount() == 2);
    ShapeFuzzCheck(first.PlayStateCount() == second.PlayStateCount());
    ShapeFuzzCheck(first.PlayStateCount() <= first.State()->Tracks().size());
    float target[16] = {};
    for (ShapeTextureTrack& track : first.State()->Tracks()) track.AddTarget(target);
    if (ShapeFrameAnimList* list = ShapeMap_Find(at)) {
      list->emplace_back();
      list->back().record.m_mode = kMaterialAnimPingPong;
      list->back().record.m_frameCount = 4;
      list->back().record.m_speed = 40.0f;
    }
    for (uint32_t step = 0; step < steps; ++step) {
      ++gShapeFuzzFrame;
      first.Update(1.5f);
      second.Update(1.5f);
      first.EvaluateTextureMatrices();
      second.EvaluateTextureMatrices();
    }
    ShapeFuzzRead(first, bytes);
    ShapeFuzzRead(second, bytes);
  }
  ShapeRecordState* state = ShapeMap_FindState(at);
  ShapeFuzzCheck(state != nullptr && state->UseCount() == -1);
  for (const ShapeTextureTrack& track : state->Tracks()) ShapeFuzzCheck(!track.hasTargets);
  {
    CShapeInstance again(at, bytes);
    ShapeFuzzCheck(state->UseCount() == 0);
    again.Update(2.0f);
    ShapeFuzzRead(again, bytes);
    // The level ends under a bound instance: it frees the side record when it goes.
    ShapeMap_Clear();
    ShapeFuzzCheck(ShapeMap_Size() == 0);
    again.Update(2.0f);
  }
  return 0;
}
