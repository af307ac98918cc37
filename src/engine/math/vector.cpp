#include "engine/math/vector.h"

namespace RQ {

void Vector2::Normalize() {
  const float length = Length();
  if (length != 0.0f) *this *= 1.0f / length;
}

void Vector2::Rotate(float a) {
  const float c = Cos(a);
  const float s = Sin(a);
  const float x0 = x;
  x = x0 * c - y * s;
  y = x0 * s + y * c;
}

float Vector3::NormalizeGetLength() {
  const float length = Length();
  if (length != 0.0f) *this *= 1.0f / length;
  return length;
}

void Vector3::SetLength(float length) {
  const float current = Length();
  if (current != 0.0f) *this *= length / current;
}

void Vector3::RotateX(float a) {
  const float c = Cos(a);
  const float s = Sin(a);
  const float y0 = y;
  y = y0 * c - z * s;
  z = y0 * s + z * c;
}

void Vector3::RotateY(float a) {
  const float c = Cos(a);
  const float s = Sin(a);
  const float z0 = z;
  z = z0 * c - x * s;
  x = z0 * s + x * c;
}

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
