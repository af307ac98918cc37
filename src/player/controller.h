#pragma once

// The player input source: player slots mapped to pad ports, the control configuration of the
// game settings, the current pad state whose 16-bit channels the player input reads, and the
// handler of the "ControllerTuningType" data that sets the look response curves. Between the
// raw channels of a pad and the channels the game reads sits a chain of button filters.
//
// The dedicated server attaches no pad state, so every channel it reads is 0; tests and the
// scripted pad of test builds attach one. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/resource_types.h"

class PadState;

// One step of a pad state's chain: turns one channel into one or more others each update.
// Channels are given at construction; a pad state refuses a filter that names a channel it
// does not have.
class ButtonFilter {
 public:
  ButtonFilter(const ButtonFilter&) = delete;
  ButtonFilter& operator=(const ButtonFilter&) = delete;
  virtual ~ButtonFilter() = default;
  virtual void Apply(PadState& pad) = 0;
  // keep 0: back to the filter's rest state.
  virtual void Reset(PadState& /*pad*/, int32_t /*keep*/) {}

  // Every channel the filter reads or writes lies below count.
  bool FitsChannels(uint32_t count) const;

 protected:
  explicit ButtonFilter(std::initializer_list<uint32_t> channels);

 private:
  uint32_t m_channels[4] = {};
  uint32_t m_channelCount = 0;
};

// The channels of a pad and its filter chain. Channels below the first output channel are the
// device's raw values; the rest are made afresh by the filters every update.
class PadState {
 public:
  PadState() = default;
  PadState(const PadState&) = delete;
  PadState& operator=(const PadState&) = delete;
  ~PadState();

  // count channels, all 0.
  void Attach(uint32_t firstOutput, uint32_t count);
  // Time forward; outputs cleared; every filter applied in list order.
  void Update(double dt);
  void ResetAll();

  // Appends the filter; null (and the filter destroyed) when it names a channel outside the
  // pad state.
  ButtonFilter* AddFilter(std::unique_ptr<ButtonFilter> filter);
  template <class Filter, class... Args>
  Filter* Add(Args&&... args) {
    return static_cast<Filter*>(AddFilter(std::make_unique<Filter>(std::forward<Args>(args)...)));
  }

  // A channel outside the pad state reads 0 and takes no write.
  uint16_t Get(uint32_t channel) const {
    return channel < m_channels.size() ? m_channels[channel] : 0;
  }
  int16_t GetSigned(uint32_t channel) const { return static_cast<int16_t>(Get(channel)); }
  void Set(uint32_t channel, uint16_t value) {
    if (channel < m_channels.size()) m_channels[channel] = value;
  }
  uint32_t Count() const { return static_cast<uint32_t>(m_channels.size()); }
  uint32_t FirstOutput() const { return m_firstOutput; }
  size_t FilterCount() const { return m_filters.size(); }
  // Seconds, as a double: a float of accumulated seconds stops advancing after days, and every
  // hold, tap and repeat would stall.
  double Time() const { return m_time; }
  void SetTime(double seconds) { m_time = seconds; }

 private:
  std::vector<std::unique_ptr<ButtonFilter>> m_filters;
  std::vector<uint16_t> m_channels;
  uint32_t m_firstOutput = 0;
  double m_time = 0.0;
};

// --- The filter kinds ("in" and "out" are channels) ---

class CopyFilter final : public ButtonFilter {
 public:
  CopyFilter(uint32_t in, uint32_t out) : ButtonFilter({in, out}), m_in(in), m_out(out) {}
  void Apply(PadState& pad) override;

 private:
  uint32_t m_in, m_out;
};

class ToggleFilter : public ButtonFilter {
 public:
  ToggleFilter(uint32_t in, uint32_t outA, uint32_t outB, uint16_t level)
      : ButtonFilter({in, outA, outB}), m_in(in), m_outA(outA), m_outB(outB), m_level(level) {}
  void Apply(PadState& pad) override;
  void Reset(PadState& pad, int32_t keep) override;
  bool On() const { return m_on != 0; }

 private:
  uint32_t m_in, m_outA, m_outB;
  uint16_t m_level;
  uint8_t m_on = 0;
};

class ConditionalToggleFilter final : public ToggleFilter {
 public:
  ConditionalToggleFilter(uint32_t in, uint32_t outA, uint32_t outB, uint16_t level,
                          std::function<bool()> predicate)
      : ToggleFilter(in, outA, outB, level), m_predicate(std::move(predicate)) {}
  void Apply(PadState& pad) override;

 private:
  std::function<bool()> m_predicate;
};

class AutoRepeatFilter final : public ButtonFilter {
 public:
  AutoRepeatFilter(uint32_t in, uint32_t out, double firstDelay, double repeatDelay)
      : ButtonFilter({in, out}), m_in(in), m_out(out), m_firstDelay(firstDelay),
        m_repeatDelay(repeatDelay) {}
  void Apply(PadState& pad) override;

 private:
  uint32_t m_in, m_out;
  double m_firstDelay, m_repeatDelay;
  double m_next = 0.0;
  int32_t m_phase = 0;
};

class PressEdgeFilter final : public ButtonFilter {
 public:
  PressEdgeFilter(uint32_t in, uint32_t out) : ButtonFilter({in, out}), m_in(in), m_out(out) {}
  void Apply(PadState& pad) override;
  void Reset(PadState& pad, int32_t keep) override;

 private:
  uint32_t m_in, m_out;
  uint8_t m_armed = 1;
};

class ReleaseEdgeFilter final : public ButtonFilter {
 public:
  ReleaseEdgeFilter(uint32_t in, uint32_t out) : ButtonFilter({in, out}), m_in(in), m_out(out) {}
  void Apply(PadState& pad) override;
  void Reset(PadState& pad, int32_t keep) override;

 private:
  uint32_t m_in, m_out;
  uint8_t m_armed = 1;
  uint16_t m_last = 0;
};

class ShiftFilter final : public ButtonFilter {
 public:
  ShiftFilter(uint32_t in, uint32_t shiftIn, uint32_t outNormal, uint32_t outShifted)
      : ButtonFilter({in, shiftIn, outNormal, outShifted}), m_in(in), m_shiftIn(shiftIn),
        m_outNormal(outNormal), m_outShifted(outShifted) {}
  void Apply(PadState& pad) override;

 private:
  uint32_t m_in, m_shiftIn, m_outNormal, m_outShifted;
};

// A release before holdTime is a tap (outTap = 1 once); holding on gives outHold every frame.
class HoldFilter final : public ButtonFilter {
 public:
  HoldFilter(uint32_t in, uint32_t outTap, uint32_t outHold, double holdTime)
      : ButtonFilter({in, outTap, outHold}), m_in(in), m_outTap(outTap), m_outHold(outHold),
        m_holdTime(holdTime) {}
  void Apply(PadState& pad) override;
  void Reset(PadState& pad, int32_t keep) override;

 private:
  uint32_t m_in, m_outTap, m_outHold;
  double m_holdTime;
  double m_start = 0.0;
  bool m_started = false;  // its own state: a press may start at time 0.0
};

class DoubleTapFilter final : public ButtonFilter {
 public:
  DoubleTapFilter(uint32_t in, uint32_t outDouble, uint32_t outOther, double window, int16_t low,
                  int16_t high)
      : ButtonFilter({in, outDouble, outOther}), m_in(in), m_outDouble(outDouble),
        m_outOther(outOther), m_window(window), m_low(low), m_high(high) {}
  void Apply(PadState& pad) override;
  void Reset(PadState& pad, int32_t keep) override;

 private:
  uint32_t m_in, m_outDouble, m_outOther;
  double m_window;
  int16_t m_low, m_high;
  double m_start = 0.0;
  int32_t m_taps = 0;
  int32_t m_phase = 0;
};

class PressHoldTwiceFilter final : public ButtonFilter {
 public:
  PressHoldTwiceFilter(uint32_t in, uint32_t out, double restTime, double pressTime,
                       double gapTime, int16_t low, int16_t high)
      : ButtonFilter({in, out}), m_in(in), m_out(out), m_rest(restTime), m_press(pressTime),
        m_gap(gapTime), m_low(low), m_high(high) {}
  void Apply(PadState& pad) override;
  void Reset(PadState& pad, int32_t keep) override;

 private:
  uint32_t m_in, m_out;
  double m_rest, m_press, m_gap;
  int16_t m_low, m_high;
  double m_start = 0.0;
  int32_t m_phase = 0;
};

class FirstRepeatFilter final : public ButtonFilter {
 public:
  FirstRepeatFilter(uint32_t in, uint32_t outFirst, uint32_t outRepeat)
      : ButtonFilter({in, outFirst, outRepeat}), m_in(in), m_outFirst(outFirst),
        m_outRepeat(outRepeat) {}
  void Apply(PadState& pad) override;
  void Reset(PadState& pad, int32_t keep) override;

 private:
  uint32_t m_in, m_outFirst, m_outRepeat;
  uint8_t m_pressed = 0;
};

class DelayedHoldFilter final : public ButtonFilter {
 public:
  DelayedHoldFilter(uint32_t in, uint32_t outPress, uint32_t outHeld, double delay)
      : ButtonFilter({in, outPress, outHeld}), m_in(in), m_outPress(outPress), m_outHeld(outHeld),
        m_delay(delay) {}
  void Apply(PadState& pad) override;
  void Reset(PadState& pad, int32_t keep) override;

 private:
  uint32_t m_in, m_outPress, m_outHeld;
  double m_delay;
  double m_start = 0.0;
  bool m_started = false;
  int32_t m_phase = 0;
};

class ThresholdFilter final : public ButtonFilter {
 public:
  ThresholdFilter(uint32_t in, uint32_t out, int32_t limit)
      : ButtonFilter({in, out}), m_in(in), m_out(out), m_limit(limit) {}
  void Apply(PadState& pad) override;

 private:
  uint32_t m_in, m_out;
  int32_t m_limit;
};

class SetLevelFilter final : public ButtonFilter {
 public:
  SetLevelFilter(uint32_t in, uint32_t out, uint16_t level)
      : ButtonFilter({in, out}), m_in(in), m_out(out), m_level(level) {}
  void Apply(PadState& pad) override;

 private:
  uint32_t m_in, m_out;
  uint16_t m_level;
};

class SplitFilter final : public ButtonFilter {
 public:
  SplitFilter(uint32_t in, int32_t limit, uint32_t outAbove, uint32_t outBelow)
      : ButtonFilter({in, outAbove, outBelow}), m_in(in), m_limit(limit), m_outAbove(outAbove),
        m_outBelow(outBelow) {}
  void Apply(PadState& pad) override;

 private:
  uint32_t m_in;
  int32_t m_limit;
  uint32_t m_outAbove, m_outBelow;
};

// The handler of "ControllerTuningType": ten float fields per entry, the look curves built at
// the entry's end.
class ControllerTuningType final : public RQ::CResourceTypeHandler {
 public:
  static constexpr uint32_t kPitch04 = 0x2adb18b0u;
  static constexpr uint32_t kPitch07 = 0x01f64b73u;
  static constexpr uint32_t kPitch099 = 0x18ed7a32u;
  static constexpr uint32_t kYaw04 = 0xdd4b34bbu;
  static constexpr uint32_t kYaw07 = 0xf6666778u;
  static constexpr uint32_t kYaw099 = 0xef7d5639u;
  static constexpr uint32_t kWord31 = 0x7983d514u;
  static constexpr uint32_t kWord32 = 0xef438189u;
  static constexpr uint32_t kWord60 = 0x6d55c168u;
  static constexpr uint32_t kWord61 = 0x8a09c3fau;

  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;

  // Pitch at 0.4, 0.7, 0.99, then yaw at the same.
  float CurveValue(int32_t index) const { return m_curve[index]; }
  // Back to the values of construction.
  void Clear();

 private:
  float m_curve[6] = {};
  // The four values stored straight into the tuning block, kept until the entry ends so that
  // a refused entry changes nothing.
  float m_direct[4] = {};
  uint8_t m_directSet[4] = {};
  bool m_refused = false;
  bool m_open = false;
};

class Controller {
 public:
  static constexpr int32_t kSlots = 32;
  static constexpr int32_t kPorts = 4;
  static constexpr uint8_t kNoPort = 255;
  static constexpr uint32_t kPortReady = 2;
  static constexpr uint32_t kInitialConfiguration = 4;

  // The one controller, built before main.
  static Controller& Get();

  // Slot records; a slot or port out of range is ignored.
  void SetSlotPort(int32_t slot, int32_t port);
  uint8_t GetSlotPort(int32_t slot) const;
  uint8_t ActiveSlotCount() const { return m_activeSlots; }
  // The signed value of a channel of the current pad state; 0 without one, and for a slot or
  // channel out of range.
  int16_t GetButtonValue(int32_t slot, uint32_t channel) const;
  bool AnyInput() const { return true; }
  // Stores the configuration (the control scheme) and destroys the pad state with its
  // filters.
  void SetSlotConfiguration(int32_t slot, uint32_t configuration);
  uint32_t Configuration() const { return m_configuration; }
  void ResetAllFilters();
  bool SlotPortReady(int32_t slot) const;

  // Takes the pad state; null detaches.
  void AttachPadState(std::unique_ptr<PadState> pad) { m_pad = std::move(pad); }
  // What builds a configuration's pad state and filter chain (the scripted pad of test
  // builds); the server has none. Installing one builds the pad at once.
  using PadBuilder = std::function<std::unique_ptr<PadState>(uint32_t configuration)>;
  void SetPadBuilder(PadBuilder builder);
  // Once a frame, before the players read their input.
  void UpdatePad(double seconds);
  PadState* CurrentPadState() const { return m_pad.get(); }
  ControllerTuningType& TuningHandler() { return m_tuning; }
  uint8_t FlagByte() const { return m_flag; }

  // The port tables: status (2 ready) and a second word of each port; -1 outside them.
  static int32_t GetPortStatus(int32_t port);
  static void SetPortStatus(int32_t port, uint32_t status);

  // Slot 0 on port 0, then the handler registered (start-up); unregistered at shutdown.
  static void RegisterTuningType();
  static void UnregisterTuningType();
  static void SetConfiguration(int32_t slot, uint32_t configuration) {
    Get().SetSlotConfiguration(slot, configuration);
  }
  // Reset (keep 0) on every filter of the current pad state (each round's start).
  static void ResetFilters() { Get().ResetAllFilters(); }
  static bool IsSlotPortReady(int32_t slot) { return Get().SlotPortReady(slot); }

  // Back to the state of construction (tests).
  void ResetForTest();

 private:
  Controller();
  void RecountSlots();

  uint8_t m_slotPort[kSlots];
  uint8_t m_activeSlots = 0;
  uint8_t m_flag = 1;
  uint32_t m_configuration = kInitialConfiguration;
  std::unique_ptr<PadState> m_pad;
  PadBuilder m_padBuilder;
  ControllerTuningType m_tuning;
};
