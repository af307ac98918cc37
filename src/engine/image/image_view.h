#pragma once

// The one place where stored 32-bit offsets of a data file become something readable. An
// ImageView is a byte range; every read is a bounds-checked memcpy (so any alignment works)
// and every offset resolves only through the view, empty when target + size passes the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "platform/align.h"

struct ImageView {
  const uint8_t* bytes = nullptr;
  std::size_t length = 0;

  ImageView() = default;
  ImageView(const void* data, std::size_t size)
      : bytes(static_cast<const uint8_t*>(data)), length(data ? size : 0) {}

  // True when [offset, offset + size) lies inside the view (computed without overflow).
  bool Contains(uint64_t offset, uint64_t size) const {
    return offset <= length && size <= length - offset;
  }

  // The address of size bytes at offset, or null when they do not fit.
  const uint8_t* At(uint64_t offset, uint64_t size) const {
    return Contains(offset, size) ? bytes + offset : nullptr;
  }

  template <typename T>
  bool Read(uint64_t offset, T* out) const {
    static_assert(std::is_trivially_copyable<T>::value, "plain data only");
    const uint8_t* at = At(offset, sizeof(T));
    if (at == nullptr) return false;
    std::memcpy(out, at, sizeof(T));
    return true;
  }

  template <typename T>
  std::optional<T> Get(uint64_t offset) const {
    T value;
    if (!Read(offset, &value)) return std::nullopt;
    return value;
  }

  // The view of size bytes at offset; empty (no bytes) when they do not fit.
  std::optional<ImageView> Sub(uint64_t offset, uint64_t size) const {
    if (!Contains(offset, size)) return std::nullopt;
    return ImageView(bytes + offset, static_cast<std::size_t>(size));
  }

  // A NUL-terminated text starting at offset whose terminator lies inside the view; null
  // otherwise.
  const char* CString(uint64_t offset) const {
    if (offset >= length) return nullptr;
    const void* nul = std::memchr(bytes + offset, 0, length - offset);
    return nul ? reinterpret_cast<const char*>(bytes + offset) : nullptr;
  }
};

// A stored 32-bit offset from the start of an image; 0 is null.
template <typename T>
struct Offset32 {
  uint32_t value = 0;

  bool IsNull() const { return value == 0; }

  // The record it names, read from the view; empty when null or when it does not fit.
  std::optional<T> Resolve(const ImageView& image) const {
    if (IsNull()) return std::nullopt;
    return image.Get<T>(value);
  }
  // The view of count records at the target; empty when null or when they do not fit. A
  // count whose bytes would pass 64 bits must not wrap to a small view that seems to fit.
  std::optional<ImageView> ResolveArray(const ImageView& image, uint64_t count) const {
    if (IsNull() || count > UINT64_MAX / sizeof(T)) return std::nullopt;
    return image.Sub(value, count * sizeof(T));
  }
};
