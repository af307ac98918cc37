/*
 * Passes messages and name queries on to a replaceable handler, checking for a missing one at each
 * call.
 */
#include "object/entity/entity_receiver_part.h"

CEntityReceiverPart::CEntityReceiverPart(CEventReceiver* handler, ScriptObject* instance)
    : m_pInstance(instance) {
  // Goes through the setter so that its self-check holds here too; a refused handler leaves
  // m_pHandler null.
  SetHandler(handler);
}

void CEntityReceiverPart::HandleEvent(const CMessage& message) {
  if (m_pHandler != nullptr) m_pHandler->HandleEvent(message);
}

const char* CEntityReceiverPart::GetName() const {
  return m_pHandler != nullptr ? m_pHandler->GetName() : CEventReceiver::GetName();
}

ScriptObject* CEntityReceiverPart::GetInstance() const { return m_pInstance; }

bool CEntityReceiverPart::SetHandler(CEventReceiver* handler) {
  if (handler == this) return false;
  m_pHandler = handler;
  return true;
}
