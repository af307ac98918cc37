/*
 * Keeps the level's table of irradiance volumes and blends their samples into a render node's
 * lighting. A table comes in through IrradianceVolumes_Receive, is checked and copied record by
 * record, and replaces gIrradianceVolumes, which the later lookups share. A node holds table
 * indices, not pointers, with the best priority in slot 0; adding or removing an index can change
 * that slot and so start a fade. Evaluation samples slot 0's volume, or the default, and during a
 * fade adds the previous volume in a second pass. How samples are blended depends on kind: one
 * sample alone, a line between two, or a triangle found through the k-d tree.
 */
#include "render/irradiance_lighting.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "object/data/property_database.h"
#include "platform/print.h"

namespace {

// Nodes refer to this table by index, so a refused volume keeps its place here; dropping it would
// shift the indices of the volumes after it.
std::vector<IrradianceVolume> gIrradianceVolumes;

// Kind 1 means the lone sample is used without regard to position, so its position stays at zero.
IrradianceVolume MakeDefaultIrradianceVolume() {
  static const float kIrradiance[27] = {
      0.66269f,  0.66285f,  0.66354f,  0.098203f, 0.098225f, 0.09832f,  0.269067f,
      0.268963f, 0.268522f, 0.41964f,  0.419849f, 0.420737f, 0.636586f, 0.636616f,
      0.636741f, 0.680259f, 0.680293f, 0.680441f, 0.399568f, 0.399415f, 0.398774f,
      0.55302f,  0.552836f, 0.552057f, 0.254618f, 0.254584f, 0.254441f};
  IrradianceVolume volume;
  volume.kind = 1;
  volume.priority = 0;
  volume.fadeTime = 0.5f;
  volume.usable = true;
  IrradianceSample sample;
  std::memcpy(sample.irradiance, kIrradiance, sizeof(kIrradiance));
  sample.direction[2] = -1.0f;
  sample.colour[3] = 255;
  volume.samples.push_back(sample);
  return volume;
}

std::string IrradianceVolumeName(uint32_t index) {
  return "irradiance volume " + std::to_string(index);
}

// The volume record at `record`: its samples, and for a tree their triangles and links. The
// reason goes to *why when a part is damaged.
bool ReadIrradianceVolume(const ImageView& image, uint64_t record, IrradianceVolume* volume,
                          std::string* why) {
  // The record stores the samples' place as an offset into the same block, not as a pointer. The
  // caller has already checked that the 16 bytes of the record lie inside the image.
  uint32_t array = 0;
  image.Read(record, &array);
  image.Read(record + 4, &volume->kind);
  image.Read(record + 6, &volume->root);
  image.Read(record + 8, &volume->priority);
  image.Read(record + 12, &volume->fadeTime);
  const uint32_t kind = volume->kind;
  if (kind == 0) {
    *why = "has no samples";
    return false;
  }
  // The product is taken in 64 bits. This one check covers the fixed part of every sample, so the
  // loop below reads those fields without testing each one; only the triangles, stored elsewhere,
  // need their own check.
  if (array == 0 || !image.Contains(array, uint64_t(kind) * kIrradianceSampleRecordSize)) {
    *why = "has samples outside the block";
    return false;
  }
  // Kinds 1 and 2 never use root, triangles or links, so those fields are neither read nor checked
  // for them.
  const bool tree = kind >= 3;
  if (tree && volume->root >= kind) {
    *why = "has its tree's root outside its samples";
    return false;
  }
  volume->samples.resize(kind);
  for (uint32_t i = 0; i < kind; ++i) {
    const uint64_t at = array + uint64_t(i) * kIrradianceSampleRecordSize;
    IrradianceSample& sample = volume->samples[i];
    image.Read(at, &sample.position);
    image.Read(at + 8, &sample.irradiance);
    image.Read(at + 116, &sample.direction);
    image.Read(at + 128, &sample.colour);
    if (!tree) continue;
    uint32_t triangles = 0;
    uint32_t triangleCount = 0;
    image.Read(at + 132, &triangles);
    image.Read(at + 136, &triangleCount);
    if (triangleCount != 0) {
      // Three bytes per triangle, one for each corner. A count above zero with offset 0 counts as
      // damage, while a count of zero is accepted whatever the offset says.
      const uint8_t* bytes = triangles != 0 ? image.At(triangles, uint64_t(triangleCount) * 3) : nullptr;
      if (bytes == nullptr) {
        *why = "has a sample's triangles outside the block";
        return false;
      }
      sample.triangles.resize(triangleCount);
      for (uint32_t t = 0; t < triangleCount; ++t) {
        for (int v = 0; v < 3; ++v) {
          const uint8_t vertex = bytes[t * 3 + v];
          // A corner is used later as a direct index into samples, with no further test, so it has
          // to be below kind here. Being a byte, it can name only samples 0 to 255, even in a
          // larger volume.
          if (vertex >= kind) {
            *why = "has a triangle naming a sample it lacks";
            return false;
          }
          sample.triangles[t][v] = vertex;
        }
      }
    }
    // The stored links are block offsets of sample records and become indices here. With the array
    // at 1000, a link of 1320 gives (1320 - 1000) / 160 = 2. An offset of 0 means no child and
    // leaves kIrradianceNoSample in place.
    int32_t* links[2] = {&sample.lower, &sample.upper};
    for (int side = 0; side < 2; ++side) {
      uint32_t target = 0;
      image.Read(at + 144 + 4 * side, &target);
      if (target == 0) continue;
      // The lower bound is tested first because the subtraction is unsigned: a target before the
      // array would otherwise wrap to a large number. The remainder test refuses offsets that fall
      // in the middle of a sample record.
      if (target < array || (target - array) % kIrradianceSampleRecordSize != 0 ||
          (target - array) / kIrradianceSampleRecordSize >= kind) {
        *why = "has a tree link outside its samples";
        return false;
      }
      *links[side] = static_cast<int32_t>((target - array) / kIrradianceSampleRecordSize);
    }
  }
  if (tree) {
    // Every sample reached from the root once: a link back up or across would walk for ever
    // or twice.
    std::vector<uint8_t> seen(kind, 0);
    // An explicit stack is used, so a damaged chain of links cannot recurse without end during the
    // check. Passing it is what lets IrradianceNearestFrom recurse later with no guard of its own.
    // A sample that is not reached from the root does not make the volume fail.
    std::vector<int32_t> pending{volume->root};
    while (!pending.empty()) {
      const int32_t at = pending.back();
      pending.pop_back();
      if (seen[static_cast<size_t>(at)] != 0) {
        *why = "has a tree that reaches a sample twice";
        return false;
      }
      seen[static_cast<size_t>(at)] = 1;
      const IrradianceSample& sample = volume->samples[static_cast<size_t>(at)];
      if (sample.lower != kIrradianceNoSample) pending.push_back(sample.lower);
      if (sample.upper != kIrradianceNoSample) pending.push_back(sample.upper);
    }
  }
  volume->usable = true;
  return true;
}

// ---- sampling ----

uint8_t IrradianceScaledByte(uint8_t value, float weight) {
  // 16.16 fixed point; weights are fractions of one.
  const float clamped = weight > 0.0f ? (weight < 1.0f ? weight : 1.0f) : 0.0f;
  // A weight of 1 gives 65536, so a byte keeps its full value: 255 * 65536 >> 16 is 255. A weight
  // of 0.5 gives 32768 and 255 becomes 127, as the fraction is cut off. The largest product still
  // fits 32 bits.
  const uint32_t fixed = static_cast<uint32_t>(std::floor(clamped * 65536.0f));
  return static_cast<uint8_t>((uint32_t(value) * fixed) >> 16);
}

// Adds count weighted samples to the lighting, clearing it first when replace is set. The weights
// are not normalised here, so the caller decides what they sum to; a fade relies on this by
// calling twice with weights that share one whole.
void IrradianceTake(const IrradianceSample* const* samples, const float* weights, int count,
                    bool replace, RenderNodeLighting& lighting) {
  if (replace) {
    std::memset(lighting.irradiance, 0, sizeof(lighting.irradiance));
    std::memset(lighting.direction, 0, sizeof(lighting.direction));
    std::memset(lighting.colour, 0, sizeof(lighting.colour));
  }
  for (int i = 0; i < count; ++i) {
    const IrradianceSample& sample = *samples[i];
    const float w = weights[i];
    for (int c = 0; c < 27; ++c) lighting.irradiance[c] += sample.irradiance[c] * w;
    for (int c = 0; c < 3; ++c) lighting.direction[c] += sample.direction[c] * w;
    for (int c = 0; c < 4; ++c) {
      // Each share is cut to a whole byte before it is added, so a blend may lose a little: two
      // samples of 255 at weight 0.5 give 127 + 127 = 254. The cast wraps a sum above 255 instead
      // of holding it there.
      lighting.colour[c] = static_cast<uint8_t>(lighting.colour[c] + IrradianceScaledByte(sample.colour[c], w));
    }
  }
}

// Searches the tree below `at`, splitting on x and y in turn. The near side is searched first, so
// that *bestDistance is already small when the far side is considered. Distances are squared
// throughout. The strict comparison keeps the sample found first on a tie, and children are
// measured before their parent.
void IrradianceNearestFrom(const IrradianceVolume& volume, int32_t at, int axis, const float p[2],
                           int32_t* best, float* bestDistance) {
  if (at == kIrradianceNoSample) return;
  const IrradianceSample& sample = volume.samples[static_cast<size_t>(at)];
  const float d = p[axis] - sample.position[axis];
  const int32_t first = d < 0.0f ? sample.lower : sample.upper;
  const int32_t second = d < 0.0f ? sample.upper : sample.lower;
  IrradianceNearestFrom(volume, first, 1 - axis, p, best, bestDistance);
  // Points across the split are at least |d| away, so the far side matters only if d * d is under
  // the best so far. With p at x = 3 and a split at x = 5, d is -2: lower is searched first, and
  // upper only if the best squared distance is above 4. This holds only when lower and upper lie
  // on their own sides of the split.
  if (d * d < *bestDistance) IrradianceNearestFrom(volume, second, 1 - axis, p, best, bestDistance);
  const float dx = p[0] - sample.position[0];
  const float dy = p[1] - sample.position[1];
  const float distance = dx * dx + dy * dy;
  if (distance < *bestDistance) {
    *bestDistance = distance;
    *best = at;
  }
}

// The closest point of the triangle (a, a + e0 s + e1 t) to p, by the region of p: its
// parameters, and whether p lies inside. False for a triangle with no area.
bool IrradianceClosestOnTriangle(const float a[2], const float b[2], const float c[2],
                                 const float p[2], float* sOut, float* tOut, bool* inside) {
  // The squared distance to a + e0 s + e1 t is a quadratic in s and t, and ea to ee are its
  // coefficients. Its unbounded minimum is found first; if that lies outside the triangle, the
  // signs of s, t and the sum tell which edges or corner to search instead.
  const float e0[2] = {b[0] - a[0], b[1] - a[1]};
  const float e1[2] = {c[0] - a[0], c[1] - a[1]};
  const float dv[2] = {a[0] - p[0], a[1] - p[1]};
  const float ea = e0[0] * e0[0] + e0[1] * e0[1];
  const float eb = e0[0] * e1[0] + e0[1] * e1[1];
  const float ec = e1[0] * e1[0] + e1[1] * e1[1];
  const float ed = e0[0] * dv[0] + e0[1] * dv[1];
  const float ee = e1[0] * dv[0] + e1[1] * dv[1];
  const float det = ea * ec - eb * eb;
  // Written as a negated comparison so that a NaN from bad positions is refused as well as a zero
  // area. It also ensures that ea, ec and the slanted edge's denominator are not zero in the
  // divisions below.
  if (!(det > 0.0f)) return false;
  // Both are still scaled by det, which puts the division off to the one region that needs it. For
  // a = (0,0), b = (2,0), c = (0,2) and p = (0.5,0.5), det is 16 and s and t are both 4, so the
  // sum of 8 is within det and the result is 0.25 and 0.25.
  float s = eb * ee - ec * ed;
  float t = eb * ed - ea * ee;
  *inside = false;
  if (s + t <= det) {
    if (s < 0.0f) {
      if (t < 0.0f) {  // region 4
        // Beyond corner a, the nearest point may lie on either edge that meets there. A negative
        // ed means the distance falls when moving from a towards b, so that edge is taken;
        // otherwise the edge towards c is tried, and a itself is the answer if neither helps.
        if (ed < 0.0f) {
          t = 0.0f;
          s = -ed >= ea ? 1.0f : -ed / ea;
        } else {
          s = 0.0f;
          t = ee >= 0.0f ? 0.0f : (-ee >= ec ? 1.0f : -ee / ec);
        }
      } else {  // region 3
        s = 0.0f;
        // With s held at 0 the minimum along the edge from a to c is at t = -ee / ec, clamped to 0
        // and 1 so the point stays between the corners.
        t = ee >= 0.0f ? 0.0f : (-ee >= ec ? 1.0f : -ee / ec);
      }
    } else if (t < 0.0f) {  // region 5
      t = 0.0f;
      s = ed >= 0.0f ? 0.0f : (-ed >= ea ? 1.0f : -ed / ea);
    } else {  // region 0: inside
      s /= det;
      t /= det;
      *inside = true;
    }
  } else if (s < 0.0f) {  // region 2
    const float tmp0 = eb + ed;
    const float tmp1 = ec + ee;
    // Beyond corner c, the comparison shows whether moving from c towards b shortens the distance.
    // If it does, the point is on the slanted edge, where s + t is 1; if not, it is on the edge
    // from a to c.
    if (tmp1 > tmp0) {
      const float numer = tmp1 - tmp0;
      const float denom = ea - 2.0f * eb + ec;
      s = numer >= denom ? 1.0f : numer / denom;
      t = 1.0f - s;
    } else {
      s = 0.0f;
      t = tmp1 <= 0.0f ? 1.0f : (ee >= 0.0f ? 0.0f : -ee / ec);
    }
  } else if (t < 0.0f) {  // region 6
    const float tmp0 = eb + ee;
    const float tmp1 = ea + ed;
    // The same choice at corner b, with the roles of s and t exchanged.
    if (tmp1 > tmp0) {
      const float numer = tmp1 - tmp0;
      const float denom = ea - 2.0f * eb + ec;
      t = numer >= denom ? 1.0f : numer / denom;
      s = 1.0f - t;
    } else {
      t = 0.0f;
      s = tmp1 <= 0.0f ? 1.0f : (ed >= 0.0f ? 0.0f : -ed / ea);
    }
  } else {  // region 1
    // Beyond the slanted edge, t is replaced by 1 - s, leaving one unknown. In the triangle above
    // with p = (2,2), numer is 4 and denom is 8, so s and t are both 0.5 and the point is (1,1).
    const float numer = ec + ee - eb - ed;
    if (numer <= 0.0f) {
      s = 0.0f;
    } else {
      const float denom = ea - 2.0f * eb + ec;
      s = numer >= denom ? 1.0f : numer / denom;
    }
    t = 1.0f - s;
  }
  *sOut = s;
  *tOut = t;
  return true;
}

// Lights a point from the triangles listed by its nearest sample, so only a few triangles are
// tested instead of the whole volume. The first one that contains the point wins; outside them
// all, the closest point on the closest triangle is used, which holds the light steady at the
// border instead of extrapolating it.
void IrradianceSampleTree(const IrradianceVolume& volume, const RQ::Vector3& position, float weight,
                          bool replace, RenderNodeLighting& lighting) {
  const int32_t nearest = IrradianceVolume_Nearest(volume, position.x, position.y);
  if (nearest == kIrradianceNoSample) return;
  const IrradianceSample& sample = volume.samples[static_cast<size_t>(nearest)];
  const float p[2] = {position.x, position.y};
  const std::array<uint8_t, 3>* chosen = nullptr;
  float chosenS = 0.0f;
  float chosenT = 0.0f;
  float chosenDistance = FLT_MAX;
  for (const std::array<uint8_t, 3>& triangle : sample.triangles) {
    const float* a = volume.samples[triangle[0]].position;
    const float* b = volume.samples[triangle[1]].position;
    const float* c = volume.samples[triangle[2]].position;
    float s = 0.0f;
    float t = 0.0f;
    bool inside = false;
    if (!IrradianceClosestOnTriangle(a, b, c, p, &s, &t, &inside)) continue;
    if (inside) {
      chosen = &triangle;
      chosenS = s;
      chosenT = t;
      break;
    }
    const float qx = a[0] + (b[0] - a[0]) * s + (c[0] - a[0]) * t - p[0];
    const float qy = a[1] + (b[1] - a[1]) * s + (c[1] - a[1]) * t - p[1];
    const float distance = qx * qx + qy * qy;
    // The null test takes the first usable triangle even if its distance is too large to be below
    // FLT_MAX, so a far point still gets one.
    if (chosen == nullptr || distance < chosenDistance) {
      chosen = &triangle;
      chosenS = s;
      chosenT = t;
      chosenDistance = distance;
    }
  }
  if (chosen == nullptr) {
    // No triangle with an area: the nearest sample alone lights the point.
    const IrradianceSample* one[1] = {&sample};
    const float w[1] = {weight};
    IrradianceTake(one, w, 1, replace, lighting);
    return;
  }
  const IrradianceSample* three[3] = {&volume.samples[(*chosen)[0]], &volume.samples[(*chosen)[1]],
                                      &volume.samples[(*chosen)[2]]};
  // s belongs to the second corner, t to the third, and the rest to the first, so the three shares
  // add up to weight. With s and t at 0.25 and a weight of 1 they are 0.5, 0.25 and 0.25.
  const float w[3] = {weight * (1.0f - chosenS - chosenT), weight * chosenS, weight * chosenT};
  IrradianceTake(three, w, 3, replace, lighting);
}

// A held index's volume; the default for none.
const IrradianceVolume& IrradianceVolumeOrDefault(int32_t index) {
  // The lookup gives null for an empty slot's index outside the table and for a refused volume, so
  // both end at the default and the caller always has something to sample.
  const IrradianceVolume* volume = IrradianceVolumes_At(index);
  return volume != nullptr ? *volume : IrradianceVolume_Default();
}

// A held volume's priority; one gone from the table ranks lowest.
uint32_t IrradianceHeldPriority(int32_t index) {
  // Zero is the smallest unsigned priority, so a new volume of whatever priority can go ahead of
  // such an entry.
  const IrradianceVolume* volume = IrradianceVolumes_At(index);
  return volume != nullptr ? volume->priority : 0u;
}

// Call this after the slots have changed: the fade time is taken from the volume now in slot 0,
// while `from` is the index that was there before. A first volume that can't be found gives a time
// of zero.
void IrradianceStartFade(RenderNodeLighting& lighting, int32_t from) {
  lighting.previous = from;
  const IrradianceVolume* first = IrradianceVolumes_At(lighting.volumes[0]);
  const float fadeTime = first != nullptr ? first->fadeTime : 0.0f;
  if (lighting.fadeTotal > 0.0f && lighting.fadeRemaining > 0.0f) {
    // In a running fade the outgoing volume `from` had only the share 1 - f, so the new fade
    // starts it at that share and the light does not jump. With 0.4 left of 0.5, f is 0.8; a new
    // fade time of 2 then starts with 0.4 left, giving `from` 0.2 as before.
    const float f = std::fmin(lighting.fadeRemaining / lighting.fadeTotal, 1.0f);
    lighting.fadeTotal = fadeTime;
    lighting.fadeRemaining = (1.0f - f) * fadeTime;
  } else {
    lighting.fadeTotal = fadeTime;
    lighting.fadeRemaining = fadeTime;
  }
}

// The entries are matched to the structure's members by position, so their order must follow its
// declaration.
const RenderNodeLightingOps kIrradianceLightingOps = {
    &IrradianceLighting_AddVolume,
    &IrradianceLighting_RemoveVolume,
    &IrradianceLighting_Evaluate,
};

}  // namespace

// Built on the first call and kept for the whole run, so the returned reference stays valid when
// the level's table is replaced or cleared.
const IrradianceVolume& IrradianceVolume_Default() {
  static const IrradianceVolume volume = MakeDefaultIrradianceVolume();
  return volume;
}

// A damaged record does not stop the reading: later ones are still read, and out has one entry for
// each record. Only a table that does not fit the block leaves out empty. A count of 0 succeeds
// with whatever offset.
bool IrradianceVolume_ReadTable(const ImageView& image, uint32_t offset, uint32_t count,
                                std::vector<IrradianceVolume>* out, std::string* error) {
  out->clear();
  bool whole = true;
  if (count != 0 && (offset == 0 || !image.Contains(offset, uint64_t(count) * kIrradianceVolumeRecordSize))) {
    if (error != nullptr) *error = "the irradiance volume table does not fit the block";
    return false;
  }
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string why;
    IrradianceVolume& volume = (*out)[i];
    if (ReadIrradianceVolume(image, offset + uint64_t(i) * kIrradianceVolumeRecordSize, &volume, &why)) {
      continue;
    }
    // Parts read before the damage was found are dropped, so no half-checked triangles or links
    // remain. The flag `whole` is still true only at the first failure, which is how the first
    // reason is kept.
    volume.samples.clear();
    volume.usable = false;
    if (whole && error != nullptr) *error = IrradianceVolumeName(i) + " " + why;
    whole = false;
  }
  return whole;
}

// A false result is reported but the table is taken all the same, since the sound volumes in it
// can still be used.
void IrradianceVolumes_Receive(const CameraZoneTableView& table) {
  std::vector<IrradianceVolume> volumes;
  std::string error;
  if (!IrradianceVolume_ReadTable(table.image, table.offset, table.count, &volumes, &error)) {
    PRINT_alert("IrradianceVolumes: %s; such a volume lights nothing\n", error.c_str());
  }
  gIrradianceVolumes = std::move(volumes);
}

// Takes the volumes as they are, without the reader's checks. The caller must set usable and keep
// corners, links and root inside samples, with no loop in the tree, because sampling relies on
// this.
void IrradianceVolumes_Set(std::vector<IrradianceVolume> volumes) {
  gIrradianceVolumes = std::move(volumes);
}

void IrradianceVolumes_Clear() { gIrradianceVolumes.clear(); }

int32_t IrradianceVolumes_Count() { return static_cast<int32_t>(gIrradianceVolumes.size()); }

// The pointer leads into the table and goes stale when the table is received, set or cleared, so
// keep the index between calls and look it up again.
const IrradianceVolume* IrradianceVolumes_At(int32_t index) {
  if (index < 0 || index >= IrradianceVolumes_Count()) return nullptr;
  const IrradianceVolume& volume = gIrradianceVolumes[static_cast<size_t>(index)];
  return volume.usable ? &volume : nullptr;
}

int32_t IrradianceVolume_Nearest(const IrradianceVolume& volume, float x, float y) {
  // Only kinds of 3 and up have a tree. The root is tested against the samples actually present,
  // which also turns away a volume whose samples were cleared.
  if (volume.kind < 3 || volume.root >= volume.samples.size()) return kIrradianceNoSample;
  const float p[2] = {x, y};
  int32_t best = kIrradianceNoSample;
  float bestDistance = FLT_MAX;
  IrradianceNearestFrom(volume, volume.root, 0, p, &best, &bestDistance);
  return best;
}

void IrradianceVolume_Sample(const IrradianceVolume& volume, const RQ::Vector3& position,
                             float weight, bool replace, RenderNodeLighting& lighting) {
  if (volume.samples.empty()) return;
  if (volume.kind == 1) {
    const IrradianceSample* one[1] = {&volume.samples[0]};
    IrradianceTake(one, &weight, 1, replace, lighting);
    return;
  }
  if (volume.kind == 2 && volume.samples.size() >= 2) {
    const IrradianceSample& a = volume.samples[0];
    const IrradianceSample& b = volume.samples[1];
    const float abx = b.position[0] - a.position[0];
    const float aby = b.position[1] - a.position[1];
    const float length2 = abx * abx + aby * aby;
    float t = 0.0f;
    // Two samples at one place: the first lights the point.
    if (length2 > 0.0f) {
      // Projects the point onto the line from a to b and clamps it to the segment. With a at
      // (0,0), b at (4,0) and the point at (1,3), t is 4 / 16 = 0.25, so a gets 0.75 of the weight
      // and b 0.25. Past either end the nearer sample has it all.
      t = ((position.x - a.position[0]) * abx + (position.y - a.position[1]) * aby) / length2;
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    const IrradianceSample* two[2] = {&a, &b};
    const float w[2] = {weight * (1.0f - t), weight * t};
    IrradianceTake(two, w, 2, replace, lighting);
    return;
  }
  if (volume.kind >= 3) IrradianceSampleTree(volume, position, weight, replace, lighting);
}

void IrradianceLighting_AddVolume(RenderNodeLighting& lighting, uint32_t volumeIndex) {
  // Larger values would not survive the cast to the signed index that the slots hold.
  if (volumeIndex > static_cast<uint32_t>(INT32_MAX)) return;
  const auto index = static_cast<int32_t>(volumeIndex);
  const IrradianceVolume* volume = IrradianceVolumes_At(index);
  if (volume == nullptr) return;
  constexpr int kSlots = RenderNodeLighting::kVolumeSlots;
  // The slots fill from the front, so a taken last slot means all are full. A further volume is
  // then turned away even if its priority is higher, and no held one is pushed out.
  if (lighting.volumes[kSlots - 1] != RenderNodeLighting::kNoVolume) return;
  const int32_t oldFirst = lighting.volumes[0];
  for (int i = 0; i < kSlots; ++i) {
    const int32_t held = lighting.volumes[i];
    if (held == RenderNodeLighting::kNoVolume) {
      lighting.volumes[i] = index;
      break;
    }
    if (held == index) return;
    // Equality counts, so the latest of equal priorities goes ahead: a 3 added to slots of 5 and 3
    // lands between them. The shift runs from the back so that no entry is overwritten before it
    // is copied; the last slot is known to be empty.
    if (IrradianceHeldPriority(held) <= volume->priority) {
      for (int j = kSlots - 1; j > i; --j) lighting.volumes[j] = lighting.volumes[j - 1];
      lighting.volumes[i] = index;
      break;
    }
  }
  // Entering an empty list starts no fade, because there is no earlier volume to fade from.
  // Neither does an insertion behind slot 0.
  if (lighting.volumes[0] != oldFirst && oldFirst != RenderNodeLighting::kNoVolume) {
    IrradianceStartFade(lighting, oldFirst);
  }
}

void IrradianceLighting_RemoveVolume(RenderNodeLighting& lighting, uint32_t volumeIndex) {
  if (volumeIndex > static_cast<uint32_t>(INT32_MAX)) return;
  const auto index = static_cast<int32_t>(volumeIndex);
  constexpr int kSlots = RenderNodeLighting::kVolumeSlots;
  const int32_t oldFirst = lighting.volumes[0];
  for (int i = 0; i < kSlots; ++i) {
    if (lighting.volumes[i] != index) continue;
    // Closing the gap keeps the order and leaves the free slots at the end, which the full test in
    // IrradianceLighting_AddVolume depends on.
    for (int j = i; j + 1 < kSlots; ++j) lighting.volumes[j] = lighting.volumes[j + 1];
    lighting.volumes[kSlots - 1] = RenderNodeLighting::kNoVolume;
    // A fade needs a successor in slot 0; when the last held volume goes, none is started.
    if (i == 0 && lighting.volumes[0] != RenderNodeLighting::kNoVolume) {
      IrradianceStartFade(lighting, oldFirst);
    }
    return;
  }
}

// Fills the node's lighting for one position and returns the state it also stores: 0 while a
// previous volume is set, 1 otherwise. It reads the fade values without advancing them.
uint8_t IrradianceLighting_Evaluate(RenderNodeLighting& lighting, const RQ::Vector3& position) {
  if (lighting.previous != RenderNodeLighting::kNoVolume) {
    const IrradianceVolume& current = IrradianceVolumeOrDefault(lighting.volumes[0]);
    const float f = lighting.fadeTotal > 0.0f ? lighting.fadeRemaining / lighting.fadeTotal : 0.0f;
    // This pass must come first, as it clears the lighting before the previous volume is added.
    // With 0.4 left of 0.5, f is 0.8, so the current volume has a share of 0.2 and the previous
    // one 0.8.
    IrradianceVolume_Sample(current, position, 1.0f - f, true, lighting);
    if (const IrradianceVolume* previous = IrradianceVolumes_At(lighting.previous)) {
      IrradianceVolume_Sample(*previous, position, f, false, lighting);
    }
    lighting.state = 0;
    return lighting.state;
  }
  const IrradianceVolume& first = IrradianceVolumeOrDefault(lighting.volumes[0]);
  if (first.kind >= 2) {
    IrradianceVolume_Sample(first, position, 1.0f, true, lighting);
  } else if (!first.samples.empty()) {
    // A single sample is the same at every position, so its irradiance is copied without any
    // weighting. The direction and colour are not written on this path.
    std::memcpy(lighting.irradiance, first.samples[0].irradiance, sizeof(lighting.irradiance));
  }
  lighting.state = 1;
  return lighting.state;
}

const RenderNodeLightingOps* IrradianceLighting_Ops() { return &kIrradianceLightingOps; }
