#pragma once

// A navigation block of square regions on a grid, as a level carries it: vertex array, region
// records with their index lists and portals, and a BSP of axis-aligned splits. Cells can be
// left out, pairs of cells kept apart, regions closed or given a cost; the bytes can be patched
// to make damaged forms.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "object/data/property_database.h"

struct NavTestGrid {
  int32_t width = 1;
  int32_t height = 1;
  float size = 4.0f;
  float originX = 0.0f, originY = 0.0f;
  // Whether a cell is walkable; whether two neighbouring cells share a portal.
  std::function<bool(int32_t x, int32_t y)> present = [](int32_t, int32_t) { return true; };
  std::function<bool(int32_t x0, int32_t y0, int32_t x1, int32_t y1)> joined =
      [](int32_t, int32_t, int32_t, int32_t) { return true; };
  std::function<float(int32_t x, int32_t y)> height_at = [](int32_t, int32_t) { return 0.0f; };
  // The cost multiplier a region carries in the file.
  std::function<float(int32_t x, int32_t y)> cost_at = [](int32_t, int32_t) { return 1.0f; };
  // Moves a grid vertex in x and y (null: the grid's own place); the BSP keeps the grid lines.
  std::function<void(int32_t x, int32_t y, float* xy)> move_vertex;
  // Above 0, a portal is a door of this half-width at the middle of the cells' shared side,
  // with walls either side of it, so that every path crosses it at one point.
  float door = 0.0f;
};

inline NavTestGrid NavGrid(int32_t w, int32_t h) {
  NavTestGrid g;
  g.width = w;
  g.height = h;
  return g;
}

struct NavTestBlock {
  std::vector<uint8_t> bytes;
  NavRegionSection section;
  std::vector<int32_t> regionOf;  // cell -> region, -1 when absent
  uint32_t regionOffset = 0, vertexOffset = 0, bspTableOffset = 0, bspNodesOffset = 0;
  int32_t width = 0;

  int32_t Region(int32_t x, int32_t y) const { return regionOf[y * width + x]; }
  void Refresh() { section.image = ImageView(bytes.data(), bytes.size()); }
  template <typename T>
  void Put(uint32_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
  }
  uint32_t RegionRecord(int32_t r) const { return regionOffset + 20u * static_cast<uint32_t>(r); }
};

inline NavTestBlock NavBuildGrid(const NavTestGrid& g) {
  NavTestBlock b;
  b.width = g.width;
  std::vector<uint8_t>& out = b.bytes;
  auto put32 = [&](uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
  };
  auto putf = [&](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(v);
  };
  out.assign(0x70, 0);  // room for a header; the section words are not read from it here
  const int32_t vw = g.width + 1;
  // The grid's vertices first, then the doors' (in the order the regions make them).
  std::vector<float> vertices;
  for (int32_t y = 0; y <= g.height; ++y) {
    for (int32_t x = 0; x <= g.width; ++x) {
      float xy[2] = {g.originX + static_cast<float>(x) * g.size, g.originY + static_cast<float>(y) * g.size};
      if (g.move_vertex) g.move_vertex(x, y, xy);
      vertices.insert(vertices.end(), {xy[0], xy[1], g.height_at(x, y)});
    }
  }
  b.regionOf.assign(static_cast<size_t>(g.width * g.height), -1);
  int32_t regions = 0;
  for (int32_t y = 0; y < g.height; ++y) {
    for (int32_t x = 0; x < g.width; ++x) {
      if (g.present(x, y)) b.regionOf[y * g.width + x] = regions++;
    }
  }
  auto regionAt = [&](int32_t x, int32_t y) {
    return x < 0 || y < 0 || x >= g.width || y >= g.height ? -1 : b.regionOf[y * g.width + x];
  };
  struct Cell {
    std::vector<uint16_t> list;
    std::vector<uint8_t> portals;  // 4 bytes each
    float cost;
  };
  std::vector<Cell> cells(static_cast<size_t>(regions));
  for (int32_t y = 0; y < g.height; ++y) {
    for (int32_t x = 0; x < g.width; ++x) {
      const int32_t r = regionAt(x, y);
      if (r < 0) continue;
      Cell& cell = cells[static_cast<size_t>(r)];
      cell.cost = g.cost_at(x, y);
      const uint16_t corner[4] = {static_cast<uint16_t>(y * vw + x), static_cast<uint16_t>(y * vw + x + 1),
                                  static_cast<uint16_t>((y + 1) * vw + x + 1), static_cast<uint16_t>((y + 1) * vw + x)};
      const int32_t nx[4] = {x, x + 1, x, x - 1}, ny[4] = {y - 1, y, y + 1, y};
      for (int e = 0; e < 4; ++e) {
        const int32_t n = regionAt(nx[e], ny[e]);
        const bool portal = n >= 0 && g.joined(x, y, nx[e], ny[e]) && g.joined(nx[e], ny[e], x, y);
        cell.list.push_back(corner[e]);
        uint8_t first = static_cast<uint8_t>(e), second = static_cast<uint8_t>((e + 1) % 4);
        if (portal && g.door > 0.0f) {
          // Copies: the doors' vertices grow the array.
          const float a[3] = {vertices[3u * corner[e]], vertices[3u * corner[e] + 1], vertices[3u * corner[e] + 2]};
          const uint32_t k = 3u * corner[(e + 1) % 4];
          const float c[3] = {vertices[k], vertices[k + 1], vertices[k + 2]};
          const float dx = c[0] - a[0], dy = c[1] - a[1];
          const float len = std::sqrt(dx * dx + dy * dy);
          const float half = g.door / len;
          for (float t : {0.5f - half, 0.5f + half}) {
            cell.list.push_back(static_cast<uint16_t>(vertices.size() / 3));
            vertices.insert(vertices.end(), {a[0] + t * dx, a[1] + t * dy, a[2] + t * (c[2] - a[2])});
          }
          first = static_cast<uint8_t>(cell.list.size() - 2);
          second = static_cast<uint8_t>(cell.list.size() - 1);
        }
        if (!portal) continue;
        const uint16_t word = static_cast<uint16_t>(n);
        cell.portals.insert(cell.portals.end(), {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8),
                                                 first, second});
      }
    }
  }
  b.vertexOffset = static_cast<uint32_t>(out.size());
  for (float f : vertices) putf(f);
  const int32_t vertexCount = static_cast<int32_t>(vertices.size() / 3);
  b.regionOffset = static_cast<uint32_t>(out.size());
  out.resize(out.size() + 20u * static_cast<uint32_t>(regions));
  for (int32_t r = 0; r < regions; ++r) {
    const Cell& cell = cells[static_cast<size_t>(r)];
    const uint32_t listAt = static_cast<uint32_t>(out.size());
    out.resize(out.size() + 2u * cell.list.size());
    std::memcpy(out.data() + listAt, cell.list.data(), 2u * cell.list.size());
    const uint32_t portalsAt = static_cast<uint32_t>(out.size());
    out.insert(out.end(), cell.portals.begin(), cell.portals.end());
    const uint8_t portals = static_cast<uint8_t>(cell.portals.size() / 4);
    uint8_t* rec = out.data() + b.regionOffset + 20u * static_cast<uint32_t>(r);
    rec[4] = static_cast<uint8_t>(cell.list.size() - portals);
    rec[5] = portals;
    rec[6] = 1;
    std::memcpy(rec + 8, &listAt, 4);
    const uint32_t pa = portals > 0 ? portalsAt : 0;
    std::memcpy(rec + 12, &pa, 4);
    std::memcpy(rec + 16, &cell.cost, 4);
  }
  // The BSP: halves of the cell range along its longer side; a range of one cell is a leaf.
  struct Node {
    float n[3];
    float d;
    int32_t front, back;
  };
  std::vector<Node> nodes;
  std::function<int32_t(int32_t, int32_t, int32_t, int32_t)> build = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) -> int32_t {
    if (x1 - x0 == 1 && y1 - y0 == 1) {
      const int32_t r = regionAt(x0, y0);
      return -(r < 0 ? regions : r) - 1;  // an absent cell: a leaf beyond the set (no region)
    }
    const int32_t at = static_cast<int32_t>(nodes.size());
    nodes.push_back({});
    Node n{};
    int32_t f, k;
    if (x1 - x0 >= y1 - y0) {
      const int32_t m = (x0 + x1) / 2;
      n.n[0] = 1.0f;
      n.d = -(g.originX + static_cast<float>(m) * g.size);
      f = build(m, y0, x1, y1);
      k = build(x0, y0, m, y1);
    } else {
      const int32_t m = (y0 + y1) / 2;
      n.n[1] = 1.0f;
      n.d = -(g.originY + static_cast<float>(m) * g.size);
      f = build(x0, m, x1, y1);
      k = build(x0, y0, x1, m);
    }
    n.front = f;
    n.back = k;
    nodes[at] = n;
    return at;
  };
  if (g.width * g.height == 1) {
    nodes.push_back({{0.0f, 0.0f, 0.0f}, 0.0f, -1, -1});
  } else {
    build(0, 0, g.width, g.height);
  }
  b.bspNodesOffset = static_cast<uint32_t>(out.size());
  for (const Node& n : nodes) {
    putf(n.n[0]);
    putf(n.n[1]);
    putf(n.n[2]);
    putf(n.d);
    put32(static_cast<uint32_t>(n.front));
    put32(static_cast<uint32_t>(n.back));
  }
  b.bspTableOffset = static_cast<uint32_t>(out.size());
  put32(b.bspNodesOffset);
  put32(0);
  put32(0);
  b.section.offsets[0] = b.regionOffset;
  b.section.counts[0] = regions;
  b.section.offsets[1] = b.vertexOffset;
  b.section.counts[1] = vertexCount;
  b.section.offsets[2] = b.bspTableOffset;
  b.section.counts[2] = 1;
  b.Refresh();
  return b;
}
