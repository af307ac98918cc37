// Writes inputs and our results for the independent Python oracles (tests/oracles), which run
// this program with AGFX_ORACLE_DIR set. Without it these tests are skipped.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/checksums.h"
#include "engine/math/matrix4.h"
#include "engine/math/plane.h"
#include "engine/math/quaternion.h"
#include "engine/math/segment.h"
#include "engine/name_hash.h"
#include "engine/string_hash.h"
#include "engine/utf_convert.h"
#include "support/oracle_vector_file.h"

namespace {

// The distribution draws int because the standard does not define it for character types. Passing
// 1 as lowest keeps NUL out, for text that is later read through c_str().
std::string RandomBytes(std::mt19937& rng, std::size_t length, int lowest) {
  std::uniform_int_distribution<int> byte(lowest, 255);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(rng));
  return bytes;
}

TEST(OracleVectors, Checksums) {
  VectorFile out("checksums.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(20240501);
  // 5552 is the longest run Adler-32 can sum in 32 bits before it must reduce, so the lengths
  // around it and at twice that value test the block boundary. The last length exceeds what 16
  // bits can count.
  std::vector<std::size_t> lengths = {0, 1, 2, 3, 4, 5, 8, 9, 5551, 5552, 5553, 11104, 70001};
  std::uniform_int_distribution<std::size_t> shortLength(0, 400);
  for (int i = 0; i < 300; ++i) lengths.push_back(shortLength(rng));

  for (std::size_t length : lengths) {
    std::string data = RandomBytes(rng, length, 0);
    // Some end in four zero bytes, where the MSB-first CRC meets CRC-32/BZIP2 of the rest.
    if (length >= 8 && length % 4 == 0) data.replace(length - 4, 4, 4, '\0');
    // The head is summed from the usual start value and the tail continues from its result, so
    // each pair of Hex fields below should agree with the one-pass value. Length 9 splits into 3
    // and 6; lengths below 3 have an empty head.
    const std::size_t split = length / 3;
    const uint32_t crcHead = Crc32Update(data.data(), split, 0);
    const uint32_t adlerHead = Adler32Buffer(data.data(), split, 1);
    // The order of the fields is the file format: the reader tells them apart by position after
    // the leading word, so a change here needs the same change in the oracle.
    out.Word("buffer")
        .Bytes(data)
        .Hex(Crc32Update(data.data(), length, 0))
        .Hex(Crc32Update(data.data() + split, length - split, crcHead))
        .Hex(Adler32Buffer(data.data(), length, 1))
        .Hex(Adler32Buffer(data.data() + split, length - split, adlerHead))
        .Hex(CRC16_update(data.data(), length, 0))
        .Hex(CRC16_update(data.data(), length, 0xFBEA))
        .Hex(Crc16CcittBuffer(data.data(), length, 0xFFFF))
        .Hex(Crc16Right1021Buffer(data.data(), length, 0))
        .Hex(CRC32_msb(data.data(), length))
        .End();

    // Texts: no NUL inside; a third of them from letters, digits and punctuation alone.
    std::string text = RandomBytes(rng, length % 200, 1);
    // The text is length % 200 bytes long, so 5552 gives 152. The test for thirds uses the buffer
    // length, not the text length.
    if (length % 3 == 0) {
      static const char kNameCharacters[] =
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./\\ -:";
      // The modulus leaves out the array's terminator, so the mapping cannot put a NUL into the
      // text and cut it short for the functions that take a C string.
      for (char& c : text)
        c = kNameCharacters[static_cast<unsigned char>(c) % (sizeof kNameCharacters - 1)];
    }
    out.Word("text")
        .Bytes(text)
        .Hex(Crc32String(text.c_str()))
        .Hex(Crc32StringUpper(text.c_str()))
        .Hex(RQ::HashName(text.c_str(), 0, 0))
        .Hex(RQ::HashName(text.c_str(), 0x9E3779B9u, 1))
        .Hex(Crc16ArcString(text.c_str()))
        .Hex(Crc16ArcStringUpper(text.c_str()))
        .Hex(Crc16CcittString(text.c_str()))
        .Hex(Crc16CcittStringUpper(text.c_str()))
        .Hex(Crc16Right1021String(text.c_str()))
        .Hex(Crc16Right1021StringUpper(text.c_str()))
        .Hex(Adler32String(text.c_str()))
        .Hex(Adler32StringUpper(text.c_str()))
        .Hex(HashString(text.c_str()))
        .End();
  }
}

TEST(OracleVectors, Utf) {
  VectorFile out("utf.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> kind(0, 2);
  // The three ranges are the code points that UTF-8 encodes in one, two and three bytes.
  std::uniform_int_distribution<uint32_t> ascii(1, 0x7F), two(0x80, 0x7FF), three(0x800, 0xFFFF);
  std::uniform_int_distribution<int> length(0, 60);
  for (int i = 0; i < 300; ++i) {
    std::u16string units;
    for (int n = length(rng); n > 0; --n) {
      uint32_t unit = 0;
      switch (kind(rng)) {
        case 0:
          unit = ascii(rng);
          break;
        case 1:
          unit = two(rng);
          break;
        default:
          // Surrogates are drawn again, since one standing alone is not a valid character and has
          // no proper UTF-8 form.
          do unit = three(rng);
          while (unit >= 0xD800 && unit <= 0xDFFF);
      }
      units.push_back(static_cast<char16_t>(unit));
    }
    // At most 60 units of three bytes each need 180 bytes plus a terminator, and the way back
    // needs 61 units, so neither buffer limits the result.
    char utf8[256];
    const uint32_t bytes = Utf16ToUtf8(units.c_str(), utf8, sizeof utf8);
    char16_t back[64];
    const uint32_t count = Utf8ToUtf16(utf8, back, 64);
    std::string unitText, backText;
    // Units are written as decimal numbers, each followed by a comma: "A" and U+00E9 become
    // "65,233,".
    for (char16_t u : units) unitText += std::to_string(static_cast<unsigned>(u)) + ",";
    for (uint32_t k = 0; k < count; ++k)
      backText += std::to_string(static_cast<unsigned>(back[k])) + ",";
    // A dash stands for an empty sequence, so the field is still present and the later ones keep
    // their positions.
    out.Word("utf")
        .Word(unitText.empty() ? "-" : unitText.c_str())
        .Bytes(std::string(utf8, bytes))
        .Word(backText.empty() ? "-" : backText.c_str())
        .End();
  }
}

// Supplies random inputs from one generator with a fixed seed. Each draw advances it, so adding or
// moving a draw changes the inputs that follow. C++ leaves the order of function arguments
// unspecified, so which component gets which draw may vary; this does no harm because the inputs
// are written out beside the results.
struct MathSource {
  std::mt19937 rng{4242};
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  RQ::Vector3 Vector(float range) {
    return RQ::Vector3(Uniform(-range, range), Uniform(-range, range), Uniform(-range, range));
  }
  // Four independent normal values, once normalized, are spread evenly over all rotations; uniform
  // components would favour some directions.
  RQ::Quaternion UnitQuaternion() {
    std::normal_distribution<float> normal;
    RQ::Quaternion q(normal(rng), normal(rng), normal(rng), normal(rng));
    q.Normalize();
    return q;
  }
  RQ::Matrix4 Rigid() {
    RQ::Matrix4 m;
    UnitQuaternion().ToMatrix(m);
    m.Translate(Vector(50.0f));
    return m;
  }
  // Only the 3x3 part is disturbed, which adds scale and shear to the rotation. The other seven
  // elements keep their values from Rigid().
  RQ::Matrix4 Affine() {
    RQ::Matrix4 m = Rigid();
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) m.m[i] += Uniform(-1.0f, 1.0f);
    return m;
  }
  // All sixteen elements are random, so the product and the transforms are also checked where the
  // matrix is not affine.
  RQ::Matrix4 Any() {
    RQ::Matrix4 m;
    for (float& v : m.m) v = Uniform(-3.0f, 3.0f);
    return m;
  }
};

void WriteVector(VectorFile& out, const RQ::Vector3& v) { out.Floats({v.x, v.y, v.z}); }
void WriteQuaternion(VectorFile& out, const RQ::Quaternion& q) { out.Floats({q.x, q.y, q.z, q.w}); }

TEST(OracleVectors, Math) {
  VectorFile out("math.txt");
  OPEN_OR_SKIP(out);
  MathSource source;
  using RQ::Matrix4;
  // Each round writes twelve records, one for each leading word, and draws their inputs in this
  // order.
  for (int i = 0; i < 300; ++i) {
    const Matrix4 a = source.Any(), b = source.Any();
    Matrix4 product;
    Matrix4::Product(a, b, product);
    out.Word("product").Floats(a.m, 16).Floats(b.m, 16).Floats(product.m, 16).End();

    const RQ::Vector3 p = source.Vector(10.0f);
    const RQ::Vector4 v(source.Uniform(-5, 5), source.Uniform(-5, 5), source.Uniform(-5, 5),
                        source.Uniform(-5, 5));
    RQ::Vector3 point;
    RQ::Vector4 point4, vector4;
    // The same matrix serves three forms: a point giving three components, a point giving four,
    // and a vector that brings its own w.
    Matrix4::TransformPoint(p, a, point);
    Matrix4::TransformPoint4(p, a, point4);
    Matrix4::TransformVector4(v, a, vector4);
    out.Word("transform").Floats(a.m, 16);
    WriteVector(out, p);
    WriteVector(out, point);
    out.Floats({point4.x, point4.y, point4.z, point4.w, v.x, v.y, v.z, v.w});
    out.Floats({vector4.x, vector4.y, vector4.z, vector4.w}).End();

    const Matrix4 affine = source.Affine();
    Matrix4 inverse;
    // The noise can bring a matrix close to singular, so the success flag is written ahead of the
    // inverse for the reader to judge the result by.
    const bool inverted = Matrix4::Inverse(inverse, affine);
    out.Word("inverse").Floats(affine.m, 16).Word(inverted ? "1" : "0").Floats(inverse.m, 16).End();

    const Matrix4 rigid = source.Rigid();
    Matrix4 rigidInverse;
    Matrix4::InvertRigid(rigidInverse, rigid);
    out.Word("rigid").Floats(rigid.m, 16).Floats(rigidInverse.m, 16).End();

    const RQ::Quaternion q = source.UnitQuaternion();
    Matrix4 rotation;
    q.ToMatrix(rotation);
    RQ::Quaternion back;
    // q and -q describe the same rotation, so the quaternion read back may have the opposite sign
    // to the one written.
    back.FromMatrix(rotation);
    out.Word("quat");
    WriteQuaternion(out, q);
    out.Floats(rotation.m, 16);
    WriteQuaternion(out, back);
    out.End();

    const RQ::Quaternion q1 = source.UnitQuaternion(), q2 = source.UnitQuaternion();
    const float t = source.Uniform(0.0f, 1.0f);
    RQ::Quaternion blended;
    RQ::Quaternion::Slerp(blended, q1, q2, t);
    out.Word("slerp");
    WriteQuaternion(out, q1);
    WriteQuaternion(out, q2);
    out.Floats({t});
    WriteQuaternion(out, blended);
    out.End();

    // Every tenth round, starting with the first, sets the second argument to zero, a case random
    // floats would hardly ever hit.
    const float ha = source.Uniform(-5, 5), hb = (i % 10 == 0) ? 0.0f : source.Uniform(-5, 5);
    out.Word("heading").Floats({ha, hb, RQ::Heading(ha, hb)}).End();

    // Even rounds stay within about 16 turns of zero, while odd rounds reach about 15,900 turns,
    // where float rounding matters more.
    const float angle = (i % 2 == 0) ? source.Uniform(-100, 100) : source.Uniform(-1e5f, 1e5f);
    out.Word("wrap").Floats({angle, RQ::WrapAngle(angle), RQ::WrapAngle2Pi(angle)}).End();

    for (const char* kind : {"lineline", "segseg"}) {
      RQ::Segment3 s1(source.Vector(5.0f), source.Vector(3.0f));
      RQ::Segment3 s2(source.Vector(5.0f), source.Vector(3.0f));
      // Every seventh round makes the second direction opposite to the first and half as long.
      // Scaling by a power of two is exact, so the two are parallel without rounding error.
      if (i % 7 == 0) s2.direction = s1.direction * -0.5f;  // parallel
      float t1, t2, d;
      const bool parallel = std::string(kind) == "lineline"
                                ? RQ::Segment3::LineLineClosest(s1, s2, t1, t2, d)
                                : RQ::Segment3::SegmentSegmentClosest(s1, s2, t1, t2, d);
      out.Word(kind);
      WriteVector(out, s1.origin);
      WriteVector(out, s1.direction);
      WriteVector(out, s2.origin);
      WriteVector(out, s2.direction);
      out.Word(parallel ? "1" : "0").Floats({t1, t2, d}).End();
    }

    Matrix4 skewed = source.Affine();
    // Reorthogonalize works in place, so the input is copied first to be written beside the
    // result.
    const Matrix4 original = skewed;
    skewed.Reorthogonalize();
    out.Word("reortho").Floats(original.m, 16).Floats(skewed.m, 16).End();

    RQ::Vector3 normal = source.Vector(1.0f);
    normal.Normalize();
    RQ::Plane plane{normal, source.Uniform(-20, 20)};
    const RQ::Plane before = plane;
    // The plane is moved by this round's rigid matrix, again in place; the copy taken just before
    // keeps the input.
    plane.Transform(rigid);
    out.Word("plane");
    WriteVector(out, before.normal);
    out.Floats({before.d}).Floats(rigid.m, 16);
    WriteVector(out, plane.normal);
    out.Floats({plane.d}).End();
  }
}

}  // namespace
