/*
 * Keeps which view is current and which came before it, and holds the presentation state of one
 * main and one loading view. The free functions at the end reach the two shared views through
 * their getters. PrepareLoadingView ties the loading view to the main one, then
 * ChooseLoadingPicture names a picture from the current level record and marks it shown until
 * HideLoadingView.
 */
#include "server/level/loading_view.h"

#include <cstdio>
#include <cstring>

#include "engine/name_registry.h"
#include "server/data/level_list.h"
#include "server/level/application.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

CView* gCurrentView = nullptr;
CView* gPreviousView = nullptr;
bool gViewsHidden = false;

}  // namespace

CView::~CView() {
  if (gCurrentView == this) {
    gCurrentView = gPreviousView != this ? gPreviousView : nullptr;
    // Just one step of history is kept, so nothing is left to fall back to after this.
    gPreviousView = nullptr;
  }
  if (gPreviousView == this) gPreviousView = nullptr;
}

CView* CView::MakeCurrent() {
  CView* old = gCurrentView;
  // A repeated call must not store the view as its own predecessor, which would lose the real one.
  if (old != this) {
    gPreviousView = old;
    gCurrentView = this;
  }
  return old;
}

// The global flag masks each view's own setting without changing it, so clearing the flag brings
// the earlier state back.
bool CView::IsVisible() const { return !gViewsHidden && visible_ != 0; }

const RQ::Matrix4& CView::GetScreenMatrix() {
  if (screenMatrixBuilt_ == 0) {
    const float halfWidth = kScreenWidth * 0.5f;
    const float halfHeight = kScreenHeight * 0.5f;
    // The last four values shift by half the screen: x of -1 gives 0, x of 1 gives kScreenWidth.
    const float values[16] = {
        halfWidth, 0.0f,       0.0f,           0.0f,  //
        0.0f,      halfHeight, 0.0f,           0.0f,  //
        0.0f,      0.0f,       kDepthConstant, kDepthOffset, halfWidth, halfHeight, 0.0f, 1.0f,
    };
    screenMatrix_.Set(values);
    screenMatrixBuilt_ = 1;
  }
  return screenMatrix_;
}

CView* GetCurrentView() { return gCurrentView; }
CView* GetPreviousView() { return gPreviousView; }
void SetViewsHidden(bool hidden) { gViewsHidden = hidden; }

CMainView::CMainView() { viewport.SetRect(0, 0, 1024, 768); }

CLoadingView::~CLoadingView() { PoolFreeIfSet(kPoolGui, state_); }

void CLoadingView::Prepare(CView* parent) {
  parent_ = parent;
  if (state_ == nullptr) {
    state_ = static_cast<StateRecord*>(
        PoolAlloc(kPoolGui, "server/loading_view.cpp", static_cast<int32_t>(sizeof(StateRecord))));
  }
  // A repeated call reuses the record but zeroes it; a failed allocation leaves it null, and the
  // next call tries again.
  if (state_ != nullptr) *state_ = StateRecord{};
}

void CLoadingView::ChoosePicture() {
  const LevelRecord* current = GetLevelList().CurrentRecord();
  if (current != nullptr && current->levelType == kLevelTypeIdle) {
    const CApplication* application = GetApplication();
    const bool firstPass = application == nullptr || application->sessionRun == 0;
    const char* folder = NameRegistry::LookupString(current->folderKey);
    char name[kPictureNameLength + 1] = {};
    // On later runs, or without a folder, the name stays empty and replaces the previous
    // picture's.
    if (firstPass && folder != nullptr) std::snprintf(name, sizeof name, "%s/bootloadimg", folder);
    SetPictureName(name);
  } else {
    SetPictureName("us/loadimg");
  }
  // Separate from visible_, so IsVisible does not change here.
  shown_ = 1;
}

void CLoadingView::SetPictureName(const char* name) {
  if (name == nullptr) return;
  std::snprintf(pictureName_, sizeof pictureName_, "%s", name);
}

CMainView& GetMainView() {
  static CMainView view;
  return view;
}

CLoadingView& GetLoadingView() {
  static CLoadingView view;
  return view;
}

void MakeMainViewCurrent(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  CMainView& view = GetMainView();
  view.SetClearColour(ClearColour{red, green, blue, alpha});
  view.MakeCurrent();
}

void MakeMainViewVisible() { GetMainView().SetVisible(true); }
void PrepareLoadingView() { GetLoadingView().Prepare(&GetMainView()); }
void ChooseLoadingPicture() { GetLoadingView().ChoosePicture(); }
void HideLoadingView() { GetLoadingView().Hide(); }
