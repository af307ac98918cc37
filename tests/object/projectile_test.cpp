// The projectile base: what each of its own operations does before a kind overrides it, and
// the world update's view of it (moved unless held, its damage against a body).

#include "object/scene/projectile.h"

#include <gtest/gtest.h>

#include "object/collision/contact_list.h"

namespace {

class BareProjectile : public CProjectile {
 public:
  void Arm(float lifetime) { lifetime_ = lifetime; }
};

TEST(ProjectileBase, OperationsDoNothingUntilAKindGivesThemMeaning) {
  BareProjectile p;
  p.SetCollisionLayer(4);
  p.Arm(120.0f);
  EXPECT_EQ(p.AsProjectile(), &p);
  EXPECT_EQ(p.AsProjectileBullet(), nullptr);
  EXPECT_EQ(p.AsThrownBullet(), nullptr);
  EXPECT_EQ(p.GetOwner(), nullptr);
  EXPECT_FLOAT_EQ(p.GetDamage(), 0.0f);
  EXPECT_FLOAT_EQ(p.GetAvatarDamage(nullptr), 0.0f);
  EXPECT_FALSE(p.IsHeld());
  ContactList contact;
  p.PassThrough(contact);
  p.SetDamage(50.0f);
  p.SetRadius(2.0f);
  p.SetParameter(1, 3.0f);
  p.SpareHook(7);
  EXPECT_FLOAT_EQ(p.GetDamage(), 0.0f);
  EXPECT_EQ(p.GetCollisionLayer(), 4);
  EXPECT_FLOAT_EQ(p.Lifetime(), 120.0f);
  EXPECT_EQ(p.WeaponClass(), 0u);
  EXPECT_EQ(p.TypeWord(), 0u);
  EXPECT_EQ(p.GetHitZone(), -1);
}

TEST(ProjectileBase, StopEndsTheLifetimeAndTheCollisionLayer) {
  BareProjectile p;
  p.SetCollisionLayer(9);
  p.Arm(60.0f);
  p.Stop();
  EXPECT_FLOAT_EQ(p.Lifetime(), 0.0f);
  EXPECT_EQ(p.GetCollisionLayer(), CProjectile::kNoCollisionLayer);
}

}  // namespace
