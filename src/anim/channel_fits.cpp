// The tools' side of the channels: compression of raw channels into their compact forms. The
// server never calls it; the data generator's own encoders are checked against it.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "anim/channels.h"
#include "anim/character_data.h"

namespace Kesta {
namespace Character {

namespace {

// How far the cosine between a key's axis and the shared axis may fall below 1, an angle of about
// 0.26 degrees.
constexpr float kSingleAxisSlack = 1.0f * 0.000010013580322265625f;

// A NaN on either side compares false, so it counts as a miss and the fit is refused.
bool FitNear(float a, float b) { return std::fabs(a - b) <= kChannelTolerance; }

// The key times of the current key list in seconds, when it matches n keys.
bool FitKeyTimes(uint32_t n, std::vector<float>* times) {
  const KeyList* keys = GetCurrentKeyList();
  if (keys == nullptr || keys->Count() != n) return false;
  times->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*times)[i] = keys->Time(i);
  return true;
}

// The quantisation step the values themselves suggest (0 when they suggest none).
float FitDataStep(std::vector<float> values) {
  // Fewer than three values have no second difference, and second.front() below would read an
  // empty list.
  if (values.size() < 3) return 0.0f;
  std::sort(values.begin(), values.end());
  std::vector<float> first;
  for (size_t i = 1; i < values.size(); ++i) first.push_back(values[i] - values[i - 1]);
  std::sort(first.begin(), first.end());
  std::vector<float> second;
  for (size_t i = 1; i < first.size(); ++i) second.push_back(first[i] - first[i - 1]);
  std::sort(second.begin(), second.end());
  // The smallest difference between sorted gaps, or the smallest gap when gaps repeat. Values 0,
  // 2, 5 have gaps 2 and 3 and suggest 1; values 0, 2, 4 have equal gaps and suggest 2.
  const float smallest = std::fabs(second.front());
  return smallest != 0.0f ? smallest : std::fabs(first.front());
}

template <typename Quant, typename Code>
std::unique_ptr<Channel> FitQuantised(const std::vector<float>& values, float low, float step, uint32_t codeMax) {
  if (!(step > 0.0f) || !std::isfinite(step)) return nullptr;
  auto channel = std::make_unique<Quant>(low, step, static_cast<uint16_t>(values.size()));
  for (uint32_t i = 0; i < values.size(); ++i) {
    // The added half turns the truncation below into rounding to the nearest code.
    const double scaled = (values[i] - low) / step + 0.5f;
    // Keeps the cast in range and also refuses NaN. The bound is codeMax + 1 because the fraction
    // is still to be cut off: 255.9 becomes 255.
    if (!(scaled >= 0.0) || scaled >= double(codeMax) + 1.0) return nullptr;
    const auto code = static_cast<Code>(static_cast<uint32_t>(scaled));
    if (!FitNear(static_cast<float>(code) * step + low, values[i])) return nullptr;
    channel->SetCode(i, code);
  }
  return channel;
}

void FitRawKeys(const F4Channel& raw, std::vector<std::array<float, 4>>* keys) {
  keys->resize(raw.KeyCount());
  for (uint32_t i = 0; i < raw.KeyCount(); ++i) raw.GetKey(i, (*keys)[i].data());
}

// Every key of the fit decodes within tolerance of the raw key or of its negation (the same
// rotation); a fit that does not is refused rather than kept.
bool FitKeepsKeys(const Channel& fit, const std::vector<std::array<float, 4>>& keys) {
  for (uint32_t i = 0; i < keys.size(); ++i) {
    KeyPosition position;
    // Both indices name key i, so the evaluation gives that key and no mix with a neighbour.
    position.index0 = position.index1 = i;
    float q[4];
    fit.Evaluate(position, q);
    float length = 0.0f;
    for (float c : keys[i]) length += c * c;
    length = std::sqrt(length);
    // A key of zero length is no rotation, so there is nothing to compare it with.
    if (!(length > 0.0f)) continue;
    // Followed separately over all four components: a key that matches partly as it is and partly
    // negated does not pass.
    bool same = true;
    bool negated = true;
    for (int c = 0; c < 4; ++c) {
      const float expected = keys[i][c] / length;
      same = same && FitNear(q[c], expected);
      negated = negated && FitNear(q[c], -expected);
    }
    if (!same && !negated) return false;
  }
  return true;
}

}  // namespace

// Tries a constant, a line over time, 8-bit codes and 16-bit codes in that order and takes the
// first that keeps every key within tolerance. Null means no keys or no fit; F3Channel::Compress
// then goes on with the raw component.
std::unique_ptr<Channel> F1Channel::Compress() const {
  const uint32_t n = KeyCount();
  if (n == 0) return nullptr;
  std::vector<float> values(n);
  for (uint32_t i = 0; i < n; ++i) values[i] = Value(i);
  const auto [lowIt, highIt] = std::minmax_element(values.begin(), values.end());
  const float low = *lowIt;
  const float high = *highIt;
  // The middle of the range is off by at most half the tolerance for any key.
  if (high - low <= kChannelTolerance) return std::make_unique<F1Constant>((high - low) * 0.5f + low);

  std::vector<float> times;
  // Without a current key list of the same length the line is not tried and the quantised forms
  // follow.
  if (FitKeyTimes(n, &times)) {
    const float a = values.front();
    const float b = values.back() - values.front();
    bool linear = true;
    for (uint32_t i = 0; i < n && linear; ++i) linear = FitNear(b * times[i] + a, values[i]);
    if (linear) return std::make_unique<F1Linear>(a, b);
  }

  const float dataStep = FitDataStep(values);
  // A step of at least range / 255 keeps the top value within the codes. A larger step suggested
  // by the data wins, since values on a coarse grid then decode exactly: 0, 2, 5 use step 1 and
  // codes 0, 2, 5.
  if (auto q8 = FitQuantised<F1Quant8, uint8_t>(values, low, std::max((high - low) / 255.0f, dataStep), 255)) {
    return q8;
  }
  // The finest 16-bit step comes first; the data's own step is the last attempt.
  if (auto q16 = FitQuantised<F1Quant16, uint16_t>(values, low, (high - low) / 65535.0f, 65535)) return q16;
  return FitQuantised<F1Quant16, uint16_t>(values, low, std::max((high - low) / 65535.0f, dataStep), 65535);
}

// Compresses each component by itself. One that finds no compact form is used by pointer as it is,
// so the result may refer to this channel's component, which must then outlive it.
std::unique_ptr<Channel> F3Channel::Compress() const {
  std::unique_ptr<Channel> compressed[3];
  const Channel* use[3];
  bool negligible = true;
  for (int i = 0; i < 3; ++i) {
    if (components_[i] == nullptr) return nullptr;
    compressed[i] = components_[i]->Compress();
    use[i] = compressed[i] ? compressed[i].get() : components_[i];
    negligible = negligible && use[i]->IsNegligible();
  }
  // Three negligible components become one constant, taken from a single evaluation of each.
  if (negligible) {
    KeyPosition first;
    first.index1 = 1;
    float v[3];
    for (int i = 0; i < 3; ++i) use[i]->Evaluate(first, v + i);
    return std::make_unique<F3Constant>(v[0], v[1], v[2]);
  }
  auto out = std::make_unique<F3Channel>(nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) out->SetComponent(i, use[i], std::move(compressed[i]));
  return out;
}

// An owned channel takes precedence over component; components_ then points into owned_, and
// replacing it frees the one held before.
void F3Channel::SetComponent(int i, const Channel* component, std::unique_ptr<Channel> owned) {
  owned_[i] = std::move(owned);
  components_[i] = owned_[i] ? owned_[i].get() : component;
}

std::unique_ptr<Channel> F4Channel::Compress() const {
  const uint32_t n = KeyCount();
  if (n == 0) return nullptr;
  bool constant = true;
  // Compared as stored bytes, eight to a key, so a key and its negation count as different here. A
  // single key is always constant.
  for (uint32_t i = 1; i < n && constant; ++i) constant = std::memcmp(Bytes() + 6, Bytes() + 6 + 8ull * i, 8) == 0;
  if (constant) {
    int16_t codes[4];
    for (int c = 0; c < 4; ++c) codes[c] = Code(0, c);
    return std::make_unique<F4Constant>(codes);
  }
  // The first form whose decoded keys all match wins; null when none does.
  if (auto fit = FitSingleAxis(*this)) return fit;
  if (auto fit = F4StoreXYZ::Fit(*this)) return fit;
  if (auto fit = F4StoreYZW::Fit(*this)) return fit;
  if (auto fit = F4StoreXZW::Fit(*this)) return fit;
  if (auto fit = F4StoreXYW::Fit(*this)) return fit;
  return nullptr;
}

// Fits rotations about one common axis: the axis is stored once and each key keeps only a signed
// sine. The axis is the mean of the keys' own axes, and a key that strays from it refuses the
// whole fit.
std::unique_ptr<F4SingleAxis> FitSingleAxis(const F4Channel& raw) {
  std::vector<std::array<float, 4>> keys;
  FitRawKeys(raw, &keys);
  if (keys.empty()) return nullptr;
  float sum[3] = {0.0f, 0.0f, 0.0f};
  uint32_t added = 0;
  auto unitAxis = [](const std::array<float, 4>& q, float* axis) {
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    if (!(length > 0.0f)) return false;
    for (int c = 0; c < 3; ++c) axis[c] = q[c] / length;
    return true;
  };
  for (const auto& q : keys) {
    float axis[3];
    // A key without a vector part has no axis; it stays out of the mean and is stored below with
    // sine 0.
    if (!unitAxis(q, axis)) continue;
    // q and -q are the same rotation with opposite axes; turning each toward the running sum keeps
    // them from cancelling out.
    if (axis[0] * sum[0] + axis[1] * sum[1] + axis[2] * sum[2] < 0.0f) {
      for (float& c : axis) c = -c;
    }
    for (int c = 0; c < 3; ++c) sum[c] += axis[c];
    ++added;
  }
  if (added == 0) return nullptr;
  float shared[3];
  int16_t storedAxis[3];
  for (int c = 0; c < 3; ++c) {
    // The mean is not normalised: axes that disagree make it shorter, which lowers the dot
    // products below and so counts against the fit.
    shared[c] = sum[c] / static_cast<float>(added);
    storedAxis[c] = static_cast<int16_t>(shared[c] * 32767.0f);
  }
  auto channel = std::make_unique<F4SingleAxis>(storedAxis, static_cast<uint16_t>(keys.size()));
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const auto& q = keys[i];
    float axis[3];
    int16_t s = 0;
    if (unitAxis(q, axis)) {
      float dot = axis[0] * shared[0] + axis[1] * shared[1] + axis[2] * shared[2];
      // Turning the axis here gives the sine below the opposite sign, so the direction of the turn
      // is kept.
      if (dot < 0.0f) {
        for (float& c : axis) c = -c;
        dot = -dot;
      }
      if (dot < 1.0f - kSingleAxisSlack) return nullptr;
      // The largest component: z on a tie with x or y, y on a tie with x.
      int largest = 2;
      if (std::fabs(axis[0]) > std::fabs(axis[2]) && std::fabs(axis[0]) > std::fabs(axis[1])) largest = 0;
      if (std::fabs(axis[1]) > std::fabs(axis[2]) && std::fabs(axis[1]) >= std::fabs(axis[0])) largest = 1;
      const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      // The unit key's component is axis times sine, so dividing by the axis gives the sine; the
      // largest component avoids a tiny divisor. For (0, 0, 0.6, 0.8) on axis z the sine is 0.6,
      // stored as 19660.
      s = static_cast<int16_t>((q[largest] / length) / axis[largest] * 32767.0f);
    }
    channel->SetSine(i, s);
  }
  // The axis test covers neither the fourth component nor the loss from truncation; decoding the
  // keys decides.
  if (!FitKeepsKeys(*channel, keys)) return nullptr;
  return channel;
}

// Packs each key into 32 bits: three components scaled by the largest magnitude each reaches over
// all keys, with the fourth left out.
template <int Dropped>
std::unique_ptr<F4Store<Dropped>> F4Store<Dropped>::Fit(const F4Channel& raw) {
  std::vector<std::array<float, 4>> keys;
  FitRawKeys(raw, &keys);
  if (keys.empty()) return nullptr;
  int stored[3];
  for (int c = 0, field = 0; c < 4; ++c) {
    if (c != Dropped) stored[field++] = c;
  }
  float ranges[3] = {0.0f, 0.0f, 0.0f};
  for (const auto& q : keys) {
    for (int field = 0; field < 3; ++field) {
      const float magnitude = std::fabs(q[stored[field]]);
      // The left-out component must be the largest of every key, ties allowed; one key that breaks
      // this refuses the form.
      if (magnitude > std::fabs(q[Dropped])) return nullptr;
      ranges[field] = std::max(ranges[field], magnitude);
    }
  }
  uint16_t storedRanges[3];
  for (int field = 0; field < 3; ++field) storedRanges[field] = static_cast<uint16_t>(ranges[field] * 65535.0f);
  auto channel = std::make_unique<F4Store<Dropped>>(storedRanges, static_cast<uint16_t>(keys.size()));
  // The levels are those of 10, 11 and 11 bits, which the shifts place side by side to fill the 32
  // bits.
  static constexpr float kLevels[3] = {1023.0f, 2047.0f, 2047.0f};
  static constexpr int kShifts[3] = {22, 11, 0};
  for (uint32_t i = 0; i < keys.size(); ++i) {
    std::array<float, 4> q = keys[i];
    // The sign of the left-out component is not stored, so the key is negated, the same rotation,
    // to make it non-negative.
    if (q[Dropped] < 0.0f) {
      for (float& c : q) c = -c;
    }
    uint32_t packed = 0;
    for (int field = 0; field < 3; ++field) {
      const float r = ranges[field];
      // Maps -r..r to 0..1: with r = 0.5, a value of 0.25 gives 0.75, or 767 in the 10-bit field.
      // A component that is 0 in all keys has no range and gets code 0.
      const float unit = r > 0.0f ? (q[stored[field]] + r) / (2.0f * r) : 0.0f;
      packed |= static_cast<uint32_t>(unit * kLevels[field]) << kShifts[field];
    }
    channel->SetPacked(i, packed);
  }
  if (!FitKeepsKeys(*channel, keys)) return nullptr;
  return channel;
}

// Fit is defined in this file only, so every index of the left-out component that other files use
// must be instantiated here.
template std::unique_ptr<F4Store<0>> F4Store<0>::Fit(const F4Channel&);
template std::unique_ptr<F4Store<1>> F4Store<1>::Fit(const F4Channel&);
template std::unique_ptr<F4Store<2>> F4Store<2>::Fit(const F4Channel&);
template std::unique_ptr<F4Store<3>> F4Store<3>::Fit(const F4Channel&);

// Like F4Store, but each key leaves out its own largest component and records which. Null comes
// only for a channel without keys: the result is not compared with the raw keys as in the fits
// above.
std::unique_ptr<F4Smallest3> F4Smallest3::Encode(const F4Channel& raw) {
  std::vector<std::array<float, 4>> keys;
  FitRawKeys(raw, &keys);
  if (keys.empty()) return nullptr;
  std::vector<int> dropped(keys.size());
  float ranges[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const auto& q = keys[i];
    int largest = 0;
    for (int c = 1; c < 4; ++c) {
      if (std::fabs(q[c]) >= std::fabs(q[largest])) largest = c;
    }
    dropped[i] = largest;
    int ties = 0;
    for (int c = 0; c < 4; ++c) ties += std::fabs(q[c]) == std::fabs(q[largest]) ? 1 : 0;
    for (int c = 0; c < 4; ++c) {
      // A range covers the keys in which its component is stored; the left-out one counts too when
      // another equals it in size.
      if (c != largest || ties > 1) ranges[c] = std::max(ranges[c], std::fabs(q[c]));
    }
  }
  uint16_t storedRanges[4];
  for (int c = 0; c < 4; ++c) storedRanges[c] = static_cast<uint16_t>(ranges[c] * 65535.0f);
  auto channel = std::make_unique<F4Smallest3>(storedRanges, static_cast<uint16_t>(keys.size()));
  static constexpr int kShifts[3] = {20, 10, 0};
  for (uint32_t i = 0; i < keys.size(); ++i) {
    std::array<float, 4> q = keys[i];
    const int d = dropped[i];
    if (q[d] < 0.0f) {
      for (float& c : q) c = -c;
    }
    // The index 0 to 3 of the left-out component takes the top two bits, above three fields of 10
    // bits.
    uint32_t packed = static_cast<uint32_t>(d) << 30;
    for (int c = 0, field = 0; c < 4; ++c) {
      if (c == d) continue;
      const float r = ranges[c];
      const float unit = r > 0.0f ? (q[c] + r) / (2.0f * r) : 0.0f;
      // The limit keeps a rounded-up value from spilling into the next field. field moves on only
      // after a stored component: with 1 left out, components 0, 2 and 3 go to shifts 20, 10 and
      // 0.
      packed |= std::min<uint32_t>(static_cast<uint32_t>(unit * 1023.0f), 1023u) << kShifts[field++];
    }
    channel->SetPacked(i, packed);
  }
  return channel;
}

// Least-squares cubic through the raw values over the key times; null without a current key list
// of the same length.
std::unique_ptr<F1Cubic> FitCubic(const F1Channel& raw) {
  const uint32_t n = raw.KeyCount();
  std::vector<float> times;
  if (n == 0 || !FitKeyTimes(n, &times)) return nullptr;
  double powers[7] = {0, 0, 0, 0, 0, 0, 0};
  double moments[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    const double t = times[i];
    double p = 1.0;
    // Sums of t^0 to t^6, as the products of two cubic terms reach t^6, and sums of value times
    // t^0 to t^3.
    for (int k = 0; k < 7; ++k) {
      powers[k] += p;
      if (k < 4) moments[k] += raw.Value(i) * p;
      p *= t;
    }
  }
  // Normal equations for (a, b, c, d), the coefficients of t^3, t^2, t, 1.
  double m[4][4];
  double rhs[4];
  for (int r = 0; r < 4; ++r) {
    // Row and column 0 stand for t^3: m[0][0] is the sum of t^6 and m[3][3] the number of keys.
    for (int c = 0; c < 4; ++c) m[r][c] = powers[(3 - r) + (3 - c)];
    rhs[r] = moments[3 - r];
  }
  auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  };
  // Expands along the first row; the nine values outside row 0 and column col are gathered row by
  // row for det3.
  auto det4 = [&](const double (&x)[4][4]) {
    double total = 0.0;
    for (int col = 0; col < 4; ++col) {
      double minor[9];
      int k = 0;
      for (int r = 1; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
          if (c != col) minor[k++] = x[r][c];
        }
      }
      const double cofactor = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7], minor[8]);
      total += (col % 2 == 0 ? 1.0 : -1.0) * x[0][col] * cofactor;
    }
    return total;
  };
  const double determinant = det4(m);
  // Fewer than four distinct key times do not determine a cubic, and the exact determinant is then
  // 0. A NaN fails the first test and an infinite one the second.
  if (!(std::fabs(determinant) > 0.0) || !std::isfinite(determinant)) return nullptr;
  float coefficients[4];
  for (int unknown = 0; unknown < 4; ++unknown) {
    double replaced[4][4];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) replaced[r][c] = c == unknown ? rhs[r] : m[r][c];
    }
    // Cramer's rule: the determinant with this unknown's column replaced by the right-hand side,
    // over that of the system.
    coefficients[unknown] = static_cast<float>(det4(replaced) / determinant);
  }
  auto cubic = std::make_unique<F1Cubic>(coefficients[0], coefficients[1], coefficients[2], coefficients[3]);
  // The best cubic may still be a poor one, so it is evaluated at each key time and refused at the
  // first value outside tolerance.
  for (uint32_t i = 0; i < n; ++i) {
    KeyPosition at;
    at.time = times[i];
    float v = 0.0f;
    cubic->Evaluate(at, &v);
    if (!FitNear(v, raw.Value(i))) return nullptr;
  }
  return cubic;
}

}  // namespace Character
}  // namespace Kesta
