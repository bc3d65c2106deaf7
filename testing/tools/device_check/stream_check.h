#pragma once

#include <string>

struct StreamCheck {
  int frames = 0;  // pictures to draw; 0: no stream check
  int camera = 1;
  int stream_index = 0;
  std::string record_folder;  // empty: no recording
};

// Plays one camera's stream into an offscreen pane and prints what was seen; 0 on success.
int CheckStream(const StreamCheck& check, const std::string& address, int port, int device_type,
                int argc, char** argv);
