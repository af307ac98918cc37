#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// A byte ring: it holds at most size - 1 bytes. A write that does not fit first asks the
// overflow callback to make room (it is told how many bytes are wanted) and then writes only
// if there is room. Reads, peeks and skips wrap at the end. Main thread only.
class MessageRing {
 public:
  using OverflowCallback = std::function<void(size_t wanted)>;

  explicit MessageRing(size_t size);
  MessageRing(const MessageRing&) = delete;
  MessageRing& operator=(const MessageRing&) = delete;

  void SetOverflowCallback(OverflowCallback callback) { overflow_ = std::move(callback); }

  size_t Size() const { return size_; }
  size_t Used() const { return (write_ + size_ - read_) % size_; }
  size_t Free() const { return size_ - 1 - Used(); }
  size_t ReadPosition() const { return read_; }
  size_t WritePosition() const { return write_; }

  // False (nothing written) when there is no room even after the callback.
  bool Write(const void* bytes, size_t n);
  // Copies n bytes starting `offset` bytes into the ring's storage (wrapping).
  void PeekAt(size_t offset, void* out, size_t n) const;
  // Takes n bytes from the read position; false (nothing taken) when fewer are held.
  bool Read(void* out, size_t n);
  bool Skip(size_t n);
  void Clear() { read_ = write_ = 0; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> storage_;
  size_t read_ = 0;
  size_t write_ = 0;
  OverflowCallback overflow_;
};
