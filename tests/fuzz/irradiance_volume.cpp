// Fuzz target for the irradiance volume table: the input is a level block whose first word is
// the number of volume records and whose second is the table's offset (the layout of
// tests/render/irradiance_block.h: 16-byte volume records, 160-byte samples with their
// triangle lists and tree links). The table is read through its checked view; a usable
// volume must hold only what its samples can answer (triangles naming its samples, tree links
// inside it, a root inside it), and a node's lighting then takes, evaluates, fades and drops
// every volume index, known or not, without reading outside the table.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image/image_view.h"
#include "object/render/render_node.h"
#include "render/irradiance_lighting.h"

namespace {

void IrradianceFuzzCheck(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "irradiance volume check failed: %s\n", what);
    abort();
  }
}

uint32_t IrradianceFuzzWord(const uint8_t* data, size_t at) {
  uint32_t word = 0;
  std::memcpy(&word, data + at, 4);
  return word;
}

void CheckUsable(const IrradianceVolume& volume) {
  const size_t count = volume.samples.size();
  IrradianceFuzzCheck(count > 0, "a usable volume has samples");
  if (volume.kind >= 3) {
    IrradianceFuzzCheck(volume.root < count, "the tree's root is a sample");
  }
  for (const IrradianceSample& sample : volume.samples) {
    for (const auto& triangle : sample.triangles) {
      for (uint8_t corner : triangle) IrradianceFuzzCheck(corner < count, "a corner is a sample");
    }
    for (int32_t link : {sample.lower, sample.upper}) {
      IrradianceFuzzCheck(link == kIrradianceNoSample || (link >= 0 && static_cast<size_t>(link) < count),
                          "a tree link is a sample");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (RenderNode_SetLightingOps(IrradianceLighting_Ops()), true);
  (void)started;
  if (size < 8) return 0;
  // A few hundred records are more than any level holds and keep each run short.
  const uint32_t count = IrradianceFuzzWord(data, 0) % 512;
  const uint32_t offset = IrradianceFuzzWord(data, 4);
  std::vector<IrradianceVolume> volumes;
  std::string error;
  const bool whole = IrradianceVolume_ReadTable(ImageView(data, size), offset, count, &volumes, &error);
  IrradianceFuzzCheck(whole == error.empty(), "a refusal names its reason");
  IrradianceFuzzCheck(volumes.size() <= count, "no more volumes than records");
  for (const IrradianceVolume& volume : volumes) {
    if (volume.usable) CheckUsable(volume);
  }
  const size_t read = volumes.size();
  IrradianceVolumes_Set(std::move(volumes));
  IrradianceFuzzCheck(IrradianceVolumes_Count() == static_cast<int32_t>(read), "the table is kept whole");

  const float points[][3] = {{0, 0, 0}, {1, 2, 0}, {-7.5f, 3.25f, 0}, {1e30f, -1e30f, 0}, {NAN, 0, 0}};
  for (int32_t index = 0; index < IrradianceVolumes_Count(); ++index) {
    const IrradianceVolume* volume = IrradianceVolumes_At(index);
    if (volume == nullptr) continue;
    for (const auto& p : points) {
      const int32_t nearest = IrradianceVolume_Nearest(*volume, p[0], p[1]);
      IrradianceFuzzCheck(nearest == kIrradianceNoSample ||
                              (nearest >= 0 && static_cast<size_t>(nearest) < volume->samples.size()),
                          "the nearest sample is one of the volume's");
    }
  }
  RenderNodeLighting lighting;
  const uint32_t last = static_cast<uint32_t>(IrradianceVolumes_Count()) + 2;
  for (uint32_t index = 0; index < last; ++index) lighting.AddVolume(index);
  lighting.AddVolume(0xFFFFFFFFu);
  for (const auto& p : points) {
    lighting.Evaluate(RQ::Vector3(p[0], p[1], p[2]));
    lighting.UpdateFade(1.0f);
  }
  for (uint32_t index = 0; index < last; ++index) {
    lighting.RemoveVolume(index);
    lighting.Evaluate(RQ::Vector3(1.0f, 2.0f, 0.0f));
  }
  for (int32_t slot : lighting.volumes) {
    IrradianceFuzzCheck(slot == RenderNodeLighting::kNoVolume, "every volume was dropped");
  }
  IrradianceVolumes_Clear();
  return 0;
}
