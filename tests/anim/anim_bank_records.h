#pragma once

// Bank images for the tests, from the stored layout: the State header with its entry pointers,
// the shared animation table (an image of its own), the transition table, then per entry its
// record, its operation and its name.

#include <functional>
#include <string>
#include <vector>

#include "anim_records.h"

struct BankEntryDesc {
  std::string name;  // empty: a null name field
  std::function<uint32_t(AnimImageWriter&)> operation;
};

struct BankTransitionDesc {
  uint32_t from, to, value;
};

// An animation operation playing the animation with the hash.
inline std::function<uint32_t(AnimImageWriter&)> BankPlay(uint32_t animation, uint16_t events = 0) {
  return [=](AnimImageWriter& w) {
    const uint32_t at = w.Begin("Kesta::Character::AnimationOperation");
    w.U32(1);
    w.U32(1);
    w.U32(0);
    w.U32(animation);
    w.U16(events);
    const uint32_t size = events <= 2 ? 48 : 24 + 12u * events;
    while (w.Here() < at + size) w.U8(0);
    return at;
  };
}

// The shared table: k entries {hash, animation of two keys and one joint}.
inline std::vector<uint8_t> BankTable(const std::vector<uint32_t>& hashes) {
  AnimImageWriter t;
  t.U32(0);
  t.U32(0);
  t.U16(static_cast<uint16_t>(hashes.size()));
  t.U16(0);
  for (uint32_t h : hashes) {
    t.U32(h);
    t.U32(0);
  }
  for (size_t i = 0; i < hashes.size(); ++i) {
    const uint32_t at = anim_records::Animation(t, 0.5f, {0, 15}, {0x1234},
                                                [](AnimImageWriter& w, uint32_t, bool rotation) {
                                                  return rotation ? anim_records::F4Constant(w, 0, 0, 0, 32767)
                                                                  : anim_records::F3Constant(w, 1, 2, 3);
                                                });
    t.Patch32(static_cast<uint32_t>(12 + 8 * i + 4), at);
  }
  t.U32(0);
  return t.bytes;
}

inline std::vector<uint8_t> BankImage(const std::vector<BankEntryDesc>& entries,
                                      const std::vector<BankTransitionDesc>& transitions,
                                      const std::vector<uint8_t>& table) {
  AnimImageWriter w;
  const uint32_t n = static_cast<uint32_t>(entries.size());
  w.U32(0);
  w.U32(0);
  w.Raw("ASOb", 4);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U32(0);  // table offset
  w.U32(static_cast<uint32_t>(table.size()));
  w.U32(0);  // transition table
  w.U32(0);
  w.U32(n);
  w.U32(0);
  for (uint32_t i = 0; i < n; ++i) w.U32(0);
  if (!table.empty()) {
    while (w.Here() % 16 != 0) w.U8(0);
    w.Patch32(24, w.Raw(table.data(), table.size()));
    while (w.Here() % 16 != 0) w.U8(0);
  }
  if (!transitions.empty()) {
    const uint32_t list = w.U32(static_cast<uint32_t>(transitions.size()));
    w.Patch32(32, list);
    for (size_t i = 0; i < transitions.size(); ++i) w.U32(0);
    for (size_t i = 0; i < transitions.size(); ++i) {
      const uint32_t record = w.U32(transitions[i].from);
      w.U32(transitions[i].to);
      w.U32(transitions[i].value);
      w.U32(0);
      w.Patch32(static_cast<uint32_t>(list + 4 + 4 * i), record);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    w.Align();
    const uint32_t entry = w.U32(0);
    w.U32(0);
    w.U32(0);
    w.U32(static_cast<uint32_t>(entries[i].name.size()));
    w.Patch32(48 + 4 * i, entry);
    if (entries[i].operation) w.Patch32(entry + 4, entries[i].operation(w));
    if (!entries[i].name.empty()) w.Patch32(entry + 8, w.Text(entries[i].name.c_str()));
  }
  w.U32(0);
  return w.bytes;
}
