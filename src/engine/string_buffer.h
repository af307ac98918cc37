#pragma once

#include <cstdint>
#include <memory>

// An owned copy of a text. Made from null it holds no text at all (Text() is null), which is not
// the same as an empty text.
class StringBuffer {
 public:
  StringBuffer() = default;
  explicit StringBuffer(const char* text) { Assign(text); }
  StringBuffer(StringBuffer&&) noexcept = default;
  StringBuffer& operator=(StringBuffer&&) noexcept = default;
  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;

  // Frees the old copy first; null leaves the buffer empty.
  void Assign(const char* text);
  void Clear();

  const char* Text() const { return text_.get(); }
  uint32_t Length() const { return length_; }

 private:
  std::unique_ptr<char[]> text_;
  uint32_t length_ = 0;
};
