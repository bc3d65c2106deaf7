#pragma once

#include <string>
#include <string_view>

namespace crnat {

// The web request the device TCP client sends first: its answer tells the device's stream count.
inline constexpr std::string_view kProbeRequest = "GET /bubble/live?ch=0&stream=0 HTTP/1.1\r\n\r\n";
inline constexpr std::size_t kProbeBufferSize = 10240;
inline constexpr std::size_t kProbeMinimumOk = 1024;

struct ProbeVerdict {
  enum Kind {
    kIncomplete,  // read on (until the deadline)
    kOk,          // a 200 answer with its XML body
    kStreamType,  // another status, but the device speaks the stream type: reconnect, go on
    kRefused,     // another status, or a body nested deeper than XML from a peer may: fails
  };
  Kind kind = kIncomplete;
  int stream_count = -1;  // kOk: the "stream" value of the first "vin0" element, -1 if none
};

// Reads what has arrived of the answer so far.
ProbeVerdict ReadProbeAnswer(std::string_view received);

}  // namespace crnat
