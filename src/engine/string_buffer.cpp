#include "engine/string_buffer.h"

#include <cstring>

void StringBuffer::Assign(const char* text) {
  if (text == nullptr) {
    Clear();
    return;
  }
  // Copied before the old text goes, so that a text taken from this buffer survives.
  const std::size_t length = std::strlen(text);
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), text, length + 1);
  text_ = std::move(copy);
  length_ = static_cast<uint32_t>(length);
}

void StringBuffer::Clear() {
  text_.reset();
  length_ = 0;
}
