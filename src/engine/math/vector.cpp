#include "engine/math/vector.h"

namespace RQ {

namespace {

// Turns the pair (u, v) by `a`: u' = u cos a - v sin a, v' = u sin a + v cos a.
void TurnPair(float& u, float& v, float a) {
  const float c = Cos(a);
  const float s = Sin(a);
  const float u0 = u;
  u = u0 * c - v * s;
  v = u0 * s + v * c;
}

// Scales by 1 / length unless the length is 0; answers the length.
template <typename Vector>
float NormalizeMeasured(Vector& v) {
  const float length = v.Length();
  if (length != 0.0f) v *= 1.0f / length;
  return length;
}

}  // namespace

void Vector2::Normalize() { NormalizeMeasured(*this); }

void Vector2::Rotate(float a) { TurnPair(x, y, a); }

float Vector3::NormalizeGetLength() { return NormalizeMeasured(*this); }

void Vector3::SetLength(float length) {
  const float current = Length();
  if (current != 0.0f) *this *= length / current;
}

void Vector3::RotateX(float a) { TurnPair(y, z, a); }

void Vector3::RotateY(float a) { TurnPair(z, x, a); }

void Vector4::Normalize() {
  const float sum = LengthSq();
  // A zero vector has no direction; scaling it would only fill it with NaN.
  if (sum == 0.0f) return;
  const float scale = 1.0f / std::sqrt(sum);
  x *= scale;
  y *= scale;
  z *= scale;
  w *= scale;
}

}  // namespace RQ
