#pragma once

// The primary base of every player: the owned input handler and the kind queries.

#include <cstdint>

class CPlayer;
class NetPlayer;

// The player's input handler: reads the controller each update and tidies up after the
// post-physics pass. The controller input code derives from it.
class CPlayerInput {
 public:
  virtual ~CPlayerInput() = default;
  virtual void Update(CPlayer* /*player*/, float /*ticks*/) {}
  virtual void PostUpdate(CPlayer* /*player*/) {}
  // The pad port; -1 for none.
  virtual int32_t GetPort() const { return -1; }
};

// The primary base: the owned input handler and the kind queries every player answers.
class CPlayerBase {
 public:
  CPlayerBase() = default;
  CPlayerBase(const CPlayerBase&) = delete;
  CPlayerBase& operator=(const CPlayerBase&) = delete;
  virtual ~CPlayerBase();

  virtual void SetInput(CPlayerInput* input) { m_input = input; }
  // Deletes the handler.
  virtual void DeleteInput();
  // Takes the other base's handler (the other keeps none).
  virtual void CopyInput(CPlayerBase* other);
  virtual CPlayerInput* GetInput() const { return m_input; }
  // Returns 1 and does nothing; called by the update.
  virtual int32_t InputHook() { return 1; }
  virtual int32_t SpareBaseQueryA() { return 0; }
  virtual int32_t SpareBaseQueryB() { return 0; }
  virtual CPlayer* AsPlayer() = 0;
  const CPlayer* AsPlayer() const { return const_cast<CPlayerBase*>(this)->AsPlayer(); }
  // Null; the networked player answers itself.
  virtual NetPlayer* AsNetworkPlayer() { return nullptr; }
  const NetPlayer* AsNetworkPlayer() const {
    return const_cast<CPlayerBase*>(this)->AsNetworkPlayer();
  }

 private:
  CPlayerInput* m_input = nullptr;
};
