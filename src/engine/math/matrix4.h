#pragma once

#include "engine/math/vector.h"

namespace RQ {

// 16 floats stored row by row (m[4 * row + column]). Points are row vectors multiplied on the
// left, p' = p * M; an affine matrix keeps its translation in row 3 (m12, m13, m14).
struct Matrix4 {
  float m[16] = {};

  void Set(const float values[16]);
  void Identity();
  // The identity turned by `a` about the third axis.
  void SetRotationZ(float a);
  void Translate(const Vector3& v);

  Vector3 Row(int row) const { return Vector3(m[4 * row], m[4 * row + 1], m[4 * row + 2]); }
  float At(int row, int column) const { return m[4 * row + column]; }

  // out = a * b; out may be a or b.
  static void Product(const Matrix4& a, const Matrix4& b, Matrix4& out);

  // The rotation by `angle` about the unit axis (right-handed for row vectors), no translation.
  static void FromAxisAngle(Matrix4& out, const Vector3& axis, float angle);
  // Rotations about one axis, no translation.
  static void MakeRotationX(float angle, Matrix4& out);
  static void MakeRotationY(float angle, Matrix4& out);
  static void MakeRotationZ(float angle, Matrix4& out);
  // m = FromAxisAngle(axis, angle) * m, turning the axes in place; the position stays.
  static void RotateAboutLocalAxis(Matrix4& m, const Vector3& axis, float angle);
  // The same about X, Y or Z, with the rotation built from -angle: RotateLocalX(m, a) turns m
  // by MakeRotationX(-a).
  static void RotateLocalX(Matrix4& m, float angle);
  static void RotateLocalY(Matrix4& m, float angle);
  static void RotateLocalZ(Matrix4& m, float angle);
  // (p, 1) * m: the first three components, or all four.
  static void TransformPoint(const Vector3& p, const Matrix4& m, Vector3& out);
  static void TransformPoint4(const Vector3& p, const Matrix4& m, Vector4& out);
  // v * m: all four components, or the first three.
  static void TransformVector4(const Vector4& v, const Matrix4& m, Vector4& out);
  static void TransformVector4To3(const Vector4& v, const Matrix4& m, Vector3& out);

  // For a rotation plus translation only: transposed 3x3 part, translation turned back.
  static void InvertRigid(Matrix4& out, const Matrix4& m);
  void InvertRigidInPlace();
  // Inverse of an affine matrix by cofactors. A singular or nearly singular matrix leaves out
  // unchanged and answers false.
  static bool Inverse(Matrix4& out, const Matrix4& m);
  // Gram-Schmidt on rows 0, 1 and 2 (a row of length 0 is kept unnormalised).
  void Reorthogonalize();

  // Angles of the 3x3 part, chosen by m2: a from -m6, b from (-m2, m10), c from (m1, m0).
  void ToEuler(float& a, float& b, float& c) const;
  float GetPitch() const;
  float GetRoll() const;
  float GetHeading() const;

  void SetPerspective(float sx, float sy, float n, float f);
  void SetOrtho(float sx, float sy, float n, float f);
};

}  // namespace RQ

// The matrix operations shared with the other subsystems, in their argument order.
// out = p.x row 0 + p.y row 1 + p.z row 2 + row 3 (first three components of each row).
inline void Mat4_TransformPoint(const RQ::Matrix4& m, RQ::Vector3& out, const RQ::Vector3& p) {
  RQ::Matrix4::TransformPoint(p, m, out);
}
// out = v.x row 0 + v.y row 1 + v.z row 2: no translation.
void Mat4_TransformVector(const RQ::Matrix4& m, RQ::Vector3& out, const RQ::Vector3& v);
inline void Mat4_MakeRotationX(RQ::Matrix4& m, float a) { RQ::Matrix4::MakeRotationX(a, m); }
inline void Mat4_MakeRotationY(RQ::Matrix4& m, float a) { RQ::Matrix4::MakeRotationY(a, m); }
