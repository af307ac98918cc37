// Writes channel records, key lists and our values on a time grid for the NumPy oracle of
// tests/oracles (tools/datagen/animeval.py), which runs this program with AGFX_ORACLE_DIR set.
// Without it these tests are skipped.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/channels.h"
#include "anim/level_anim.h"
#include "anim/character_data.h"
#include "anim/skeleton.h"
#include "anim_skeleton_records.h"
#include "anim_test_data.h"
#include "engine/name_hash.h"
#include "support/oracle_vector_file.h"

namespace {

namespace kc = Kesta::Character;

// Two lowercase digits per byte, high half first, in memory order: the bytes 3F 80 become "3f80".
// The oracle therefore decodes the stored record itself and not a number printed by us.
std::string OracleHex(const uint8_t* bytes, uint32_t size) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (uint32_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// The record's bytes in hex; a translation's three components as name=hex/name=hex/name=hex.
void OracleRecord(VectorFile& out, const kc::Channel& channel) {
  std::string word;
  // This channel is made of three others, each with a record of its own, so there is no single run
  // of bytes to print. The type names are needed because the components can be of different
  // classes, as in OracleChannels, where the middle one is linear.
  if (const auto* f3 = dynamic_cast<const kc::F3Channel*>(&channel)) {
    for (int i = 0; i < 3; ++i) {
      const kc::Channel* c = f3->Component(i);
      word += std::string(c->GetTypeName()) + "=" + OracleHex(c->RecordBytes(), c->GetSize()) + (i < 2 ? "/" : "");
    }
  } else {
    word = OracleHex(channel.RecordBytes(), channel.GetSize());
  }
  out.Word(word.c_str());
}

// Frames are joined by commas into one word, such as 0,4,9, so that a key list of any length takes
// up a single field of the line.
std::string OracleFrames(const kc::KeyList& keys) {
  std::string text;
  for (uint32_t i = 0; i < keys.Count(); ++i) text += (i ? "," : "") + std::to_string(keys.Frame(i));
  return text;
}

// Covers the cases that Locate has to tell apart: before the first key, past the last, exactly on
// a key and halfway between two. For n keys that makes 2n + 1 times, so a single key still gives
// three. The list must not be empty, because Count() - 1 would wrap around.
std::vector<float> OracleTimes(const kc::KeyList& keys) {
  std::vector<float> times = {-0.25f, keys.Time(keys.Count() - 1) + 0.3f};
  for (uint32_t i = 0; i < keys.Count(); ++i) {
    times.push_back(keys.Time(i));
    if (i + 1 < keys.Count()) times.push_back((keys.Time(i) + keys.Time(i + 1)) * 0.5f);
  }
  return times;
}

// Gaps of 1 to 6 frames keep the list strictly rising, so no two keys share a frame and no
// interval has zero length. The first key falls on frame 0 to 5, which means that a list need not
// start at 0.
kc::KeyList OracleKeys(std::mt19937& rng, uint16_t n) {
  std::uniform_int_distribution<int> gap(1, 6);
  kc::KeyList keys(n);
  uint16_t frame = static_cast<uint16_t>(gap(rng) - 1);
  for (uint16_t i = 0; i < n; ++i) {
    keys.SetFrame(i, frame);
    frame = static_cast<uint16_t>(frame + gap(rng));
  }
  return keys;
}

// One channel of every class with random stored values, for n keys.
std::vector<std::unique_ptr<kc::Channel>> OracleChannels(std::mt19937& rng, uint16_t n) {
  std::uniform_real_distribution<float> value(-5.0f, 5.0f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Leaves out -32768 so that the range is symmetric around zero.
  std::uniform_int_distribution<int> q16(-32767, 32767);
  std::uniform_int_distribution<uint32_t> bits(0, 0xFFFFFFFFu);
  std::uniform_int_distribution<int> range(0, 65535);
  std::vector<std::unique_ptr<kc::Channel>> out;

  auto raw = std::make_unique<kc::F1Channel>(n);
  for (uint16_t i = 0; i < n; ++i) raw->SetValue(i, value(rng));
  out.push_back(std::move(raw));
  out.push_back(std::make_unique<kc::F1Constant>(value(rng)));
  out.push_back(std::make_unique<kc::F1Linear>(value(rng), value(rng)));
  out.push_back(std::make_unique<kc::F1Cubic>(value(rng), value(rng), value(rng), value(rng)));
  // The step can be negative as well as positive, so codes may count downwards from the base.
  auto q8 = std::make_unique<kc::F1Quant8>(value(rng), unit(rng) * 0.1f, n);
  // The cast keeps the low 8 bits of the draw, so every code can occur.
  for (uint16_t i = 0; i < n; ++i) q8->SetCode(i, static_cast<uint8_t>(bits(rng)));
  out.push_back(std::move(q8));
  auto q16c = std::make_unique<kc::F1Quant16>(value(rng), unit(rng) * 0.001f, n);
  for (uint16_t i = 0; i < n; ++i) q16c->SetCode(i, static_cast<uint16_t>(bits(rng)));
  out.push_back(std::move(q16c));
  // Builds a new raw channel on each call, since the translation takes ownership of its
  // components.
  auto f1 = [&]() -> std::unique_ptr<kc::Channel> {
    auto c = std::make_unique<kc::F1Channel>(n);
    for (uint16_t i = 0; i < n; ++i) c->SetValue(i, value(rng));
    return c;
  };
  // Mixes raw and linear components to show that each one is evaluated by its own class at the
  // same key position.
  out.push_back(std::make_unique<kc::F3Channel>(f1(), std::make_unique<kc::F1Linear>(value(rng), value(rng)), f1()));
  out.push_back(std::make_unique<kc::F3Constant>(value(rng), value(rng), value(rng)));
  auto f4 = std::make_unique<kc::F4Channel>(n);
  for (uint16_t i = 0; i < n; ++i) {
    // These are not normalised: the test compares the evaluation of whatever is stored, not only
    // of proper rotations.
    const float q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
    f4->SetKey(i, q);
  }
  out.push_back(std::move(f4));
  const int16_t codes[4] = {static_cast<int16_t>(q16(rng)), static_cast<int16_t>(q16(rng)),
                            static_cast<int16_t>(q16(rng)), static_cast<int16_t>(q16(rng))};
  out.push_back(std::make_unique<kc::F4Constant>(codes));
  const int16_t axis[3] = {static_cast<int16_t>(q16(rng)), static_cast<int16_t>(q16(rng)),
                           static_cast<int16_t>(q16(rng))};
  auto single = std::make_unique<kc::F4SingleAxis>(axis, n);
  for (uint16_t i = 0; i < n; ++i) single->SetSine(i, static_cast<int16_t>(q16(rng)));
  out.push_back(std::move(single));
  // Ranges kept small enough that the dropped component stays real.
  auto smallRange = [&]() { return static_cast<uint16_t>(range(rng) / 3); };
  const uint16_t ranges4[4] = {smallRange(), smallRange(), smallRange(), smallRange()};
  auto smallest = std::make_unique<kc::F4Smallest3>(ranges4, n);
  // Any 32-bit word is taken as a packed key, so the unpacking is tried on all its bits and not
  // just on words that an encoder would write.
  for (uint16_t i = 0; i < n; ++i) smallest->SetPacked(i, bits(rng));
  out.push_back(std::move(smallest));
  // The four store classes are built alike. The tag carries only the type, so no channel has to be
  // constructed to choose one; `Store` reads it back. They take three ranges, where the
  // smallest-three channel takes four.
  auto store = [&](auto tag) {
    using Store = typename decltype(tag)::type;
    const uint16_t ranges3[3] = {smallRange(), smallRange(), smallRange()};
    auto c = std::make_unique<Store>(ranges3, n);
    for (uint16_t i = 0; i < n; ++i) c->SetPacked(i, bits(rng));
    out.push_back(std::move(c));
  };
  store(std::common_type<kc::F4StoreXYZ>{});
  store(std::common_type<kc::F4StoreXYW>{});
  store(std::common_type<kc::F4StoreXZW>{});
  store(std::common_type<kc::F4StoreYZW>{});
  return out;
}

// Each line holds the record, the key frames, the time, the located position and the result. The
// oracle can thus recompute the position and the value separately, and needs none of the random
// draws.
TEST(OracleVectors, ChannelsOnATimeGrid) {
  VectorFile out("anim_channels.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(20261216);
  // One key has no interval to interpolate in and two have exactly one; the larger counts add
  // inner intervals.
  for (uint16_t n : {1, 2, 3, 7, 20}) {
    for (int round = 0; round < 4; ++round) {
      const kc::KeyList keys = OracleKeys(rng, n);
      for (const auto& channel : OracleChannels(rng, n)) {
        for (float t : OracleTimes(keys)) {
          const kc::KeyPosition p = kc::Locate(keys, t);
          // Cleared because a scalar channel need not fill all four. The line prints four floats
          // for every class, and the unused ones must not be leftovers.
          float v[4] = {0, 0, 0, 0};
          channel->Evaluate(p, v);
          out.Word("eval").Word(channel->GetTypeName());
          OracleRecord(out, *channel);
          out.Word(OracleFrames(keys).c_str()).Floats({t}).Int(p.index0).Int(p.index1).Floats({p.fraction});
          out.Floats(v, 4).End();
        }
      }
    }
  }
}

// Raw channels beside what the fits made of them, and the cubic fit's coefficients.
TEST(OracleVectors, FitsOfRawChannels) {
  VectorFile out("anim_fits.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-1.2f, 1.2f);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (int round = 0; round < 40; ++round) {
    // Gives 3 to 11 keys, going round every nine rounds.
    const uint16_t n = static_cast<uint16_t>(3 + round % 9);
    const kc::KeyList keys = OracleKeys(rng, n);
    // The fits take no key list as an argument, so the times of their keys have to be made current
    // first. The pointer refers to a local of this round and is cleared again at the end of it.
    kc::SetCurrentKeyList(&keys);
    // Rotations: about one axis, or about a wandering one.
    float axis[3] = {normal(rng), normal(rng), normal(rng)};
    // Normalising three normal draws gives an axis with no preferred direction.
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (float& c : axis) c /= length;
    kc::F4Channel rotation(n);
    for (uint16_t i = 0; i < n; ++i) {
      const float a = angle(rng);
      // Even rounds keep exactly to one axis; odd rounds disturb x at each key, so that no single
      // axis fits them all.
      const float wander = round % 2 ? 0.1f * normal(rng) : 0.0f;
      float q[4] = {axis[0] * std::sin(a / 2) + wander, axis[1] * std::sin(a / 2), axis[2] * std::sin(a / 2),
                    std::cos(a / 2)};
      // The disturbance changes the length, and the encoders are to be given unit quaternions.
      const float ql = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      for (float& c : q) c /= ql;
      rotation.SetKey(i, q);
    }
    std::vector<std::unique_ptr<kc::Channel>> fits;
    fits.push_back(rotation.Compress());
    // Asked for directly, so this encoding is covered even in rounds where Compress settles on
    // another one.
    fits.push_back(kc::F4Smallest3::Encode(rotation));
    for (const auto& fit : fits) {
      // A null result means that no fit was made, so there is nothing to compare.
      if (!fit) continue;
      out.Word("fit").Word(fit->GetTypeName());
      // The raw record comes first and the fitted one second, both over the same keys, so the
      // oracle can measure how far the fit strays.
      OracleRecord(out, rotation);
      OracleRecord(out, *fit);
      out.Word(OracleFrames(keys).c_str()).End();
    }
    // Scalars: smooth curves of several widths, and cubics with a little noise.
    kc::F1Channel scalar(n);
    kc::F1Channel cubic(n);
    // Rounds go through widths of 0.01, 0.1, 1 and 10, because a tolerance that suits a large
    // curve may flatten a small one.
    const float width = std::pow(10.0f, float(round % 4) - 2.0f);
    const float c3[4] = {normal(rng), normal(rng), normal(rng), normal(rng)};
    for (uint16_t i = 0; i < n; ++i) {
      const float t = keys.Time(i);
      scalar.SetValue(i, width * std::sin(2.0f * t + float(round)));
      // A cubic in Horner form, with noise small enough that its shape stays plain but no exact
      // solution exists.
      cubic.SetValue(i, ((c3[0] * t + c3[1]) * t + c3[2]) * t + c3[3] + 0.0002f * normal(rng));
    }
    if (auto fit = scalar.Compress()) {
      out.Word("fit").Word(fit->GetTypeName());
      OracleRecord(out, scalar);
      OracleRecord(out, *fit);
      out.Word(OracleFrames(keys).c_str()).End();
    }
    // Called directly, whatever Compress would choose. Its coefficients are printed as numbers,
    // and a failed fit is written as "none", so the oracle sees the refusals too.
    auto fitted = kc::FitCubic(cubic);
    out.Word("cubic");
    OracleRecord(out, cubic);
    out.Word(OracleFrames(keys).c_str());
    if (fitted) {
      out.Floats({fitted->Coefficient(0), fitted->Coefficient(1), fitted->Coefficient(2), fitted->Coefficient(3)});
    } else {
      out.Word("none");
    }
    out.End();
    // `keys` goes out of scope with this round, and the current list must not point to it any
    // longer.
    kc::SetCurrentKeyList(nullptr);
  }
}

// Random hierarchies posed with random records: parents, pose records and global matrices.
TEST(OracleVectors, GlobalMatricesOfPosedSkeletons) {
  VectorFile out("anim_skeletons.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(52);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> scale(0.5f, 1.5f);
  for (int round = 0; round < 30; ++round) {
    // Sizes from a single joint up to 12.
    const int n = 1 + round % 12;
    std::vector<SkeletonJointDesc> joints;
    for (int j = 0; j < n; ++j) {
      // A parent has a lower index than its child, so one pass in order can build the global
      // matrices. -1 stands for no parent and may be drawn for later joints too, which gives
      // skeletons with several roots.
      std::uniform_int_distribution<int> parent(-1, j - 1);
      joints.push_back({"joint" + std::to_string(j), j == 0 ? -1 : parent(rng), {0, 0, 0, 1}, {0, 0, 0}});
    }
    // A named local, because the skeleton is made from a view of these bytes and they have to
    // outlive it.
    const auto bytes = SkeletonBlock(joints);
    std::string error;
    auto skeleton = kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
    ASSERT_NE(skeleton, nullptr) << error;
    kc::SkeletonInstance instance;
    instance.SetSkeleton(skeleton.get());
    // A scale for the whole instance on top of the joints' own; it is written out with the
    // skeleton since the matrices depend on it.
    instance.scale = scale(rng);
    kc::JointPose pose[kc::kPoseJoints];
    for (int j = 0; j < n; ++j) {
      float q[4] = {normal(rng), normal(rng), normal(rng), normal(rng)};
      // Four normal draws, normalised, give a random rotation with no preferred direction.
      const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      for (int c = 0; c < 4; ++c) {
        pose[j].rotation[c] = q[c] / length;
        // The fourth component of translation and scale is padding to a four-vector and is kept at
        // 1.
        pose[j].translation[c] = c < 3 ? 3.0f * normal(rng) : 1.0f;
        pose[j].scale[c] = c < 3 ? scale(rng) : 1.0f;
      }
    }
    // ComputePose gets the pose as a writable array, so the inputs are copied beforehand and the
    // lines below print what was really given.
    kc::JointPose given[kc::kPoseJoints];
    std::copy(pose, pose + n, given);
    instance.ComputePose(pose, nullptr);
    out.Word("skeleton").Int(n).Floats({instance.scale});
    for (int j = 0; j < n; ++j) {
      out.Int(joints[j].parent).Floats(given[j].scale, 3).Floats(given[j].rotation, 4).Floats(given[j].translation, 3);
    }
    // Sixteen floats per joint, in joint order, after all the joint records.
    out.Floats(instance.GlobalMatrices(), 16 * n).End();
  }
}

// Every channel of every clip of the generated Locomotion bank on a time grid: the oracle walks
// the same file's offsets itself and decodes the same records.
TEST(OracleVectors, ClipsOfTheGeneratedLocomotionBank) {
  VectorFile out("anim_locomotion.txt");
  OPEN_OR_SKIP(out);
  const std::string path = std::string(AGFX_SOURCE_DIR) + "/tests/fuzz/seeds/anim_bank/locomotion.bnk";
  std::ifstream file(path, std::ios::binary);
  // The iterators cannot become bytes, so the braces still select the range constructor, and they
  // keep the line from being read as a function declaration.
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  AnimSystem_Init();
  {
    // The reference lives in an inner block so that it is released before the level-end calls and
    // the shutdown below.
    kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "Locomotion");
    ASSERT_TRUE(bank);
    const kc::AnimationBank* table = bank->SharedTable();
    ASSERT_NE(table, nullptr);
    for (uint32_t i = 0; i < table->Count(); ++i) {
      const auto* clip = dynamic_cast<const kc::AnimationData*>(table->ObjectAt(i));
      ASSERT_NE(clip, nullptr);
      // The grid is built anew for each clip, as every clip has its own keys.
      for (float t : OracleTimes(*clip->Keys())) {
        const kc::KeyPosition p = kc::Locate(*clip->Keys(), t);
        for (uint32_t j = 0; j < clip->JointCount(); ++j) {
          // A joint may lack a channel. It then keeps these defaults, the identity rotation and a
          // zero translation, and its line is still written, so the oracle finds every joint at
          // every time.
          float r[4] = {0, 0, 0, 1};
          float v[4] = {0, 0, 0, 1};
          if (clip->Rotation(j) != nullptr) clip->Rotation(j)->Evaluate(p, r);
          if (clip->Translation(j) != nullptr) clip->Translation(j)->Evaluate(p, v);
          // One line per clip, time and joint. Clip and joint are named by hash, which lets the
          // oracle match lines without relying on the order of our table.
          out.Word("clip").Hex(table->HashAt(i)).Hex(clip->Joints()->Hash(j)).Floats({t}).Floats(r, 4).Floats(v, 4);
          out.End();
        }
      }
    }
  }
  // Banks and clip data are given up before the system itself shuts down.
  AnimBanks_LevelEnd();
  AnimData_LevelEnd();
  AnimSystem_Shutdown();
}

// The generated showcase animation's rotations at its keys and at quarters between them, for
// the oracle that compares them with the quaternions the generator gave its encoders.
TEST(OracleVectors, ShowcaseRotationsAgainstTheirInputs) {
  VectorFile out("anim_showcase.txt");
  OPEN_OR_SKIP(out);
  const std::vector<uint8_t> image = ReadAnimTestSeed("anim_bank", "operators.bnk");
  AnimSystem_Init();
  {
    kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "Operators");
    ASSERT_TRUE(bank);
    ASSERT_NE(bank->SharedTable(), nullptr);
    // Looked up by the checksum of its name, so its place in the bank does not matter.
    const auto* showcase = dynamic_cast<const kc::AnimationData*>(bank->SharedTable()->Find(Crc32String("SHOWCASE")));
    ASSERT_NE(showcase, nullptr);
    const kc::KeyList& keys = *showcase->Keys();
    std::vector<float> times;
    for (uint32_t i = 0; i < keys.Count(); ++i) {
      times.push_back(keys.Time(i));
      // The last key has no successor; going on would read a key past the end.
      if (i + 1 == keys.Count()) break;
      // Keys at 1.0 and 2.0 add 1.25, 1.5 and 1.75. Times off the keys show the interpolation
      // error as well as the storage error. There are no times outside the keys here, unlike in
      // OracleTimes.
      for (float f : {0.25f, 0.5f, 0.75f}) times.push_back(keys.Time(i) + (keys.Time(i + 1) - keys.Time(i)) * f);
    }
    for (uint32_t j = 0; j < showcase->JointCount(); ++j) {
      const kc::Channel* rotation = showcase->Rotation(j);
      // Every joint must have a rotation here. A default, as the Locomotion test uses, would hide
      // a missing channel.
      ASSERT_NE(rotation, nullptr);
      for (float t : times) {
        const kc::KeyPosition p = kc::Locate(keys, t);
        float q[4] = {0, 0, 0, 0};
        rotation->Evaluate(p, q);
        // The class name is printed so that the oracle can tell which encoding each joint's
        // rotation was stored in.
        out.Word("showcase").Hex(showcase->Joints()->Hash(j)).Word(rotation->GetTypeName());
        // The position is written along with the rotation, so the oracle can interpolate its own
        // inputs between the same two keys.
        out.Int(p.index0).Int(p.index1).Floats({p.fraction}).Floats(q, 4).End();
      }
    }
  }
  AnimBanks_LevelEnd();
  AnimData_LevelEnd();
  AnimSystem_Shutdown();
}

}  // namespace
