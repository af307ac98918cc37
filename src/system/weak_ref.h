#pragma once

// A weak reference to an observable object: it empties itself when its target is deleted
// (a notice with kObserverFlagDeleting), and keeps its target on other notices, destruction
// (kObserverCodeDestroyed) included. One template serves every target type.

#include <type_traits>

#include "system/observable.h"

template <typename T>
class CWeakRef final : public CObserverLink {
  static_assert(std::is_base_of<CObservable, T>::value, "the target must be observable");

 public:
  CWeakRef() = default;
  explicit CWeakRef(T* target) { Attach(target); }
  CWeakRef(const CWeakRef& other) : CObserverLink() { Attach(other.target_); }
  CWeakRef& operator=(const CWeakRef& other) {
    if (this != &other) Assign(other.target_);
    return *this;
  }
  CWeakRef& operator=(T* target) {
    Assign(target);
    return *this;
  }
  ~CWeakRef() override {
    Detach();
    target_ = nullptr;
  }

  void Assign(T* target) {
    if (target == target_) return;
    Detach();
    Attach(target);
  }

  void Notify(int32_t, uint32_t flags) override {
    if ((flags & kObserverFlagDeleting) == 0) return;
    Detach();
    target_ = nullptr;
  }

  T* get() const { return target_; }
  T* operator->() const { return target_; }
  explicit operator bool() const { return target_ != nullptr; }

 private:
  void Attach(T* target) {
    target_ = target;
    if (target_ != nullptr) static_cast<CObservable*>(target_)->AddObserver(this);
  }
  void Detach() {
    if (target_ != nullptr) static_cast<CObservable*>(target_)->RemoveObserver(this);
  }

  T* target_ = nullptr;
};
