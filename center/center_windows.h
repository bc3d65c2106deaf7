#pragma once
// The two windows the application object runs: the login and the main window with its views.

#include "center/brief_model_dlg.h"
#include "center/center_app.h"

namespace center {

// The login dialog, then the main window in simple mode with the live-view container; `base`
// carries what the container takes besides the main window's settings, log and audio.
CCenterApp::Windows MakeCenterWindows(LiveViewContext base = {});

}  // namespace center
