#pragma once

#include <cstddef>

// Appends characters to a fixed buffer, dropping what does not fit before the terminator.
template <typename CharT>
class BoundedWriter {
 public:
  // capacity counts the terminator and is at least 1.
  BoundedWriter(CharT* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put(CharT c) {
    if (length_ + 1 < capacity_) buffer_[length_++] = c;
  }
  void Put(const CharT* text) {
    for (; *text != 0; ++text) Put(*text);
  }
  // Narrow bytes, each widened to one unit.
  void PutNarrow(const char* text) {
    for (; *text != '\0'; ++text) Put(static_cast<CharT>(static_cast<unsigned char>(*text)));
  }
  const CharT* Finish() {
    buffer_[length_] = 0;
    return buffer_;
  }
  std::size_t Length() const { return length_; }

 private:
  CharT* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};
