/*
 * Supplies the default answers of the message base, which stand for "nothing to offer", and the
 * overrides with which simple and query messages return their own type id and answer word.
 */
#include "object/entity/message.h"

CMessage::~CMessage() = default;
CObjectMessage* CMessage::GetObjectMessage() { return nullptr; }
uintptr_t CMessage::GetAssociatedObject() const { return 0; }
uintptr_t* CMessage::GetAnswerPlace() { return nullptr; }

uint32_t CSimpleMessage::GetTypeId() const { return typeId_; }
void CSimpleMessage::SetTypeId(uint32_t typeId) { typeId_ = typeId; }

void CDataMessage::SetData(uintptr_t) {}

uint32_t CQueryMessage::GetTypeId() const { return typeId_; }
uintptr_t* CQueryMessage::GetAnswerPlace() { return &answer; }
