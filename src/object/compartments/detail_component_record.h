#pragma once

// What "comp_stream_data.xml" says about a level's detail components. The compartment loader
// names the record before it parses the file; the XML layer fills it and forgets it at the
// end of the document's root element.
// TODO(pending): the compartment and detail-component streaming that reads this record.

#include <cstdint>

#include "system/memory_manager.h"

// A pool block of name keys that the record may own.
struct XmlDynArray {
  uint32_t* data = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  bool owned = false;
  uint32_t pool = kPoolSystem;

  // Frees an owned block and leaves the array empty.
  void Free() {
    if (owned) PoolFreeIfSet(pool, data);
    *this = XmlDynArray{};
  }
};

struct DetailComponentRecord {
  uint32_t nameKeys[2] = {};
  float floats[3] = {};
  int32_t ints[2] = {};
  float moreFloats[4] = {};
  // Compartment database names and container names, in file order.
  XmlDynArray cptFileNames;
  XmlDynArray rtcFileNames;
};
