#pragma once

// An intrusive counted reference: T has AddRef() and Release() (the holder that brings the
// count to 0 frees it). Assignment takes the new reference before it lets the old one go, so
// assigning a reference to itself, or to one held only through the old target, is safe.

#include <utility>

template <typename T>
class CountedRef {
 public:
  CountedRef() = default;
  explicit CountedRef(T* target) : target_(target) {
    if (target_ != nullptr) target_->AddRef();
  }
  CountedRef(const CountedRef& other) : CountedRef(other.target_) {}
  CountedRef(CountedRef&& other) noexcept : target_(other.target_) { other.target_ = nullptr; }
  template <typename U>
  CountedRef(const CountedRef<U>& other) : CountedRef(other.get()) {}  // NOLINT: upcast
  CountedRef& operator=(const CountedRef& other) {
    T* taken = other.target_;
    if (taken != nullptr) taken->AddRef();
    T* old = target_;
    target_ = taken;
    if (old != nullptr) old->Release();
    return *this;
  }
  CountedRef& operator=(CountedRef&& other) noexcept {
    if (this != &other) {
      T* old = target_;
      target_ = other.target_;
      other.target_ = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  ~CountedRef() { Reset(); }
  void Reset() {
    T* old = target_;
    target_ = nullptr;
    if (old != nullptr) old->Release();
  }
  T* get() const { return target_; }
  T* operator->() const { return target_; }
  T& operator*() const { return *target_; }
  explicit operator bool() const { return target_ != nullptr; }
  bool operator==(const CountedRef& other) const { return target_ == other.target_; }
  bool operator!=(const CountedRef& other) const { return target_ != other.target_; }

 private:
  T* target_ = nullptr;
};
