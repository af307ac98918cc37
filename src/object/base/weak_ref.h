#pragma once

// A weak reference: an observer link on its target that empties itself when the target is
// deleted (kNotifyDeleted), and keeps the target when it is only scheduled for destruction.
// It sits with the link it is made of; nothing below the object layer holds one.

#include <type_traits>

#include "object/base/object_root.h"

template <typename T>
class CWeakRef final : public CObserverLink {
  static_assert(std::is_base_of<CObservable, T>::value, "the target must be observable");

 public:
  CWeakRef() = default;
  explicit CWeakRef(T* target) { Assign(target); }
  CWeakRef(const CWeakRef& other) : CObserverLink() { Assign(other.get()); }
  CWeakRef& operator=(const CWeakRef& other) {
    if (this != &other) Assign(other.get());
    return *this;
  }
  CWeakRef& operator=(T* target) {
    Assign(target);
    return *this;
  }

  // Leaves the old target's list and joins the new one's; none for null.
  void Assign(T* target) { SetSubject(target); }

  void OnNotify(CObservable*, int32_t code) override {
    if ((code & kNotifyDeleted) != 0) SetSubject(nullptr);
  }

  T* get() const { return static_cast<T*>(Subject()); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return Subject() != nullptr; }
};
