#pragma once

// Walks a relocatable image: a tree of records laid out depth first, each stored pointer a
// 32-bit offset from the image's start (0 is null). [0, end) is what has been walked; a target
// at or beyond end is the next record of the stream, one below it a back-reference. The walk
// never moves end past the image's length, and the first bad offset fails the whole walk
// (every later call fails too), so that the owner refuses the image with one line.
//
// A polymorphic record's fields are walked inside ResolvePolymorphic, so each nested record
// costs a few stack frames: nesting deeper than kRelocMaxDepth fails the walk instead of
// overflowing the stack on a hostile chain.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/image_view.h"
#include "engine/image/serial_record.h"

// Far deeper than any tree of real data, and far shallower than a thread's stack allows.
constexpr uint32_t kRelocMaxDepth = 1024;

struct Resolved {
  bool ok = false;      // false: the walk has failed
  bool fresh = false;   // the target lay at or beyond end: walk it now
  uint32_t offset = 0;  // 0 for null
};

class RelocContext {
 public:
  // rootSize: the bytes of the record at offset 0, which the owner walks first.
  RelocContext(const ImageView& image, uint32_t rootSize);

  const ImageView& image() const { return image_; }
  uint64_t end() const { return end_; }
  bool failed() const { return failed_; }
  // What failed first (empty while nothing has).
  const std::string& error() const { return error_; }

  // Moves end to target + size after the caller walked a fresh object of that size.
  bool Claim(uint32_t target, uint64_t size);

  Resolved ResolveObject(uint32_t stored);
  Resolved ResolveSized(uint32_t stored, uint32_t size);
  Resolved ResolveAligned(uint32_t stored, uint32_t size, uint32_t alignment);
  // A text of length characters whose NUL lies at target + length.
  Resolved ResolveString(uint32_t stored, uint32_t length);
  // The table at tableOffset: a count (i32), then count {offset, size} pairs.
  bool ResolveTable(uint32_t tableOffset);
  // The object of the polymorphic record at the stored offset (null for 0 or on failure);
  // a record reached twice gives the same object. A fresh record is walked at once; one
  // nested more than kRelocMaxDepth records deep fails the walk.
  SerialRecord* ResolvePolymorphic(uint32_t stored, bool* ok);

  // Lowers the nesting bound for images whose real trees are shallow.
  void LimitDepth(uint32_t maxDepth) { maxDepth_ = maxDepth < kRelocMaxDepth ? maxDepth : kRelocMaxDepth; }

  // Fails the walk with a reason; always false.
  bool Fail(const std::string& reason);

  // The objects made by the walk, in the order they were reached.
  std::vector<std::unique_ptr<SerialRecord>> TakeObjects();

 private:
  Resolved Target(uint32_t stored, uint64_t size);
  void MoveEnd(uint64_t newEnd);

  ImageView image_;
  uint64_t end_;
  uint32_t depth_ = 0;  // polymorphic records being walked, one inside the other
  uint32_t maxDepth_ = kRelocMaxDepth;
  bool failed_ = false;
  std::string error_;
  std::map<uint32_t, SerialRecord*> objects_;
  std::vector<std::unique_ptr<SerialRecord>> owned_;
};
