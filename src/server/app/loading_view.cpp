#include "server/app/loading_view.h"

// TODO(pending): views and the loading view.
void MakeMainViewCurrent(uint8_t, uint8_t, uint8_t, uint8_t) {}
void MakeMainViewVisible() {}
void PrepareLoadingView() {}
void ChooseLoadingPicture() {}
void HideLoadingView() {}
