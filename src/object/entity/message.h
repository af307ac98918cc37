#pragma once

// The base of every message that objects send each other: something that answers a 32-bit
// type id. The object-message family and the engine event derive from it elsewhere.

#include <cstdint>

class CObjectMessage;

class CMessage {
 public:
  CMessage() = default;
  virtual ~CMessage();

  virtual uint32_t GetTypeId() const = 0;
  // The message as an object message, or null (null here).
  virtual CObjectMessage* GetObjectMessage();
  const CObjectMessage* GetObjectMessage() const {
    return const_cast<CMessage*>(this)->GetObjectMessage();
  }
  // The object the message speaks of, or 0 (0 here).
  virtual uintptr_t GetAssociatedObject() const;
  // Where the receiver writes its answer to a question (a pointer-sized word), or null for a
  // message that asks nothing (null here).
  virtual uintptr_t* GetAnswerPlace();
};

// A bare code posted to an object: the type id is all it carries.
class CSimpleMessage : public CMessage {
 public:
  explicit CSimpleMessage(uint32_t typeId) : typeId_(typeId) {}
  uint32_t GetTypeId() const override;
  virtual void SetTypeId(uint32_t typeId);

 private:
  uint32_t typeId_;
};

// The base of messages that carry data; its type id is the derived message's.
class CDataMessage : public CMessage {
 public:
  CDataMessage() = default;
  explicit CDataMessage(uintptr_t) {}
  // Takes one word of data; the base ignores it.
  virtual void SetData(uintptr_t data);
};

// A question put to an object (which smart object is this, which gun is mounted here): the
// object that knows writes the answer, a pointer or 0, into the message's own word.
class CQueryMessage : public CMessage {
 public:
  explicit CQueryMessage(uint32_t typeId) : typeId_(typeId) {}
  uint32_t GetTypeId() const override;
  uintptr_t* GetAnswerPlace() override;

  uintptr_t answer = 0;

 private:
  uint32_t typeId_;
};

// The questions of this form: the smart object an event reaches, and the gun a mounted-gun
// entity holds.
constexpr uint32_t kQuerySmartObject = 0x4F54ED00u;
constexpr uint32_t kQueryMountedGun = 0x93FEBC31u;
