#pragma once

#include <cstdint>

// TODO(pending): the main view and the loading view.
void MakeMainViewCurrent(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
void MakeMainViewVisible();
void PrepareLoadingView();
// The loading view chooses its picture for the level about to load.
void ChooseLoadingPicture();
void HideLoadingView();
