#pragma once

// Irradiance lighting of the rigid render nodes: the level's irradiance volumes (sets of
// lighting samples over the ground plan, each sample holding nine spherical-harmonic
// coefficients as red, green, blue), the up to four volumes a node stands in ordered by
// priority, the fade from the previous best volume, and the evaluation at a position
// between the samples. The level data hands the volume table over as a view of its block;
// it is read once, through checked offsets, into the table kept here, and a volume whose
// samples, triangles or tree are damaged is refused (its index then changes nothing). Main
// thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/image_view.h"
#include "engine/math/vector.h"
#include "object/render/render_node.h"

struct CameraZoneTableView;

constexpr uint32_t kIrradianceVolumeRecordSize = 16;
constexpr uint32_t kIrradianceSampleRecordSize = 160;
constexpr int32_t kIrradianceNoSample = -1;

struct IrradianceSample {
  float position[2] = {0.0f, 0.0f};
  float irradiance[27] = {};
  float direction[3] = {0.0f, 0.0f, 0.0f};
  uint8_t colour[4] = {0, 0, 0, 0};
  // Each triangle names three samples of the same volume.
  std::vector<std::array<uint8_t, 3>> triangles;
  // The k-d tree's children (kIrradianceNoSample: none).
  int32_t lower = kIrradianceNoSample;
  int32_t upper = kIrradianceNoSample;
};

struct IrradianceVolume {
  // 1 one sample, 2 two samples, 3 or more a sample tree over `kind` samples.
  uint16_t kind = 0;
  uint16_t root = 0;
  uint32_t priority = 0;
  float fadeTime = 0.0f;
  std::vector<IrradianceSample> samples;
  // False for a refused volume: a node never takes it.
  bool usable = false;
};

// The volume the program carries for a node in no volume: kind 1, priority 0, fade 0.5.
const IrradianceVolume& IrradianceVolume_Default();

// Reads count volume records at offset of the image. A damaged record gives an unusable
// volume and the reason in *error (the first one); false when any was refused.
bool IrradianceVolume_ReadTable(const ImageView& image, uint32_t offset, uint32_t count,
                                std::vector<IrradianceVolume>* out, std::string* error);

// ---- the level's table ----

// The receiver the level data calls with its table: replaces the table; one alert line names
// the first refused volume.
void IrradianceVolumes_Receive(const CameraZoneTableView& table);
void IrradianceVolumes_Set(std::vector<IrradianceVolume> volumes);
// At the level's end: no volume.
void IrradianceVolumes_Clear();
int32_t IrradianceVolumes_Count();
// The usable volume at the index; null outside the table or for a refused one.
const IrradianceVolume* IrradianceVolumes_At(int32_t index);

// ---- a node's lighting ----

// The sample of the volume nearest to the point in the ground plan (its tree walked once per
// sample); kIrradianceNoSample for a volume without a tree.
int32_t IrradianceVolume_Nearest(const IrradianceVolume& volume, float x, float y);
// The volume's samples at the point with weight w, into the lighting's irradiance, direction
// and colour: replacing them, or added to them (colour bytes wrapping).
void IrradianceVolume_Sample(const IrradianceVolume& volume, const RQ::Vector3& position,
                             float weight, bool replace, RenderNodeLighting& lighting);

void IrradianceLighting_AddVolume(RenderNodeLighting& lighting, uint32_t volumeIndex);
void IrradianceLighting_RemoveVolume(RenderNodeLighting& lighting, uint32_t volumeIndex);
uint8_t IrradianceLighting_Evaluate(RenderNodeLighting& lighting, const RQ::Vector3& position);
// The operations the render nodes are given at start-up.
const RenderNodeLightingOps* IrradianceLighting_Ops();
