// The typed objects of animation images: registration of the classes, the walk that resolves
// their fields, interning, and the refusal of damaged records.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "anim/anim_math.h"
#include "anim/anim_system.h"
#include "anim/channels.h"
#include "anim/character_data.h"
#include "anim/character_operations.h"
#include "anim_records.h"
#include "engine/image/serial_record.h"
#include "engine/math/quaternion.h"
#include "engine/string_hash.h"

namespace {

namespace kc = Kesta::Character;
namespace ar = anim_records;

constexpr uint32_t kObjectJointA = 0x1000;
constexpr uint32_t kObjectJointB = 0x2000;

std::vector<uint8_t> ObjectTwoJointImage() {
  AnimImageWriter w = AnimRootedWriter();
  uint32_t sharedRotation = 0;
  const uint32_t at = ar::Animation(w, 0.5f, {0, 15}, {kObjectJointA, kObjectJointB},
                                    [&](AnimImageWriter& out, uint32_t joint, bool rotation) -> uint32_t {
                                      if (rotation) {
                                        if (joint == 1) return sharedRotation;  // a back-reference
                                        sharedRotation = ar::F4Channel(out, {{0, 0, 0, 32767}, {0, 0, 23170, 23170}});
                                        return sharedRotation;
                                      }
                                      if (joint == 0) return ar::F3Constant(out, 1.0f, 2.0f, 3.0f);
                                      return 0u;  // keeps the bind translation
                                    });
  w.Patch32(0, at);
  return w.bytes;
}

TEST(AnimObject, EveryClassIsRegisteredUnderTheHashOfItsTypeName) {
  kc::RegisterCharacterTypes();
  const auto& names = kc::CharacterTypeNames();
  ASSERT_EQ(names.size(), 32u);
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 32u);
  for (const char* name : names) {
    const SerialType* type = SerialTypeRegistry::Find(HashString(name));
    ASSERT_NE(type, nullptr) << name;
    // The loader makes an object of the class that answers the same name.
    const std::vector<uint8_t> zeros(64, 0);
    auto record = type->Create(ImageView(zeros.data(), zeros.size()), 0);
    auto* object = dynamic_cast<kc::Object*>(record.get());
    ASSERT_NE(object, nullptr) << name;
    EXPECT_STREQ(object->GetTypeName(), name);
  }
  EXPECT_STREQ(names.back(), "Kesta::Character::AnimationOperation");
}

TEST(AnimObject, AnimationResolvesItsFieldsAndSharesARecordReachedTwice) {
  const auto bytes = ObjectTwoJointImage();
  const AnimRecordWalk walk = WalkAnimRecord(bytes);
  ASSERT_TRUE(walk.ok) << walk.error;
  const auto* data = dynamic_cast<const kc::AnimationData*>(walk.root);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->JointCount(), 2u);
  EXPECT_FLOAT_EQ(data->Duration(), 0.5f);
  ASSERT_NE(data->Keys(), nullptr);
  EXPECT_EQ(data->Keys()->Count(), 2u);
  EXPECT_EQ(data->Joints()->Find(kObjectJointB), 1);
  EXPECT_EQ(data->Joints()->Find(0x1234), -1);
  EXPECT_EQ(data->Rotation(0), data->Rotation(1));
  EXPECT_NE(data->Translation(0), nullptr);
  EXPECT_EQ(data->Translation(1), nullptr);
  // data, keys, joints, the shared rotation once, one translation.
  EXPECT_EQ(walk.objects.size(), 5u);
}

TEST(AnimObject, StoredSizesFollowTheCounts) {
  struct SizeCase {
    const char* name;
    std::function<uint32_t(AnimImageWriter&)> write;
    uint32_t size;
  };
  auto animationOperation = [](uint16_t events) {
    return [events](AnimImageWriter& w) {
      const uint32_t at = w.Begin("Kesta::Character::AnimationOperation");
      w.U32(1);
      w.U32(2);
      w.U32(0);
      w.U32(0xABCD);
      w.U16(events);
      for (uint32_t i = 0; i < 12u * events; ++i) w.U8(0);
      while (w.Here() < at + (events <= 2 ? 48u : 24u + 12u * events)) w.U8(0);
      return at;
    };
  };
  const SizeCase cases[] = {
      {"operation, 0 events", animationOperation(0), 48},
      {"operation, 1 event", animationOperation(1), 48},
      {"operation, 2 events", animationOperation(2), 48},
      {"operation, 5 events", animationOperation(5), 84},
      {"key list of 3", [](AnimImageWriter& w) { return ar::KeyList(w, {0, 1, 2}); }, 12},
      {"joint list of 2", [](AnimImageWriter& w) { return ar::JointList(w, {1, 2}); }, 16},
      {"F1 of 3", [](AnimImageWriter& w) { return ar::F1Channel(w, {1, 2, 3}); }, 20},
      {"F4 of 2", [](AnimImageWriter& w) { return ar::F4Channel(w, {{0, 0, 0, 1}, {0, 0, 0, 1}}); }, 24},
  };
  for (const SizeCase& c : cases) {
    AnimImageWriter w = AnimRootedWriter();
    w.Patch32(0, c.write(w));
    const AnimRecordWalk walk = WalkAnimRecord(w.bytes);
    ASSERT_TRUE(walk.ok) << c.name << ": " << walk.error;
    EXPECT_EQ(walk.root->GetSize(), c.size) << c.name;
  }
}

TEST(AnimObject, ParameterNamesStayAndTheCachedReferenceStartsEmpty) {
  AnimImageWriter w = AnimRootedWriter();
  const uint32_t at = w.Begin("Kesta::Character::SelectionOperator");
  w.U32(0);  // name offset, patched
  w.U32(5);
  w.U32(0);  // block offset, patched
  w.U32(8);
  w.U32(7);
  w.Patch32(at + 4, w.Text("Speed"));
  w.Align();
  w.Patch32(at + 12, w.U32(0x11111111));
  w.U32(0x22222222);
  w.Patch32(0, at);
  const AnimRecordWalk walk = WalkAnimRecord(w.bytes);
  ASSERT_TRUE(walk.ok) << walk.error;
  const auto* selection = dynamic_cast<const kc::SelectionOperator*>(walk.root);
  ASSERT_NE(selection, nullptr);
  const kc::ParameterField& p = selection->Parameter(0);
  ASSERT_NE(p.name.text, nullptr);
  EXPECT_STREQ(p.name.text, "Speed");
  EXPECT_EQ(p.name.length, 5u);
  EXPECT_EQ(p.blockSize, 8u);
  EXPECT_EQ(p.value, 7u);
  EXPECT_EQ(p.cachedReference, 0u);
}

TEST(AnimObject, InterningKeepsTheFirstEqualObject) {
  kc::ClearInternLists();
  kc::KeyList first(2);
  first.SetFrame(0, 0);
  first.SetFrame(1, 4);
  kc::KeyList second(2);
  second.SetFrame(0, 0);
  second.SetFrame(1, 4);
  kc::KeyList other(2);
  other.SetFrame(0, 0);
  other.SetFrame(1, 5);
  EXPECT_EQ(first.Intern(), &first);
  EXPECT_EQ(second.Intern(), &first);
  EXPECT_EQ(other.Intern(), &other);
  kc::F1Constant a(1.0f);
  kc::F1Constant b(1.0005f);
  kc::F1Constant c(1.002f);
  EXPECT_EQ(a.Intern(), &a);
  EXPECT_EQ(b.Intern(), &a);  // within the channel tolerance
  EXPECT_EQ(c.Intern(), &c);
  {
    kc::F1Constant gone(5.0f);
    EXPECT_EQ(gone.Intern(), &gone);
  }
  kc::F1Constant again(5.0f);
  EXPECT_EQ(again.Intern(), &again);  // a destroyed object is no longer kept
  kc::ClearInternLists();
}

// Each damaged form is refused by the walk, with a reason.
TEST(AnimObject, DamagedRecordsAreRefused) {
  struct RefusalCase {
    const char* name;
    std::function<uint32_t(AnimImageWriter&)> write;
  };
  auto animation = [](std::vector<uint16_t> frames, std::vector<uint32_t> hashes,
                      std::function<uint32_t(AnimImageWriter&, uint32_t, bool)> channels,
                      uint32_t storedJoints = ~0u) {
    return [=](AnimImageWriter& w) { return ar::Animation(w, 1.0f, frames, hashes, channels, storedJoints); };
  };
  auto none = [](AnimImageWriter&, uint32_t, bool) { return 0u; };
  auto compound = [](const char* op, std::function<void(AnimImageWriter&)> operatorTail, uint32_t operands,
                     const char* operandClass) {
    return [=](AnimImageWriter& w) {
      const uint32_t at = w.Begin("Kesta::Character::CompoundOperation");
      w.U32(operands);
      w.U32(0);
      for (uint32_t i = 0; i < operands; ++i) w.U32(0);
      w.Patch32(at + 8, w.Begin(op));
      operatorTail(w);
      for (uint32_t i = 0; i < operands; ++i) {
        const uint32_t operand = w.Begin(operandClass);
        w.U32(0);
        w.U32(std::string(operandClass).find("Weighted") != std::string::npos ? 0x50000000u : 0u);
        if (std::string(operandClass).find("MatrixBlend") != std::string::npos) w.U32(0);
        w.Patch32(at + 12 + 4 * i, operand);
        w.Patch32(operand + 4, w.Begin("Kesta::Character::MessageOperation"));
      }
      return at;
    };
  };
  auto parameter = [](AnimImageWriter& w) {
    for (int i = 0; i < 5; ++i) w.U32(0);
  };
  auto entries = [&](uint32_t n, float cycle) {
    return [=](AnimImageWriter& w) {
      parameter(w);
      w.U32(n);
      for (uint32_t i = 0; i < n; ++i) {
        w.F32(float(i));
        w.F32(cycle);
      }
    };
  };
  auto matrix = [&](uint32_t index) {
    return [=](AnimImageWriter& w) {
      parameter(w);
      parameter(w);
      w.U32(1);
      w.U32(0);
      w.U32(1);
      w.U32(index);
    };
  };
  auto noTail = [](AnimImageWriter&) {};
  const RefusalCase cases[] = {
      {"a key list without keys", [](AnimImageWriter& w) { return ar::KeyList(w, {}); }},
      {"equal keys", [](AnimImageWriter& w) { return ar::KeyList(w, {0, 3, 3}); }},
      {"descending keys", [](AnimImageWriter& w) { return ar::KeyList(w, {4, 2}); }},
      {"descending joint hashes", [](AnimImageWriter& w) { return ar::JointList(w, {9, 3}); }},
      {"joint list longer than the joint count", animation({0, 1}, {1, 2}, none, 1)},
      {"no joint list", [](AnimImageWriter& w) {
         const uint32_t at = ar::Animation(w, 1.0f, {0, 1}, {}, [](AnimImageWriter&, uint32_t, bool) { return 0u; });
         w.Patch32(at + 16, 0);
         return at;
       }},
      {"rotation keys differ from the animation's",
       animation({0, 1, 2}, {1}, [](AnimImageWriter& w, uint32_t, bool rotation) {
         return rotation ? ar::F4Channel(w, {{0, 0, 0, 1}, {0, 0, 0, 1}}) : 0u;
       })},
      {"a quaternion in a translation slot",
       animation({0, 1}, {1}, [](AnimImageWriter& w, uint32_t, bool rotation) {
         return rotation ? 0u : ar::F4Constant(w, 0, 0, 0, 32767);
       })},
      {"a translation in a rotation slot",
       animation({0, 1}, {1}, [](AnimImageWriter& w, uint32_t, bool rotation) {
         return rotation ? ar::F3Constant(w, 0, 0, 0) : 0u;
       })},
      {"a quaternion as a translation's component",
       [](AnimImageWriter& w) {
         return ar::F3Channel(w, [](AnimImageWriter& out, int i) {
           return i == 1 ? ar::F4Constant(out, 0, 0, 0, 1) : ar::F1Constant(out, 0.0f);
         });
       }},
      {"a translation component missing",
       [](AnimImageWriter& w) {
         return ar::F3Channel(w, [](AnimImageWriter& out, int i) { return i == 2 ? 0u : ar::F1Constant(out, 0.0f); });
       }},
      {"a translation component's keys differ",
       animation({0, 1}, {1}, [](AnimImageWriter& w, uint32_t, bool rotation) {
         if (rotation) return 0u;
         return ar::F3Channel(w, [](AnimImageWriter& out, int i) {
           return i == 0 ? ar::F1Channel(out, {1, 2, 3}) : ar::F1Constant(out, 0.0f);
         });
       })},
      {"a record cut short", [](AnimImageWriter& w) {
         const uint32_t at = ar::F1Channel(w, {1, 2, 3});
         w.bytes.resize(w.bytes.size() - 2);
         return at;
       }},
      {"an unknown class", [](AnimImageWriter& w) { return w.Begin("Kesta::Character::NoSuchClass"); }},
      {"a pointer past the image", [](AnimImageWriter& w) {
         const uint32_t at = w.Begin("Kesta::Character::SimpleOperand");
         w.U32(0x7FFFFFF0);
         return at;
       }},
      {"a compound without operands", compound("Kesta::Character::SequenceOperator", noTail, 0,
                                                "Kesta::Character::SimpleOperand")},
      {"a sequence past its task's 32", compound("Kesta::Character::SequenceOperator", noTail, 33,
                                                 "Kesta::Character::SimpleOperand")},
      {"a random choice of unweighted operands", compound("Kesta::Character::RandomOperator", noTail, 2,
                                                          "Kesta::Character::SimpleOperand")},
      {"random weights summing to 2^31", compound("Kesta::Character::RandomOperator", noTail, 4,
                                                  "Kesta::Character::WeightedOperand")},
      {"blend entries unlike its operands", compound("Kesta::Character::PhaseMatchedLinearBlendOperator",
                                                     entries(3, 1.0f), 2, "Kesta::Character::SimpleOperand")},
      {"a cycle length of 0", compound("Kesta::Character::PhaseMatchedLinearBlendOperator", entries(2, 0.0f), 2,
                                       "Kesta::Character::SimpleOperand")},
      {"a linear blend past its task's 10", compound("Kesta::Character::LinearBlendExOperator",
                                                     [&](AnimImageWriter& w) {
                                                       parameter(w);
                                                       parameter(w);
                                                       entries(11, 1.0f)(w);
                                                     },
                                                     11, "Kesta::Character::SimpleOperand")},
      {"a matrix blend past its task's 11", compound("Kesta::Character::MatrixBlendOperator", matrix(0), 12,
                                                     "Kesta::Character::MatrixBlendOperand")},
      {"a triangle naming a missing operand", compound("Kesta::Character::MatrixBlendOperator", matrix(3), 3,
                                                       "Kesta::Character::MatrixBlendOperand")},
      {"a matrix blend of pointless operands", compound("Kesta::Character::MatrixBlendOperator", matrix(0), 3,
                                                        "Kesta::Character::SimpleOperand")},
      {"compounds nested 80 deep", [](AnimImageWriter& w) {
         uint32_t first = 0;
         uint32_t link = 0;
         for (int depth = 0; depth < 40; ++depth) {
           const uint32_t at = w.Begin("Kesta::Character::CompoundOperation");
           w.U32(1);
           w.U32(0);
           w.U32(0);
           if (link != 0) w.Patch32(link, at);
           if (first == 0) first = at;
           w.Patch32(at + 8, w.Begin("Kesta::Character::SequenceOperator"));
           const uint32_t operand = w.Begin("Kesta::Character::SimpleOperand");
           w.U32(0);
           w.Patch32(at + 12, operand);
           link = operand + 4;
         }
         w.Patch32(link, w.Begin("Kesta::Character::MessageOperation"));
         return first;
       }},
  };
  const std::map<std::string, std::string> reasons = {
      {"a key list without keys", "holds no keys"},
      {"equal keys", "not strictly ascending"},
      {"descending keys", "not strictly ascending"},
      {"descending joint hashes", "not ascending"},
      {"joint list longer than the joint count", "has a joint list of 2"},
      {"no joint list", "no joint list"},
      {"rotation keys differ from the animation's", "key count differs"},
      {"a quaternion in a translation slot", "not a three-vector channel"},
      {"a translation in a rotation slot", "not a quaternion channel"},
      {"a quaternion as a translation's component", "not a scalar channel"},
      {"a translation component missing", "is missing"},
      {"a translation component's keys differ", "key count differs"},
      {"a record cut short", "passes the image's end"},
      {"an unknown class", "unknown class hash"},
      {"a pointer past the image", "passes the image's end"},
      {"a compound without operands", "no operands"},
      {"a sequence past its task's 32", "exceeds 32"},
      {"a random choice of unweighted operands", "without a weight"},
      {"random weights summing to 2^31", "reach 2^31"},
      {"blend entries unlike its operands", "has 3 entries"},
      {"a cycle length of 0", "cycle length"},
      {"a linear blend past its task's 10", "exceeds 10"},
      {"a matrix blend past its task's 11", "exceeds 11"},
      {"a triangle naming a missing operand", "names operand 3"},
      {"a matrix blend of pointless operands", "without a point"},
      {"compounds nested 80 deep", "nests deeper than 64"},
  };
  ASSERT_EQ(reasons.size(), sizeof cases / sizeof cases[0]);
  for (const RefusalCase& c : cases) {
    AnimImageWriter w = AnimRootedWriter();
    const uint32_t root = c.write(w);
    w.Patch32(0, root);
    // Room for the last record's rounded extent, so that each case fails for its own reason.
    if (std::string(c.name) != "a record cut short") w.U32(0);
    const AnimRecordWalk walk = WalkAnimRecord(w.bytes);
    EXPECT_FALSE(walk.ok) << c.name;
    ASSERT_EQ(reasons.count(c.name), 1u) << c.name;
    EXPECT_NE(walk.error.find(reasons.at(c.name)), std::string::npos) << c.name << ": " << walk.error;
  }
}

TEST(AnimObject, SoundCompoundsAndNullPointersWalk) {
  AnimImageWriter w = AnimRootedWriter();
  const uint32_t at = w.Begin("Kesta::Character::CompoundOperation");
  w.U32(2);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.Patch32(at + 8, w.Begin("Kesta::Character::RandomOperator"));
  for (int i = 0; i < 2; ++i) {
    const uint32_t operand = w.Begin("Kesta::Character::WeightedOperand");
    w.U32(0);  // a null child stays null
    w.U32(0x3FFFFFFF);
    w.Patch32(at + 12 + 4 * i, operand);
  }
  w.Patch32(0, at);
  const AnimRecordWalk walk = WalkAnimRecord(w.bytes);
  ASSERT_TRUE(walk.ok) << walk.error;
  const auto* compound = dynamic_cast<const kc::CompoundOperation*>(walk.root);
  ASSERT_NE(compound, nullptr);
  ASSERT_EQ(compound->Operands().size(), 2u);
  EXPECT_EQ(compound->Operands()[0]->Child(), nullptr);
  EXPECT_NE(compound->Operands()[0]->AsWeighted(), nullptr);
  EXPECT_EQ(compound->Operands()[0]->AsSimple(), nullptr);
  EXPECT_EQ(compound->Operands()[0]->AsMatrixBlend(), nullptr);
}

TEST(AnimObject, TheAnimationSystemsStartUpRegistersTheClasses) {
  for (const char* name : {"Kesta::Character::F1Channel", "Kesta::Character::AnimationOperation"}) {
    ASSERT_TRUE(SerialTypeRegistry::Unregister(name) || SerialTypeRegistry::Find(HashString(name)) == nullptr);
    EXPECT_EQ(SerialTypeRegistry::Find(HashString(name)), nullptr);
  }
  AnimSystem_Init();
  EXPECT_NE(AnimSystem_Get(), nullptr);
  for (const char* name : kc::CharacterTypeNames()) EXPECT_NE(SerialTypeRegistry::Find(HashString(name)), nullptr) << name;
  AnimSystem_Shutdown();
  EXPECT_EQ(AnimSystem_Get(), nullptr);
}

TEST(AnimObject, SharedUtilitiesFollowTheirFormulas) {
  struct UtilityCase {
    const char* name;
    float actual;
    float expected;
  };
  kc::Vec2 v{3.0f, 4.0f};
  const float length = kc::Normalize(v);
  float q[4];
  const float axis[3] = {0.0f, 0.0f, 2.0f};
  kc::QuatFromAxisAngle(q, axis, 1.0f);
  float inverse[4];
  const float doubled[4] = {0.0f, 0.0f, 0.0f, 2.0f};
  kc::QuatInverse(inverse, doubled);
  float m[16] = {1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  const float scale2[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  kc::MatrixProduct(m, m, scale2);  // through a temporary: out is an input
  const uint32_t words[2] = {0x1u, 0x80000000u};
  const UtilityCase cases[] = {
      {"length", length, 5.0f},
      {"normalised x", v.x, 0.6f},
      {"lerp", kc::Lerp({0, 0}, {2, 4}, 0.25f).y, 1.0f},
      {"cross", kc::Cross({1, 0}, {0, 1}), 1.0f},
      {"distance", kc::Distance({1, 1}, {4, 5}), 5.0f},
      {"inverse lerp", kc::InverseLerp(2.0f, 6.0f, 3.0f), 0.25f},
      {"inverse lerp of an empty range", kc::InverseLerp(2.0f, 2.0f, 3.0f), 0.0f},
      {"axis-angle z", q[2], std::sin(0.5f)},
      {"axis-angle w", q[3], std::cos(0.5f)},
      {"inverse over the squared length", inverse[3], 0.5f},
      {"product row 0", m[1], 4.0f},
      {"product translation", m[14], 14.0f},
      {"bit 0", kc::JointBit(words, 0) ? 1.0f : 0.0f, 1.0f},
      {"bit 63", kc::JointBit(words, 63) ? 1.0f : 0.0f, 1.0f},
      {"bit 1", kc::JointBit(words, 1) ? 1.0f : 0.0f, 0.0f},
      {"frames to seconds", kc::SecondsFromFrames(30.0f), 30.0f * 0.033333335f},
      {"seconds to frames", float(kc::FramesFromSeconds(1.0f)), 30.0f},
      {"seconds to frames rounds", float(kc::FramesFromSeconds(0.06f)), 2.0f},
      {"half a frame just below rounds down", float(kc::FramesFromSeconds(0.05f)), 1.0f},
  };
  for (const UtilityCase& c : cases) EXPECT_NEAR(c.actual, c.expected, 1e-6) << c.name;
}

TEST(AnimObject, QuaternionTurnsFollowTheirConventions) {
  // Unit quaternions away from the axes, so that a swapped sign or index shows.
  float qs[3][4] = {{0.1f, 0.7f, -0.3f, 0.6f}, {-0.5f, 0.2f, 0.4f, -0.7f}, {0.0f, 0.0f, 0.0f, 1.0f}};
  for (float* q : qs) {
    const float length = std::sqrt(kc::Dot4(q, q));
    for (int i = 0; i < 4; ++i) q[i] /= length;
  }
  const float v[3] = {1.5f, -2.0f, 0.25f};
  for (const float* q : qs) {
    RQ::Matrix4 m;
    RQ::Quaternion(q[0], q[1], q[2], q[3]).ToMatrix(m);
    float turned[3];
    kc::QuatRotate(turned, q, v);
    float back[3];
    kc::QuatRotateInverse(back, q, turned);
    float row[3];
    kc::QuatRotateInverse(row, q, v);
    for (int i = 0; i < 3; ++i) {
      // QuatRotate is the engine's matrix on a column vector; the inverse, on a row vector.
      EXPECT_NEAR(turned[i], m.m[4 * i] * v[0] + m.m[4 * i + 1] * v[1] + m.m[4 * i + 2] * v[2], 1e-5) << i;
      EXPECT_NEAR(row[i], v[0] * m.m[i] + v[1] * m.m[4 + i] + v[2] * m.m[8 + i], 1e-5) << i;
      EXPECT_NEAR(back[i], v[i], 1e-5) << i;
    }
  }
  // p q turns by q first, then by p; the product may be written over either input.
  float pq[4];
  kc::QuatProduct(pq, qs[0], qs[1]);
  float once[3];
  kc::QuatRotate(once, pq, v);
  float twice[3];
  kc::QuatRotate(twice, qs[1], v);
  kc::QuatRotate(twice, qs[0], twice);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(once[i], twice[i], 1e-5) << i;
  float inPlace[4] = {qs[0][0], qs[0][1], qs[0][2], qs[0][3]};
  kc::QuatProduct(inPlace, inPlace, qs[1]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(inPlace[i], pq[i]) << i;
}

}  // namespace
