/*
 * Copies bytes into and out of a circular buffer, splitting a copy in two where it crosses the end
 * of the storage.
 */
#include "net/wire/message_ring.h"

#include <cstring>

// At least 2, since one slot stays empty so that equal positions can only mean an empty ring.
MessageRing::MessageRing(size_t size)
    : size_(size > 1 ? size : 2), storage_(new uint8_t[size_]) {}

bool MessageRing::Write(const void* bytes, size_t n) {
  if (n > Free() && overflow_) overflow_(n);
  if (n > Free()) return false;
  const auto* from = static_cast<const uint8_t*>(bytes);
  // With size_ 8, write_ 6 and n 5, two bytes fill slots 6 and 7, three go to slots 0 to 2, and
  // write_ becomes 3.
  const size_t first = n < size_ - write_ ? n : size_ - write_;
  std::memcpy(storage_.get() + write_, from, first);
  std::memcpy(storage_.get(), from + first, n - first);
  write_ = (write_ + n) % size_;
  return true;
}

void MessageRing::PeekAt(size_t offset, void* out, size_t n) const {
  offset %= size_;
  auto* to = static_cast<uint8_t*>(out);
  const size_t first = n < size_ - offset ? n : size_ - offset;
  std::memcpy(to, storage_.get() + offset, first);
  std::memcpy(to + first, storage_.get(), n - first);
}

bool MessageRing::Read(void* out, size_t n) {
  if (n > Used()) return false;
  PeekAt(read_, out, n);
  read_ = (read_ + n) % size_;
  return true;
}

bool MessageRing::Skip(size_t n) {
  if (n > Used()) return false;
  read_ = (read_ + n) % size_;
  return true;
}
