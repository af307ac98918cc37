#pragma once

#include <cstdint>

// The application object: one instance, created on first request and never deleted.
class CApplication {
 public:
  virtual void Hook1() = 0;
  virtual void Hook2() = 0;
  virtual void Hook3() = 0;
  virtual void Hook4(uint32_t argument) = 0;
  virtual void Hook5() = 0;
  virtual ~CApplication() = default;
  virtual void Hook6() = 0;

  // 0 until the main loop has finished its first pass through a session, then 1.
  uint8_t sessionRun = 0;

 protected:
  CApplication();
};

// The dedicated server needs none of the hooks.
class CServerApplication final : public CApplication {
 public:
  void Hook1() override {}
  void Hook2() override {}
  void Hook3() override {}
  void Hook4(uint32_t) override {}
  void Hook5() override {}
  void Hook6() override {}
};

// Creates the application object on first call.
CApplication* GetApplication();

// The program's arguments, saved after the region file has been read.
extern int gProgramArgumentCount;
extern char** gProgramArguments;
