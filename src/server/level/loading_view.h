#pragma once

// The views: presentation state that the game code reads (clear colour, visibility, the
// loading picture's name). The server draws nothing. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "object/base/weak_ref.h"
#include "render/camera.h"
#include "render/viewport.h"

struct ClearColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
};

class CView {
 public:
  // The screen that the screen matrix maps.
  static constexpr float kScreenWidth = static_cast<float>(::kScreenWidth);
  static constexpr float kScreenHeight = static_cast<float>(::kScreenHeight);
  static constexpr float kDepthConstant = 2048.0f;
  static constexpr float kDepthOffset = -0.5f;

  CView() = default;
  CView(const CView&) = delete;
  CView& operator=(const CView&) = delete;
  // A current view that goes away leaves the previous one current.
  virtual ~CView();

  // Makes this view current; the old current view becomes the previous one. Answers the old
  // current view.
  virtual CView* MakeCurrent();
  virtual void Draw() = 0;
  virtual void SetVisible(bool visible) { visible_ = visible ? 1 : 0; }
  virtual void SetClearColour(const ClearColour& colour) { clearColour_ = colour; }
  // False while every view is hidden.
  virtual bool IsVisible() const;
  virtual ClearColour GetClearColour() const { return clearColour_; }
  // Built once, on the first request: x and y scaled to half the screen, the depth row by the
  // depth constant and offset.
  virtual const RQ::Matrix4& GetScreenMatrix();

  bool ScreenMatrixBuilt() const { return screenMatrixBuilt_ != 0; }

 private:
  ClearColour clearColour_;
  uint8_t screenMatrixBuilt_ = 0;
  uint8_t visible_ = 1;
  RQ::Matrix4 screenMatrix_;
};

CView* GetCurrentView();
CView* GetPreviousView();
// While set, no view is visible.
void SetViewsHidden(bool hidden);

// The main view: the level's camera and a viewport of 0, 0, 1024 by 768.
class CMainView : public CView {
 public:
  CMainView();
  void Draw() override {}
  // The camera the view looks through: the off-line game's player camera once it is made
  // (emptied when the camera goes); none in a hosted game.
  CWeakRef<CCamera> camera;
  CViewport viewport;
};

// The loading view, shown while a level loads.
class CLoadingView : public CView {
 public:
  static constexpr int kPictureNameLength = 127;

  ~CLoadingView() override;
  void Draw() override {}
  // Remembers the parent view and makes its state record once.
  void Prepare(CView* parent);
  // The picture of the level about to load; the view becomes visible.
  void ChoosePicture();
  void Hide() { shown_ = 0; }
  // At most 127 characters are kept; a null name changes nothing.
  void SetPictureName(const char* name);

  const char* PictureName() const { return pictureName_; }
  bool Shown() const { return shown_ != 0; }
  CView* Parent() const { return parent_; }

 private:
  struct StateRecord {
    uint32_t words[2];
  };

  CView* parent_ = nullptr;
  StateRecord* state_ = nullptr;
  char pictureName_[kPictureNameLength + 1] = {};
  uint8_t shown_ = 0;
};

CMainView& GetMainView();
CLoadingView& GetLoadingView();

// What the program entry and the main loop call.
void MakeMainViewCurrent(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
void MakeMainViewVisible();
void PrepareLoadingView();
void ChooseLoadingPicture();
void HideLoadingView();
