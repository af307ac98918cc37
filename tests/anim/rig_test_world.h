#pragma once

// What the rig tests share: the generated rig stream, bank and skeleton (tools/datagen/rigs.py,
// committed as fuzz seeds), a reader that hands the stream's records to the rig handler as the
// level's stream reader would, and a small grid of square cells that counts its links.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/runtime_rigs/rig_grid.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "anim_test_data.h"
#include "engine/name_hash.h"
#include "engine/resource_types.h"

// The stream's names as the generator hashes them.
inline uint32_t RigName32(const char* text) { return Crc32String(text); }

// Hands every record of a level stream to the handler: summary, then begin, fields, end.
// False when the stream is not laid out as a stream (the fuzz target's records stop there).
inline bool RigFeedStream(RQ::CResourceTypeHandler& handler, const uint8_t* data, size_t size) {
  auto word = [&](size_t at, uint32_t* out) {
    if (at + 4 > size) return false;
    std::memcpy(out, data + at, 4);
    return true;
  };
  uint32_t items = 0;
  if (!word(20, &items)) return false;
  size_t at = 24;
  for (uint32_t i = 0; i < items; ++i, at += 8) {
    uint32_t type = 0, count = 0;
    if (!word(at, &type) || !word(at + 4, &count)) return false;
    const RQ::TypeSummaryCount summary{static_cast<int32_t>(count), -1};
    handler.OnTypeSummary(&type, &summary);
  }
  while (at + 20 <= size) {
    uint32_t name = 0, type = 0, entrySize = 0, fields = 0;
    word(at, &name);
    word(at + 4, &type);
    word(at + 8, &entrySize);
    word(at + 16, &fields);
    if (entrySize < 20 || at + entrySize > size) return false;
    const size_t end = at + entrySize;
    const bool open = handler.OnEntryBegin(&type, name);
    size_t f = at + 20;
    for (uint32_t i = 0; i < fields && f + 12 <= end; ++i) {
      uint32_t fieldSize = 0, fieldType = 0;
      word(f + 4, &fieldType);
      word(f + 8, &fieldSize);
      if (f + 12 + fieldSize > end) break;
      // The reader delivers a field whole, in a buffer of its own (as its window does).
      std::vector<uint8_t> copy(data + f, data + f + 12 + fieldSize);
      const auto* record = reinterpret_cast<const RQ::FieldRecord*>(copy.data());
      if (open) handler.OnField(&type, name, &record);
      f += 12 + fieldSize;
      if (fieldType == RQ::kFieldTypeList) f += (4 - f % 4) % 4;
    }
    if (open) handler.OnEntryEnd(&type, name);
    at = end;
  }
  return true;
}

// One field as the stream stores it, for hand-made records.
struct RigTestField {
  std::vector<uint8_t> bytes;
  RigTestField(uint32_t key, uint32_t type, std::initializer_list<uint32_t> words) {
    const uint32_t header[3] = {key, type, static_cast<uint32_t>(words.size() * 4)};
    bytes.resize(12 + words.size() * 4);
    std::memcpy(bytes.data(), header, 12);
    size_t at = 12;
    for (uint32_t w : words) {
      std::memcpy(bytes.data() + at, &w, 4);
      at += 4;
    }
  }
  static RigTestField Floats(uint32_t key, std::initializer_list<float> values) {
    RigTestField field(key, RQ::kFieldTypeFloatArray, {});
    const uint32_t size = static_cast<uint32_t>(values.size() * 4);
    field.bytes.resize(12 + size);
    std::memcpy(field.bytes.data() + 8, &size, 4);
    size_t at = 12;
    for (float v : values) {
      std::memcpy(field.bytes.data() + at, &v, 4);
      at += 4;
    }
    return field;
  }
};

inline void RigFeedRecord(RQ::CResourceTypeHandler& handler, uint32_t type, uint32_t id,
                          const std::vector<RigTestField>& fields) {
  handler.OnEntryBegin(&type, id);
  for (const RigTestField& field : fields) {
    const auto* record = reinterpret_cast<const RQ::FieldRecord*>(field.bytes.data());
    handler.OnField(&type, id, &record);
  }
  handler.OnEntryEnd(&type, id);
}

inline void RigAnnounce(RQ::CResourceTypeHandler& handler, uint32_t type, int32_t count) {
  const RQ::TypeSummaryCount summary{count, -1};
  handler.OnTypeSummary(&type, &summary);
}

// A grid of 8 x 8 cells of 10 over [-40, 40): each cell a list headed by a node of its own; a
// visit walks every cell (the tests hold few rigs) with the straight distance.
struct RigTestGrid {
  struct Head final : GridNode {
    uint32_t GetTypeId() const override { return 0; }
    void GetPosition(float* out3) const override { out3[0] = out3[1] = out3[2] = 0.0f; }
  };
  static RigTestGrid*& Current() {
    static RigTestGrid* grid = nullptr;
    return grid;
  }
  static int CellOf(const float* p) {
    if (!(p[0] >= -40.0f && p[0] < 40.0f && p[1] >= -40.0f && p[1] < 40.0f)) return -1;
    return static_cast<int>((p[1] + 40.0f) / 10.0f) * 8 + static_cast<int>((p[0] + 40.0f) / 10.0f);
  }
  static bool Link(GridNode* node) {
    RigTestGrid* grid = Current();
    float p[3];
    node->GetPosition(p);
    const int cell = CellOf(p);
    if (grid == nullptr || cell < 0) return false;
    ++grid->links;
    Head& head = grid->cells[cell];
    node->SetGridNext(head.GetGridNext());
    node->SetGridPrev(&head);
    if (head.GetGridNext() != nullptr) head.GetGridNext()->SetGridPrev(node);
    head.SetGridNext(node);
    return true;
  }
  static RigQuery* Visit(RigQuery* query, float radiusSquared) {
    RigTestGrid* grid = Current();
    if (grid == nullptr || CellOf(query->centre) < 0) return nullptr;
    ++grid->visits;
    query->count = 0;
    for (Head& head : grid->cells) {
      for (GridNode* n = head.GetGridNext(); n != nullptr; n = n->GetGridNext()) {
        float p[3];
        n->GetPosition(p);
        const float dx = p[0] - query->centre[0], dy = p[1] - query->centre[1], dz = p[2] - query->centre[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 <= radiusSquared && query->count < query->capacity) {
          query->results[query->count] = static_cast<CRuntimeRig*>(n);
          query->costs[query->count++] = std::sqrt(d2);
        }
      }
    }
    return query;
  }
  int CellHolding(const GridNode* node) const {
    for (int c = 0; c < 64; ++c) {
      for (const GridNode* n = cells[c].GetGridNext(); n != nullptr; n = n->GetGridNext()) {
        if (n == node) return c;
      }
    }
    return -1;
  }
  void Install() {
    Current() = this;
    RigGrid_Install(&RigTestGrid::Link, &RigTestGrid::Visit);
  }
  void Uninstall() {
    RigGrid_Install(nullptr, nullptr);
    for (Head& head : cells) {
      while (GridNode* n = head.GetGridNext()) n->UnlinkFromGrid();
    }
    Current() = nullptr;
  }
  Head cells[64];
  int links = 0;
  int visits = 0;
};

// The rig bank and skeleton (a BankWorld), the handler (from the start-up call) and the test
// grid. Start in SetUp, Stop in TearDown.
struct RigWorld : BankWorld {
  void Start() {
    RQ::ResourceTypes_Init();
    BankWorld::Start("rigs.bnk", "anim\\Rigs.bnk", "rig.skl");
    if (::testing::Test::HasFatalFailure()) return;
    stream = ReadAnimTestSeed("resource_stream", "rigs");
    grid.Install();
    ASSERT_TRUE(RuntimeRig_RegisterTypes());
    handler = RuntimeRig_Handler();
    ASSERT_NE(handler, nullptr);
  }
  // The level's records read, with or without the skeleton.
  void ReadLevel(bool withSkeleton = true) {
    if (withSkeleton) handler->UseSkeleton(skeleton.get());
    ASSERT_TRUE(RigFeedStream(*handler, stream.data(), stream.size()));
  }
  void Stop() {
    RuntimeRig_UnregisterTypes();
    handler = nullptr;
    grid.Uninstall();
    RQ::ResourceTypes_Shutdown();
    BankWorld::Stop();
  }

  std::vector<uint8_t> stream;
  RigTestGrid grid;
  CRuntimeRigHandler* handler = nullptr;
};

// A rig of the handler's records by its name.
inline CRuntimeRig* RigRecordNamed(CRuntimeRigHandler* handler, const char* name) {
  for (uint32_t i = 0; i < handler->RigCount(); ++i) {
    if (handler->RigAt(i)->id == RigName32(name)) return handler->RigAt(i);
  }
  return nullptr;
}
