#pragma once

// The primary base of every player: the owned input handler and the kind queries.

#include <cstdint>

class CPlayer;
class NetPlayer;

// What a player's input comes through: the abstract handler the player base owns. Its second
// operation is the per-frame update that reads the controller.
class CInputHandler {
 public:
  CInputHandler() = default;
  CInputHandler(const CInputHandler&) = delete;
  CInputHandler& operator=(const CInputHandler&) = delete;
  virtual ~CInputHandler() = 0;
  // After the post-physics pass.
  virtual void PostUpdate(CPlayer* player) = 0;
  virtual void Update(CPlayer* player, float ticks) = 0;
  // The pad port; -1 for none.
  virtual int32_t GetPort() const { return -1; }
  virtual void SetOption(uint32_t /*value*/) {}
};

// The player's input handler: reads the controller each update and tidies up after the
// post-physics pass. The controller input code derives from it; each operation does nothing
// here.
class CPlayerInput : public CInputHandler {
 public:
  CPlayerInput() = default;
  ~CPlayerInput() override = default;
  void PostUpdate(CPlayer* /*player*/) override {}
  void Update(CPlayer* /*player*/, float /*ticks*/) override {}
  int32_t GetPort() const override { return -1; }
  void SetOption(uint32_t /*value*/) override {}
};

// The primary base: the owned input handler and the kind queries every player answers.
class CPlayerBase {
 public:
  CPlayerBase() = default;
  CPlayerBase(const CPlayerBase&) = delete;
  CPlayerBase& operator=(const CPlayerBase&) = delete;
  // Deletes the handler it still owns.
  virtual ~CPlayerBase();

  // Takes ownership; a handler held before is the caller's to delete.
  virtual void SetInput(CInputHandler* input) { m_input = input; }
  // Deletes the handler.
  virtual void DeleteInput();
  // Takes the other base's handler (the other keeps none, so that one handler never has two
  // owners).
  virtual void CopyInput(CPlayerBase* other);
  virtual CInputHandler* GetInput() const { return m_input; }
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
  CInputHandler* m_input = nullptr;
};
