/*
 * Turns raw pad channels into derived button channels through a chain of filters, and keeps the
 * single controller object that owns the pad, the slot-to-port table and the reader of stick-curve
 * tuning data. An update of the pad advances its clock, zeroes the output channels and then runs
 * the filters, which keep their own state between updates and measure time by that clock. Game
 * code reads the results by channel through the controller. A new configuration or a new builder
 * throws the pad away and builds another, so filter state never survives either. Tuning entries
 * are gathered field by field and reach the shared player tuning only when an entry ends without
 * having been refused.
 */
#include "player/controller.h"

#include <cmath>

#include "platform/print.h"
#include "player/player_tuning.h"
#include "player/test_pad_script.h"

// ---- filters and the pad state ----

ButtonFilter::ButtonFilter(std::initializer_list<uint32_t> channels) {
  // At most four channels are kept; further ones are left out, and FitsChannels does not see them.
  for (uint32_t channel : channels) {
    if (m_channelCount < 4) m_channels[m_channelCount++] = channel;
  }
}

bool ButtonFilter::FitsChannels(uint32_t count) const {
  for (uint32_t i = 0; i < m_channelCount; ++i) {
    if (m_channels[i] >= count) return false;
  }
  return true;
}

PadState::~PadState() = default;

// Channels below firstOutput are inputs and keep their values between updates; those from it
// upwards are cleared by Update. AddFilter tests a filter's channels against the present count, so
// the pad is attached before filters are added.
void PadState::Attach(uint32_t firstOutput, uint32_t count) {
  m_channels.assign(count, 0);
  m_firstOutput = firstOutput;
}

void PadState::Update(double dt) {
  m_time += dt;
  for (uint32_t c = m_firstOutput; c < m_channels.size(); ++c) m_channels[c] = 0;
  // Filters run in the order they were added. A filter can therefore read what an earlier one
  // wrote in this same update, while an output written by a later one still reads 0.
  for (const std::unique_ptr<ButtonFilter>& filter : m_filters) filter->Apply(*this);
}

void PadState::ResetAll() {
  // A keep of 0 asks for the state to be dropped; the Reset methods below do nothing for any other
  // value.
  for (const std::unique_ptr<ButtonFilter>& filter : m_filters) filter->Reset(*this, 0);
}

// Takes ownership either way: a filter that does not fit is destroyed on return. The pointer
// handed back stays good while the pad holds the filter.
ButtonFilter* PadState::AddFilter(std::unique_ptr<ButtonFilter> filter) {
  if (filter == nullptr || !filter->FitsChannels(Count())) return nullptr;
  m_filters.push_back(std::move(filter));
  return m_filters.back().get();
}

void CopyFilter::Apply(PadState& pad) {
  const uint16_t value = pad.Get(m_in);
  // A zero is not written, so an idle input cannot wipe out what another filter put in the same
  // output.
  if (value != 0) pad.Set(m_out, value);
}

// Flips on each update in which the input is non-zero, not on the press alone, so a held input
// would alternate. It wants a one-update pulse, such as PressEdgeFilter gives. One of the two
// outputs gets the level on every run.
void ToggleFilter::Apply(PadState& pad) {
  if (pad.Get(m_in) != 0) m_on = m_on != 0 ? 0 : 1;
  pad.Set(m_on != 0 ? m_outB : m_outA, m_level);
}
void ToggleFilter::Reset(PadState&, int32_t keep) {
  if (keep == 0) m_on = 0;
}

void ConditionalToggleFilter::Apply(PadState& pad) {
  // While the predicate is missing or false neither output is written and the toggle keeps its
  // state.
  if (m_predicate && m_predicate()) ToggleFilter::Apply(pad);
}

// The value goes out on the first two updates of a press, then after the first delay, then at the
// repeat delay. With updates one second apart, a first delay of 1 and a repeat delay of 2, a press
// at 0 answers at 0, 1, 4, 7 and 10, because a time equal to m_next is still too early.
void AutoRepeatFilter::Apply(PadState& pad) {
  const uint16_t value = pad.Get(m_in);
  if (value == 0) {
    m_phase = 0;
    return;
  }
  const double time = pad.Time();
  switch (m_phase) {
    case 1:
      pad.Set(m_out, value);
      m_next = time + m_firstDelay;
      m_phase = 2;
      break;
    case 2:
      // The first delay is counted again from this update, replacing the time set in phase 1.
      m_next = time + m_firstDelay;
      m_phase = 3;
      [[fallthrough]];
    case 3:
      if (time > m_next) {
        pad.Set(m_out, value);
        m_next = time + m_repeatDelay;
        m_phase = 4;
      }
      break;
    case 4:
      if (time > m_next) {
        pad.Set(m_out, value);
        m_next = time + m_repeatDelay;
        m_phase = 5;
      }
      break;
    case 5:
      // One update passes without a time test, so two repeats are never on neighbouring updates,
      // however short the delay.
      m_phase = 4;
      break;
    default:  // 0, and any phase out of range
      pad.Set(m_out, value);
      m_phase = 1;
      break;
  }
}

// Passes a press on for one update and arms again once the input is back at 0. Reset arms it too,
// so a button still held after a reset counts as a new press.
void PressEdgeFilter::Apply(PadState& pad) {
  const uint16_t value = pad.Get(m_in);
  if (m_armed != 0 && value != 0) {
    pad.Set(m_out, value);
    m_armed = 0;
  } else if (m_armed == 0 && value == 0) {
    m_armed = 1;
  }
}
void PressEdgeFilter::Reset(PadState&, int32_t keep) {
  if (keep == 0) m_armed = 1;
}

// Here armed means no press is under way. The output comes on the first update at 0 and carries
// the last non-zero value seen, since the input itself has nothing left to give.
void ReleaseEdgeFilter::Apply(PadState& pad) {
  const uint16_t value = pad.Get(m_in);
  if (m_armed != 0) {
    if (value != 0) {
      m_armed = 0;
      m_last = value;
    }
  } else if (value == 0) {
    pad.Set(m_out, m_last);
    m_armed = 1;
  } else {
    m_last = value;
  }
}
void ReleaseEdgeFilter::Reset(PadState&, int32_t keep) {
  if (keep == 0) m_armed = 1;
}

void ShiftFilter::Apply(PadState& pad) {
  const uint16_t value = pad.Get(m_in);
  if (value == 0) return;
  pad.Set(pad.Get(m_shiftIn) != 0 ? m_outShifted : m_outNormal, value);
}

// With a hold time of 0.5 and a press first seen at 2.0, a release at 2.4 gives a tap of 1. Held
// on, the hold output carries the value from 2.5, and a release at 2.6 gives nothing.
void HoldFilter::Apply(PadState& pad) {
  const uint16_t value = pad.Get(m_in);
  const double time = pad.Time();
  if (value != 0) {
    if (!m_started) {
      m_start = time;
      m_started = true;
    } else if (time >= m_start + m_holdTime) {
      pad.Set(m_outHold, value);
    }
  } else if (m_started) {
    if (m_start + m_holdTime >= time) pad.Set(m_outTap, 1);
    m_started = false;
  }
}
void HoldFilter::Reset(PadState&, int32_t keep) {
  if (keep == 0) m_started = false;
}

// Two short presses give the double output; a single tap or a long press gives the other one. With
// a window of 0.3, a press at 1.0 released at 1.1 and repeated from 1.2 to 1.3 reports a double on
// the update after 1.3. Without the second press, the single tap is reported only from 1.4, when
// the window has run out.
void DoubleTapFilter::Apply(PadState& pad) {
  const int16_t value = pad.GetSigned(m_in);
  const double time = pad.Time();
  switch (m_phase) {
    case 0:
      if (value <= m_low) {
        m_taps = 0;
        m_phase = 1;
      }
      break;
    case 1:
      if (value >= m_high) {
        m_start = time;
        m_phase = 2;
      }
      break;
    case 2:
      if (value < m_high) {
        ++m_taps;
        m_start = time;
        m_phase = 3;
      } else if (time >= m_start + m_window) {
        pad.Set(m_outOther, static_cast<uint16_t>(value));
        // Phase 0 waits for the input to fall to m_low, so a long press is reported once.
        m_phase = 0;
      }
      break;
    case 3:
      if (m_taps == 2) {
        pad.Set(m_outDouble, static_cast<uint16_t>(m_high));
        m_phase = 0;
      } else if (time >= m_start + m_window) {
        pad.Set(m_outOther, static_cast<uint16_t>(m_high));
        m_phase = 0;
      } else if (value > m_low) {
        m_start = time;
        m_phase = 2;
      }
      break;
    default:
      m_phase = 0;
      break;
  }
}
void DoubleTapFilter::Reset(PadState&, int32_t keep) {
  if (keep == 0) m_phase = 0;
}

// Answers only to a rest longer than m_rest, a press no longer than m_press, a gap no longer than
// m_gap and a second press, whose value goes out while it stays at m_high or above. m_start is the
// start of whichever stage is being timed. A stage that fails returns to phase 0, and the whole
// rest is needed again.
void PressHoldTwiceFilter::Apply(PadState& pad) {
  const int16_t value = pad.GetSigned(m_in);
  const double time = pad.Time();
  switch (m_phase) {
    case 0:
      if (value <= m_low) {
        m_start = time;
        m_phase = 1;
      }
      break;
    case 1:
      if (value > m_low) {
        m_phase = 0;
      } else if (time > m_start + m_rest) {
        m_phase = 2;
      }
      break;
    case 2:
      if (value >= m_high) {
        m_start = time;
        m_phase = 3;
      }
      break;
    case 3:
      if (value <= m_low) {
        m_start = time;
        m_phase = 4;
      } else if (time > m_start + m_press) {
        m_start = 0.0;
        m_phase = 0;
      }
      break;
    case 4:
      if (value >= m_high) {
        m_phase = 5;
      } else if (time > m_start + m_gap) {
        m_phase = 0;
      }
      break;
    case 5:
      if (value >= m_high) {
        pad.Set(m_out, static_cast<uint16_t>(value));
      } else {
        m_phase = 0;
      }
      break;
    default:
      m_phase = 0;
      break;
  }
}
void PressHoldTwiceFilter::Reset(PadState&, int32_t keep) {
  if (keep == 0) m_phase = 0;
}

// The first update of a press goes to one output and the later updates of the same press to the
// other, never both at once.
void FirstRepeatFilter::Apply(PadState& pad) {
  const uint16_t value = pad.Get(m_in);
  if (m_pressed != 0) {
    if (value != 0) {
      pad.Set(m_outRepeat, value);
    } else {
      m_pressed = 0;
    }
  } else if (value != 0) {
    pad.Set(m_outFirst, value);
    m_pressed = 1;
  }
}
void FirstRepeatFilter::Reset(PadState&, int32_t keep) {
  if (keep == 0) m_pressed = 0;
}

// With a delay of 0.5, a press at 1.0 gives the press output at 1.0 and the held output once, on
// the first update from 1.5. Phase 2 then stays silent until release.
void DelayedHoldFilter::Apply(PadState& pad) {
  const uint16_t value = pad.Get(m_in);
  const double time = pad.Time();
  switch (m_phase) {
    case 0:
      if (value != 0) {
        if (!m_started) {
          m_start = time;
          m_started = true;
        }
        pad.Set(m_outPress, value);
        m_phase = 1;
      }
      break;
    case 1:
      if (value != 0) {
        if (time >= m_start + m_delay) {
          pad.Set(m_outHeld, value);
          m_phase = 2;
          m_started = false;
        }
      } else {
        m_phase = 0;
        m_started = false;
      }
      break;
    default:
      if (value == 0) {
        m_phase = 0;
        m_started = false;
      }
      break;
  }
}
void DelayedHoldFilter::Reset(PadState&, int32_t keep) {
  if (keep != 0) return;
  m_phase = 0;
  m_started = false;
}

void ThresholdFilter::Apply(PadState& pad) {
  // The comparison is signed and strict, and the output is a plain 1, not the input's value.
  if (pad.GetSigned(m_in) > m_limit) pad.Set(m_out, 1);
}

void SetLevelFilter::Apply(PadState& pad) {
  if (pad.Get(m_in) != 0) pad.Set(m_out, m_level);
}

// Sends the distance from the limit to one side's output: with a limit of 10, 25 gives 15 above
// and -5 gives 15 below. At the limit itself neither is written.
void SplitFilter::Apply(PadState& pad) {
  const int32_t value = pad.GetSigned(m_in);
  if (value > m_limit) {
    pad.Set(m_outAbove, static_cast<uint16_t>(value - m_limit));
  } else if (value < m_limit) {
    pad.Set(m_outBelow, static_cast<uint16_t>(m_limit - value));
  }
}

// ---- the tuning type ----

void ControllerTuningType::Clear() {
  for (float& value : m_curve) value = 0.0f;
  for (float& value : m_direct) value = 0.0f;
  for (uint8_t& set : m_directSet) set = 0;
  m_refused = false;
  m_open = false;
}

bool ControllerTuningType::OnEntryBegin(const uint32_t*, uint32_t) {
  // Each entry starts from zero, so one level's yaw values never reach another level's
  // pitch-only entry.
  for (float& value : m_curve) value = 0.0f;
  // m_direct need not be zeroed here, since its values are read only where m_directSet is 1.
  for (uint8_t& set : m_directSet) set = 0;
  m_refused = false;
  m_open = true;
  return true;
}

void ControllerTuningType::OnField(const uint32_t*, uint32_t entryKey,
                                   const RQ::FieldRecord* const* fieldRef) {
  if (!m_open || m_refused || fieldRef == nullptr || *fieldRef == nullptr) return;
  const RQ::FieldRecord* field = *fieldRef;
  float* target = nullptr;
  int32_t direct = -1;
  switch (RQ::Field::GetKey(field)) {
    case kPitch04: target = &m_curve[0]; break;
    case kPitch07: target = &m_curve[1]; break;
    case kPitch099: target = &m_curve[2]; break;
    case kYaw04: target = &m_curve[3]; break;
    case kYaw07: target = &m_curve[4]; break;
    case kYaw099: target = &m_curve[5]; break;
    case kWord31: direct = 0; break;
    case kWord32: direct = 1; break;
    case kWord60: direct = 2; break;
    case kWord61: direct = 3; break;
    default: return;
  }
  const float value = RQ::Field::GetFloat(field, 0);
  if (!std::isfinite(value)) {
    // A curve through a non-finite point answers NaN for every stick position.
    PRINT_print(kPrintChannelGeneral,
                "WARNING: ControllerTuningType - entry 0x%08x refused: field 0x%08x is not a "
                "finite number\n",
                entryKey, RQ::Field::GetKey(field));
    // The rest of the entry is skipped and OnEntryEnd writes nothing, so the tuning keeps what it
    // had before.
    m_refused = true;
    return;
  }
  if (target != nullptr) {
    *target = value;
  } else {
    m_direct[direct] = value;
    m_directSet[direct] = 1;
  }
}

void ControllerTuningType::OnEntryEnd(const uint32_t*, uint32_t) {
  if (!m_open) return;
  m_open = false;
  if (m_refused) return;
  PlayerTuning& tuning = GetPlayerTuning();
  // Only words the entry named are written; the curves below are replaced by every accepted entry.
  if (m_directSet[0] != 0) tuning.kept031 = m_direct[0];
  if (m_directSet[1] != 0) tuning.kept032 = m_direct[1];
  if (m_directSet[2] != 0) tuning.kept060 = m_direct[2];
  if (m_directSet[3] != 0) tuning.kept061 = m_direct[3];
  // Five pairs of stick position and answer, with the ends fixed at (0, 0) and (1, 1). Pitch
  // values 0.1, 0.3 and 0.8 give (0.4, 0.1), (0.7, 0.3) and (0.99, 0.8) between them. A point the
  // entry did not name stays at 0.
  const float pitch[10] = {0.0f, 0.0f, 0.4f, m_curve[0], 0.7f, m_curve[1],
                           0.99f, m_curve[2], 1.0f, 1.0f};
  const float yaw[10] = {0.0f, 0.0f, 0.4f, m_curve[3], 0.7f, m_curve[4],
                         0.99f, m_curve[5], 1.0f, 1.0f};
  tuning.lookPitchCurve.Set(pitch);
  tuning.lookYawCurve.Set(yaw);
  tuning.curvesFromController = 1;
}

// ---- the controller ----

namespace {

struct ControllerPortRecord {
  uint32_t status = 0;
  uint32_t second = 0;
};
ControllerPortRecord gControllerPorts[Controller::kPorts];

}  // namespace

Controller& Controller::Get() {
  static Controller controller;
  return controller;
}

Controller::Controller() {
  for (uint8_t& port : m_slotPort) port = kNoPort;
}

void Controller::ResetForTest() {
  for (uint8_t& port : m_slotPort) port = kNoPort;
  m_activeSlots = 0;
  m_flag = 1;
  m_configuration = kInitialConfiguration;
  m_pad.reset();
  m_padBuilder = nullptr;
  m_tuning.Clear();
  for (ControllerPortRecord& port : gControllerPorts) port = ControllerPortRecord();
}

void Controller::RecountSlots() {
  // Only the leading slots count, and the server drives one local player at most.
  uint8_t active = 0;
  if (m_slotPort[0] != kNoPort) active = 1;
  m_activeSlots = active;
}

// kNoPort detaches the slot; any other port outside the table, or a bad slot, changes nothing.
void Controller::SetSlotPort(int32_t slot, int32_t port) {
  if (slot < 0 || slot >= kSlots) return;
  if (port != kNoPort && (port < 0 || port >= kPorts)) return;
  m_slotPort[slot] = static_cast<uint8_t>(port);
  RecountSlots();
}

uint8_t Controller::GetSlotPort(int32_t slot) const {
  return slot >= 0 && slot < kSlots ? m_slotPort[slot] : kNoPort;
}

// All slots share the one pad, so the slot is only checked for range. Without a pad every button
// reads 0.
int16_t Controller::GetButtonValue(int32_t slot, uint32_t channel) const {
  if (m_pad == nullptr || slot < 0 || slot >= kSlots) return 0;
  return m_pad->GetSigned(channel);
}

// The configuration is remembered even when no builder is set, and SetPadBuilder then builds from
// it.
void Controller::SetSlotConfiguration(int32_t, uint32_t configuration) {
  m_configuration = configuration;
  // The pad and its filters go with the old configuration.
  m_pad.reset();
  if (m_padBuilder) m_pad = m_padBuilder(configuration);
}

void Controller::SetPadBuilder(PadBuilder builder) {
  m_padBuilder = std::move(builder);
  m_pad.reset();
  if (m_padBuilder) m_pad = m_padBuilder(m_configuration);
}

void Controller::UpdatePad(double seconds) {
  if (m_pad != nullptr) m_pad->Update(seconds);
}

void Controller::ResetAllFilters() {
  if (m_pad != nullptr) m_pad->ResetAll();
}

bool Controller::SlotPortReady(int32_t slot) const {
  const uint8_t port = GetSlotPort(slot);
  // Catches kNoPort, which GetSlotPort also returns for a bad slot, before it can index the port
  // table.
  if (port >= kPorts) return false;
  // Only port 0 can be ready, whatever status the others hold.
  return gControllerPorts[port].status == kPortReady && port == 0;
}

int32_t Controller::GetPortStatus(int32_t port) {
  if (port < 0 || port >= kPorts) return -1;
  return static_cast<int32_t>(gControllerPorts[port].status);
}

void Controller::SetPortStatus(int32_t port, uint32_t status) {
  if (port < 0 || port >= kPorts) return;
  gControllerPorts[port].status = status;
}

// The registry is given the singleton's own m_tuning, and UnregisterTuningType must name the same
// key to take it out again.
void Controller::RegisterTuningType() {
  Controller& controller = Get();
  controller.SetSlotPort(0, 0);
  const RQ::NameKey key("ControllerTuningType");
  RQ::ResourceTypes_Register(&controller.m_tuning, &key);
  TestPadScript_InstallFromEnvironment();
}

void Controller::UnregisterTuningType() {
  const RQ::NameKey key("ControllerTuningType");
  RQ::ResourceTypes_Unregister(&key);
}
