#pragma once

// What a collision test or a touch reports: a small header and a chain of contacts taken from
// one fixed pool, so that no test allocates. The same list is the touch record an object gets
// when a kit ray hits it (OnContact).

#include <cstdint>

#include "engine/math/vector.h"
#include "physics_kit/physics_kit.h"

// What was touched: the hit triangle's 8-byte surface record (null when the body has no
// surface map or the triangle is not in it) and the shape key (PhysicsKit::kNoShapeKey for a
// shape without sub-parts). The game's own shape tests leave both zero.
struct ContactFeature {
  const PhysicsKit::SurfaceRecord* surface = nullptr;
  uint32_t shapeKey = 0;
};

struct Contact {
  RQ::Vector3 normal;
  RQ::Vector3 point;
  // Signed separation along the normal, negative when overlapping; 0 when not measured.
  float depth = 0.0f;
  ContactFeature feature;
  // The next contact of the list, or of the free list while the record is free.
  Contact* next = nullptr;
};

class ContactPool {
 public:
  static constexpr int32_t kGlobalCapacity = 300;

  ContactPool() = default;
  ~ContactPool() { Release(); }
  ContactPool(const ContactPool&) = delete;
  ContactPool& operator=(const ContactPool&) = delete;

  // The program's one pool of kGlobalCapacity records, ready before main.
  static ContactPool& Global();

  // Uses `array` (not owned) or takes room for `count` records from the pool `poolId` (owned);
  // every record is free afterwards, the first handed out first. False when no room was had
  // (the pool is then empty).
  bool Init(int32_t poolId, int32_t count, const char* tag, Contact* array);
  // Null when every record is in use.
  Contact* Allocate();
  void Free(Contact* contact);
  // Frees an owned array and empties the pool.
  void Release();

  int32_t Capacity() const { return capacity_; }
  int32_t InUse() const { return inUse_; }

 private:
  Contact* records_ = nullptr;
  Contact* freeHead_ = nullptr;
  int32_t capacity_ = 0;
  int32_t inUse_ = 0;
  bool ownsArray_ = false;
  int32_t poolId_ = -1;
};

class ContactList {
 public:
  // flags bit 0: a ray test leaves the contact depth 0.
  static constexpr uint8_t kSkipDepth = 1;

  ContactList() = default;
  ContactList(const ContactList& other);
  ContactList& operator=(const ContactList& other);
  ~ContactList() { Clear(); }

  // The two shapes of a test, or for a touch the touched object and the one that touched it.
  const void* firstObject = nullptr;
  const void* secondObject = nullptr;
  // The caller's value of a touch (the step's ticks of a projectile); -1 otherwise.
  float callerValue = -1.0f;
  // The segment parameter of a ray hit.
  float hitTime = 1.0f;
  uint8_t flags = 0;
  // The first word of the touched shape's user record, or 0.
  uintptr_t userWord = 0;
  // The largest result code reported: 0 none, 1 separate, 2 intersecting.
  int32_t result = 0;

  bool SkipDepth() const { return (flags & kSkipDepth) != 0; }
  void SwapObjects();
  // Takes a record and puts it at the head; false (the list unchanged) when the pool is spent.
  bool AddContact(const RQ::Vector3& normal, const RQ::Vector3& point, float depth,
                  const ContactFeature& feature = ContactFeature{});
  // Returns every contact to the pool.
  void Clear();
  // Result 0, hit time 1, no contacts.
  void Reset();
  void Report(int32_t code) {
    if (code > result) result = code;
  }

  // The most recently added contact; null when empty.
  const Contact* First() const { return first_; }
  int32_t Count() const { return count_; }

 private:
  void CopyFrom(const ContactList& other);

  Contact* first_ = nullptr;
  int32_t count_ = 0;
};
