// The views as presentation state: which view is current and previous as views come and go,
// visibility, the screen matrix, and the loading view's picture for the level about to load.

#include "server/level/loading_view.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/math/matrix4.h"
#include "engine/name_registry.h"
#include "game_doubles.h"
#include "server/data/level_list.h"
#include "server/level/application.h"
#include "system/memory_manager.h"

namespace {

// Draws nothing, so these tests touch only the state that CView itself keeps.
class PlainView : public CView {
 public:
  void Draw() override {}
};

TEST(Views, CurrentAndPreviousFollowMakeCurrentAndDestruction) {
  // The current view is global. It is remembered here and made current again at the end, so that
  // other tests in the same program find it.
  CView* const before = GetCurrentView();
  {
    PlainView a;
    PlainView b;
    // MakeCurrent answers with the view that was current until then, and that view becomes the
    // previous one.
    EXPECT_EQ(a.MakeCurrent(), before);
    EXPECT_EQ(b.MakeCurrent(), &a);
    EXPECT_EQ(GetCurrentView(), &b);
    EXPECT_EQ(GetPreviousView(), &a);
    EXPECT_EQ(b.MakeCurrent(), &b) << "already current: the previous view stays";
    EXPECT_EQ(GetPreviousView(), &a);
    {
      // While c lives, c is current and b previous. Its destruction makes b current again and
      // leaves no previous view: only one step back is kept, so a does not return to that place.
      PlainView c;
      c.MakeCurrent();
      EXPECT_EQ(GetPreviousView(), &b);
    }
    EXPECT_EQ(GetCurrentView(), &b) << "a current view that goes leaves the previous current";
    EXPECT_EQ(GetPreviousView(), nullptr);
    a.MakeCurrent();
    EXPECT_EQ(GetPreviousView(), &b);
  }
  // b went first (the previous view, forgotten), then a (current, with no previous left).
  EXPECT_EQ(GetCurrentView(), nullptr);
  EXPECT_EQ(GetPreviousView(), nullptr);
  if (before != nullptr) before->MakeCurrent();
}

TEST(Views, VisibilityColourAndTheScreenMatrix) {
  PlainView view;
  // A view nobody has touched clears to opaque black.
  const ClearColour fresh = view.GetClearColour();
  EXPECT_EQ(std::vector<int>({fresh.red, fresh.green, fresh.blue, fresh.alpha}),
            std::vector<int>({0, 0, 0, 255}));
  EXPECT_TRUE(view.IsVisible());
  // This switch hides all views at once and is separate from the view's own flag. It is turned off
  // again before the own flag is tested, so each is seen to hide the view by itself.
  SetViewsHidden(true);
  EXPECT_FALSE(view.IsVisible()) << "hidden with every view";
  SetViewsHidden(false);
  view.SetVisible(false);
  EXPECT_FALSE(view.IsVisible());

  EXPECT_FALSE(view.ScreenMatrixBuilt());
  // The first request builds the matrix; later ones return the same object, which the comparison
  // of addresses checks.
  const RQ::Matrix4& matrix = view.GetScreenMatrix();
  EXPECT_TRUE(view.ScreenMatrixBuilt());
  EXPECT_EQ(&view.GetScreenMatrix(), &matrix) << "built once";
  // The screen's corners and centre: x and y from -1..1 to the 480 x 272 screen.
  const struct {
    // The mapping is screenX = (x + 1) * 240 and screenY = (y + 1) * 136, with no flip of y: (-1,
    // -1) lands on (0, 0) and the centre on (240, 136).
    float x, y, screenX, screenY;
  } points[] = {{-1, -1, 0, 0}, {1, 1, 480, 272}, {0, 0, 240, 136}};
  for (const auto& p : points) {
    RQ::Vector3 out;
    RQ::Matrix4::TransformPoint(RQ::Vector3(p.x, p.y, 0.0f), matrix, out);
    EXPECT_FLOAT_EQ(out.x, p.screenX);
    EXPECT_FLOAT_EQ(out.y, p.screenY);
  }
}

class LoadingPicture : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    MemoryManager_Startup();
    NameRegistry::Init();
    GetLevelList().Create(2);
    GetLevelList().AddLevel("2_182", kLevelTypeMultiplayer);
  }
  void TearDown() override {
    GetLevelList().Free();
    NameRegistry::Shutdown();
    GameStateTest::TearDown();
  }
};

TEST_F(LoadingPicture, DependsOnTheLevelAndTheFirstPass) {
  CApplication* application = GetApplication();
  // The level's own boot picture belongs to session run 0 only; in run 1 the same level has an
  // empty name. The other level keeps its picture in both runs.
  const struct {
    const char* level;
    uint8_t sessionRun;
    const char* picture;
  } cases[] = {
      {"1_99", 0, "data\\1\\1_99/bootloadimg"},
      {"1_99", 1, ""},
      {"2_182", 0, "us/loadimg"},
      {"2_182", 1, "us/loadimg"},
  };
  for (const auto& c : cases) {
    // Without an application there is nowhere to set the session run, so only the cases for run 0
    // can be checked.
    if (application == nullptr && c.sessionRun != 0) continue;
    SCOPED_TRACE(std::string(c.level) + " session run " + std::to_string(c.sessionRun));
    if (application != nullptr) application->sessionRun = c.sessionRun;
    GetLevelList().MakeCurrentByName(c.level);
    // A new view for each case, so no picture name is left over from the one before.
    CLoadingView view;
    view.ChoosePicture();
    EXPECT_STREQ(view.PictureName(), c.picture);
    // Holds for the empty picture name too: being shown does not depend on having a picture.
    EXPECT_TRUE(view.Shown());
    view.Hide();
    EXPECT_FALSE(view.Shown());
  }
}

TEST(LoadingView, PictureNamesAreCutAndANullNameIsIgnored) {
  MemoryManager_Startup();
  CLoadingView view;
  PlainView parent;
  view.Prepare(&parent);
  // Preparing a second time with the same parent must leave that parent in place.
  view.Prepare(&parent);
  EXPECT_EQ(view.Parent(), &parent);
  view.SetPictureName("first");
  view.SetPictureName(nullptr);
  EXPECT_STREQ(view.PictureName(), "first");
  const std::string longName(200, 'p');
  view.SetPictureName(longName.c_str());
  // kPictureNameLength counts the characters kept, without the terminating zero, so exactly that
  // many of the 200 remain.
  EXPECT_EQ(std::string(view.PictureName()), longName.substr(0, CLoadingView::kPictureNameLength));
}

}  // namespace
