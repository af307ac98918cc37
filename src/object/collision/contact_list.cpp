/*
 * Hands out contact records from a fixed array through a free list threaded through the records'
 * own `next` links, and builds each ContactList's chain with that same link. A list takes records
 * through AddContact and gives them back in Clear, so a record sits either on the free list or in
 * one list's chain. All lists draw on the one global pool, which is why copying a list uses up
 * further records.
 */
#include "object/collision/contact_list.h"

#include <new>

#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

// Static storage, so the pool is usable before main and needs no heap.
Contact gContactRecords[ContactPool::kGlobalCapacity];

ContactPool& BuildGlobalContactPool() {
  static ContactPool pool;
  pool.Init(kPoolPhysics, ContactPool::kGlobalCapacity, "Contact Pool", gContactRecords);
  return pool;
}

// Forces the pool to be built while this file's statics are initialised; it stands after
// gContactRecords so that the array is set up first.
[[maybe_unused]] ContactPool& gContactPoolAtStart = ContactPool::Global();

}  // namespace

ContactPool& ContactPool::Global() {
  static ContactPool& pool = BuildGlobalContactPool();
  return pool;
}

bool ContactPool::Init(int32_t poolId, int32_t count, const char* /*tag*/, Contact* array) {
  Release();
  poolId_ = poolId;
  // Without records to manage the pool stays empty, which counts as success only when no array was
  // passed in.
  if (count <= 0) return array == nullptr;
  if (array == nullptr) {
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(Contact));
    // PoolAlloc is given the size as a signed 32-bit number, so a larger product is refused before
    // the cast.
    if (bytes > INT32_MAX) return false;
    void* block = PoolAlloc(static_cast<uint32_t>(poolId), "", static_cast<int32_t>(bytes), 0,
                            16, 0);
    if (block == nullptr) return false;
    array = static_cast<Contact*>(block);
    for (int32_t i = 0; i < count; ++i) new (&array[i]) Contact();
    ownsArray_ = true;
  }
  records_ = array;
  capacity_ = count;
  inUse_ = 0;
  for (int32_t i = 0; i < count; ++i) records_[i].next = i + 1 < count ? &records_[i + 1] : nullptr;
  freeHead_ = records_;
  return true;
}

Contact* ContactPool::Allocate() {
  if (inUse_ >= capacity_ || freeHead_ == nullptr) return nullptr;
  Contact* contact = freeHead_;
  freeHead_ = contact->next;
  contact->next = nullptr;
  ++inUse_;
  return contact;
}

// The record goes to the head, so the last one freed is the next handed out. It must come from
// this pool and be freed once, since inUse_ drops without a look at the chain.
void ContactPool::Free(Contact* contact) {
  if (contact == nullptr) return;
  contact->next = freeHead_;
  freeHead_ = contact;
  --inUse_;
}

void ContactPool::Release() {
  if (ownsArray_ && records_ != nullptr) PoolFree(static_cast<uint32_t>(poolId_), records_);
  records_ = nullptr;
  freeHead_ = nullptr;
  capacity_ = 0;
  inUse_ = 0;
  ownsArray_ = false;
  poolId_ = -1;
}

ContactList::ContactList(const ContactList& other) { CopyFrom(other); }

ContactList& ContactList::operator=(const ContactList& other) {
  if (this != &other) {
    // Returning the old records first makes them available to the copy.
    Clear();
    CopyFrom(other);
  }
  return *this;
}

void ContactList::CopyFrom(const ContactList& other) {
  firstObject = other.firstObject;
  secondObject = other.secondObject;
  callerValue = other.callerValue;
  hitTime = other.hitTime;
  // Only the kSkipDepth bit is taken over; the other bits of this list stay.
  flags = static_cast<uint8_t>((flags & ~kSkipDepth) | (other.flags & kSkipDepth));
  userWord = other.userWord;
  result = other.result;
  // Each copy goes to the head, so the copy reads back in the reverse order.
  for (const Contact* c = other.first_; c != nullptr; c = c->next) {
    AddContact(c->normal, c->point, c->depth, c->feature);
  }
}

void ContactList::SwapObjects() {
  const void* first = firstObject;
  firstObject = secondObject;
  secondObject = first;
}

bool ContactList::AddContact(const RQ::Vector3& normal, const RQ::Vector3& point, float depth,
                             const ContactFeature& feature) {
  Contact* contact = ContactPool::Global().Allocate();
  if (contact == nullptr) return false;
  contact->normal = normal;
  contact->point = point;
  contact->depth = depth;
  contact->feature = feature;
  contact->next = first_;
  first_ = contact;
  ++count_;
  return true;
}

void ContactList::Clear() {
  ContactPool& pool = ContactPool::Global();
  while (first_ != nullptr) {
    // Free overwrites `next` with the free-list link, so the successor is read beforehand.
    Contact* next = first_->next;
    pool.Free(first_);
    first_ = next;
  }
  count_ = 0;
}

void ContactList::Reset() {
  result = 0;
  hitTime = 1.0f;
  Clear();
}
