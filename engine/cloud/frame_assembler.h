#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "engine/cloud/cloud_fragment.h"

namespace engine::cloud {

// Where whole frames go: the frame header and its payload in one piece. False when there is no
// free slot; the frame is then dropped, never written over one being decoded.
class CloudFrameSink {
 public:
  virtual ~CloudFrameSink() = default;
  virtual bool PutFrame(std::span<const std::uint8_t> frame) = 0;
};

// A sequence this far below the last one means the device started its stream again.
inline constexpr std::uint32_t kSequenceResetDistance = 10'000;

using FragmentMap = std::map<std::uint32_t, CloudFragment>;

enum class BuildResult {
  kFiled,
  kNotBuilt,  // no key flag, or bytes that do not add up to the header's length
  // The sink had no room: the frames after this one lack their reference, so the caller clears
  // its key flag and waits for the next key frame.
  kRefused,
};

// Joins the fragments of one frame in sequence order and files the frame when the bytes add up
// to the header's length. Frames are built only while the key flag is set.
BuildResult BuildFrame(const FragmentMap& fragments, bool key_flag, CloudFrameSink* sink);

// The RTP path: fragments wait until enough later ones arrived to judge a frame; a frame with a
// fragment missing is dropped and so is everything after it up to the next whole key frame; a
// key frame with a fragment missing is asked for again (twice at most).
class RtpFrameAssembler {
 public:
  struct Timing {
    std::uint32_t look_ahead = 70;   // fragments beyond a frame before it is judged
    std::uint32_t timestamp_step = 3600;
  };
  // Asks the device for one missing fragment (frame RTP time stamp, fragment sequence).
  using ResendRequest = std::function<void(std::uint32_t rtp_timestamp, std::uint32_t sequence)>;

  RtpFrameAssembler(CloudFrameSink* sink, ResendRequest resend, Timing timing);

  // Receive side: one parsed fragment, then the resend clock at `now_ms`.
  void OnFragment(CloudFragment fragment, std::uint32_t now_ms);
  // Assembly side: judges the oldest frame when enough has arrived. True when a frame was taken.
  // `sender_left`: nothing more will come but resends, so what is here is judged as it is.
  bool AssembleStep(std::uint32_t now_ms, bool sender_left = false);
  void Reset();

  bool KeyFlag() const;
  bool InResendMode() const;

 private:
  void RequestResend();
  void CompleteFrame();
  void ResetLocked();

  CloudFrameSink* const sink_;
  const ResendRequest resend_;
  const Timing timing_;

  mutable std::mutex lock_;  // guards every field below
  FragmentMap incoming_;
  FragmentMap frame_;
  std::uint32_t frame_timestamp_ = 0;
  std::uint32_t last_sequence_ = 0;
  bool have_last_ = false;
  bool key_flag_ = false;
  bool resend_mode_ = false;
  int resend_count_ = 0;
  int missing_count_ = 0;
  std::uint32_t last_resend_ms_ = 0;
};

// The UDT path: the transport is reliable and ordered, so a frame is whole when its fragments
// follow one another; a jump in the sequence drops frames up to the next key frame.
class UdtFrameAssembler {
 public:
  UdtFrameAssembler(CloudFrameSink* sink, std::uint32_t look_ahead = 30);

  void OnFragment(CloudFragment fragment);
  // False when not enough has arrived yet (the caller pauses 5 ms).
  bool AssembleStep();
  void Reset();
  bool KeyFlag() const;

 private:
  CloudFrameSink* const sink_;
  const std::uint32_t look_ahead_;
  mutable std::mutex lock_;  // guards the maps and the continuity state
  FragmentMap incoming_;
  FragmentMap frame_;
  std::uint32_t previous_end_ = 0;
  bool have_previous_ = false;
  std::uint32_t newest_ = 0;
  bool key_flag_ = false;
};

}  // namespace engine::cloud
