#pragma once

// Polymorphic records of a relocatable image. The stored record starts with the hash of its
// class name (HashString); the walk asks the registry for the class's type object, which makes
// a native object viewing the record's bytes. Runtime state (reference counts and the like)
// lives in the object, never in the image.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/image/image_view.h"

class RelocContext;

class SerialRecord {
 public:
  virtual ~SerialRecord() = default;
  // The bytes the record occupies in the image (before rounding up to 4).
  virtual uint32_t StoredSize() const = 0;
  // Resolves the record's own fields through the context, in the order they were written;
  // false refuses the image.
  virtual bool Relocate(RelocContext& context) = 0;
};

// The type object of one class: makes the record object for the bytes at offset. The image's
// length covers at least the record's hash word; the object checks what else it reads.
class SerialType {
 public:
  virtual ~SerialType() = default;
  virtual std::unique_ptr<SerialRecord> Create(const ImageView& image, uint32_t offset) const = 0;
};

class SerialTypeRegistry {
 public:
  using Map = std::map<uint32_t, const SerialType*>;

  // Registers the type under HashString(className); a second registration of the same name
  // replaces the first. Returns the entry.
  static std::pair<const uint32_t, const SerialType*>& Register(const char* className,
                                                                const SerialType* type);
  // The type registered under hash, or null.
  static const SerialType* Find(uint32_t hash);
  // Makes the record for the bytes at offset with the type registered under hash; null when
  // none is registered.
  static std::unique_ptr<SerialRecord> Invoke(uint32_t hash, const ImageView& image, uint32_t offset);
  // Drops one registration (tests); true when there was one.
  static bool Unregister(const char* className);
};
