#pragma once

// A level block holding an irradiance volume table, written from the stored layout: 16-byte
// volume records {sample array offset, kind (u16), tree root (u16), priority, fade seconds},
// 160-byte samples {x, y, 27 irradiance floats, direction, four colour bytes, triangle list
// offset and count, a reserved word, lower and upper child offsets, 8 reserved bytes} and the
// triangle lists as byte triples. Offsets count from the block's start; 0 is null.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace irradiance_block {

struct Sample {
  float x = 0.0f;
  float y = 0.0f;
  float irradiance[27] = {};
  float direction[3] = {};
  uint8_t colour[4] = {};
  std::vector<std::array<uint8_t, 3>> triangles;
  int lower = -1;  // sample index, -1 none
  int upper = -1;
};

struct Volume {
  uint16_t kind = 0;  // the stored kind; samples.size() unless a test lies
  uint16_t root = 0;
  uint32_t priority = 0;
  float fadeTime = 0.0f;
  std::vector<Sample> samples;
};

class Block {
 public:
  // The table's offset in the block.
  uint32_t TableOffset() const { return kTableAt; }

  // The volumes' records first, then each volume's samples and their triangles.
  std::vector<uint8_t> Build(const std::vector<Volume>& volumes) const {
    std::vector<uint8_t> out(kTableAt + volumes.size() * 16, 0);
    for (size_t v = 0; v < volumes.size(); ++v) {
      const Volume& volume = volumes[v];
      const uint32_t array = static_cast<uint32_t>(out.size());
      out.resize(out.size() + volume.samples.size() * 160, 0);
      const size_t record = kTableAt + v * 16;
      Put32(out, record, volume.samples.empty() ? 0 : array);
      Put16(out, record + 4, volume.kind);
      Put16(out, record + 6, volume.root);
      Put32(out, record + 8, volume.priority);
      PutFloat(out, record + 12, volume.fadeTime);
      for (size_t i = 0; i < volume.samples.size(); ++i) {
        const Sample& s = volume.samples[i];
        const size_t at = array + i * 160;
        PutFloat(out, at, s.x);
        PutFloat(out, at + 4, s.y);
        for (int c = 0; c < 27; ++c) PutFloat(out, at + 8 + 4 * c, s.irradiance[c]);
        for (int c = 0; c < 3; ++c) PutFloat(out, at + 116 + 4 * c, s.direction[c]);
        std::memcpy(&out[at + 128], s.colour, 4);
        Put32(out, at + 144, s.lower < 0 ? 0 : array + static_cast<uint32_t>(s.lower) * 160);
        Put32(out, at + 148, s.upper < 0 ? 0 : array + static_cast<uint32_t>(s.upper) * 160);
      }
      for (size_t i = 0; i < volume.samples.size(); ++i) {
        const Sample& s = volume.samples[i];
        if (s.triangles.empty()) continue;
        const uint32_t list = static_cast<uint32_t>(out.size());
        for (const auto& triangle : s.triangles) out.insert(out.end(), triangle.begin(), triangle.end());
        const size_t at = array + i * 160;
        Put32(out, at + 132, list);
        Put32(out, at + 136, static_cast<uint32_t>(s.triangles.size()));
      }
    }
    return out;
  }

  static void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); }
  static void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); }
  static void PutFloat(std::vector<uint8_t>& out, size_t at, float v) { std::memcpy(&out[at], &v, 4); }

 private:
  static constexpr uint32_t kTableAt = 16;
};

}  // namespace irradiance_block
