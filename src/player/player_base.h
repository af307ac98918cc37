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
  // Seconds the yaw input has stayed at full deflection (the look's turbo turn); 0 here.
  virtual float GetYawHoldTime() const { return 0.0f; }
};

// The player's input handler: each update reads the controller channels of its pad port and
// turns them into the player's look axes, move input and lean, and into the player's
// operations (fire, reload, stance, sprint, zoom, use). Buttons are read as levels.
class CPlayerInput : public CInputHandler {
 public:
  static constexpr uint8_t kNoPort = 255;
  // Without a port: GetPort answers -1.
  CPlayerInput() = default;
  explicit CPlayerInput(uint8_t port) : m_port(port) {}
  ~CPlayerInput() override = default;
  void PostUpdate(CPlayer* /*player*/) override {}
  void Update(CPlayer* player, float ticks) override;
  int32_t GetPort() const override { return m_port == kNoPort ? -1 : m_port; }
  void SetOption(uint32_t /*value*/) override {}
  float GetYawHoldTime() const override { return m_yawHoldTime; }

  float PitchAxis() const { return m_pitchAxis; }
  float YawAxis() const { return m_yawAxis; }

 private:
  uint8_t m_port = kNoPort;
  float m_pitchAxis = 0.0f;
  float m_yawAxis = 0.0f;
  float m_yawHoldTime = 0.0f;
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
