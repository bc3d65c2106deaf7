/*
 * Rebuilds whole cloud frames from fragments and hands them to a CloudFrameSink. BuildFrame joins
 * an ordered fragment map behind the first fragment's frame header. RtpFrameAssembler queues
 * fragments in OnFragment, and AssembleStep, polled separately, moves one frame's worth into
 * frame_ and builds it. When a key frame is incomplete, it asks for resends; in that mode
 * OnFragment completes the frame instead. UdtFrameAssembler groups fragments by sequence range and
 * makes no resend requests. Each keeps a key flag, so frames are filed only after a key frame with
 * no detected gap, and each public method locks the mutex.
 */
#include "engine/cloud/frame_assembler.h"

#include <algorithm>

namespace engine::cloud {

BuildResult BuildFrame(const FragmentMap& fragments, bool key_flag, CloudFrameSink* sink) {
  // The map is walked in key order, so begin() is the lowest sequence, and that fragment must be
  // the frame's first.
  if (!key_flag || fragments.empty()) return BuildResult::kNotBuilt;
  const CloudFragment& first = fragments.begin()->second;
  if (!first.first || first.index != 0) return BuildResult::kNotBuilt;
  // For example, a frame_length of 3000 needs 3018 bytes, such as the header plus two 1500-byte
  // fragments; any overshoot or shortfall is rejected.
  const std::size_t total = kCloudFrameHeaderSize + std::size_t{first.frame_length};
  std::vector<std::uint8_t> frame(first.frame_header.begin(), first.frame_header.end());
  for (const auto& [sequence, f] : fragments) {
    if (frame.size() + f.data.size() > total) return BuildResult::kNotBuilt;
    frame.insert(frame.end(), f.data.begin(), f.data.end());
  }
  if (frame.size() != total) return BuildResult::kNotBuilt;
  return sink->PutFrame(frame) ? BuildResult::kFiled : BuildResult::kRefused;
}

RtpFrameAssembler::RtpFrameAssembler(CloudFrameSink* sink, ResendRequest resend, Timing timing)
    : sink_(sink), resend_(std::move(resend)), timing_(timing) {}

void RtpFrameAssembler::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  ResetLocked();
}

void RtpFrameAssembler::ResetLocked() {
  incoming_.clear();
  frame_.clear();
  frame_timestamp_ = 0;
  last_sequence_ = 0;
  have_last_ = false;
  key_flag_ = false;
  resend_mode_ = false;
  resend_count_ = 0;
  missing_count_ = 0;
}

bool RtpFrameAssembler::KeyFlag() const {
  std::lock_guard<std::mutex> hold(lock_);
  return key_flag_;
}

bool RtpFrameAssembler::InResendMode() const {
  std::lock_guard<std::mutex> hold(lock_);
  return resend_mode_;
}

void RtpFrameAssembler::OnFragment(CloudFragment f, std::uint32_t now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  // A sequence more than kSequenceResetDistance below the last one handled drops all state, as for
  // a restarted sender.
  if (have_last_ && f.sequence + kSequenceResetDistance < last_sequence_) ResetLocked();
  // While a key frame awaits resends, fragments with its timestamp fill frame_ directly. Other
  // fragments are queued only if newer than the last sequence handled, so late copies of handled
  // frames are dropped.
  if (resend_mode_ && f.rtp_timestamp == frame_timestamp_) {
    const std::uint32_t sequence = f.sequence;
    frame_.emplace(sequence, std::move(f));
    CompleteFrame();
  } else if (!have_last_ || f.sequence > last_sequence_) {
    const std::uint32_t sequence = f.sequence;
    incoming_.emplace(sequence, std::move(f));
  }
  if (!resend_mode_) return;
  // The wait grows with tries and missing fragments: one try and 4 missing gives 20+20+150 = 190
  // ms. The unsigned subtraction below also holds across a clock wrap.
  const std::uint32_t patience =
      static_cast<std::uint32_t>(20 * resend_count_ + 5 * missing_count_ + 150);
  if (now_ms - last_resend_ms_ <= patience) return;
  RequestResend();
  last_resend_ms_ = now_ms;
  // resend_count_ starts at 1, so this second request is the last one; resend mode then ends at
  // once and the partial frame is dropped.
  if (++resend_count_ > 1) {
    resend_mode_ = false;
    frame_.clear();
    resend_count_ = 0;
  }
}

bool RtpFrameAssembler::AssembleStep(std::uint32_t now_ms, bool sender_left) {
  std::lock_guard<std::mutex> hold(lock_);
  if (resend_mode_ || incoming_.empty()) return false;
  const CloudFragment& head = incoming_.begin()->second;
  // Waits for more than count + look_ahead queued fragments, giving late or reordered ones time to
  // arrive, unless the sender has left.
  if (!sender_left && incoming_.size() <= std::size_t{head.count} + timing_.look_ahead) return false;
  frame_.clear();
  const std::uint32_t timestamp = head.rtp_timestamp;
  const std::size_t limit = std::size_t{head.count} + timing_.look_ahead;
  // Takes at most count + look_ahead fragments that share the head's timestamp, which the map
  // order puts first.
  while (!incoming_.empty() && frame_.size() < limit &&
         incoming_.begin()->second.rtp_timestamp == timestamp) {
    frame_.insert(incoming_.extract(incoming_.begin()));
  }
  const CloudFragment& f = frame_.begin()->second;
  // A frame is in sequence when its timestamp follows the previous frame's by exactly one step; a
  // key frame is accepted without that.
  const bool in_sequence = f.rtp_timestamp == frame_timestamp_ + timing_.timestamp_step;
  const bool key = f.kind == 1;
  if (frame_.size() == f.count && (in_sequence || key)) {
    if (key) key_flag_ = true;
    if (BuildFrame(frame_, key_flag_, sink_) == BuildResult::kRefused) key_flag_ = false;
  } else {
    key_flag_ = false;
    // Only an incomplete key frame triggers resends; any other broken frame just clears the key
    // flag until the next key frame.
    if (key) {
      resend_mode_ = true;
      RequestResend();
      resend_count_ = 1;
      last_resend_ms_ = now_ms;
    }
  }
  // This is the sequence of the frame's last fragment, derived from the lowest one held: sequence
  // 100 at index 2 of 5 gives 102.
  last_sequence_ = f.sequence + f.count - f.index - 1;
  have_last_ = true;
  frame_timestamp_ = f.rtp_timestamp;
  // In resend mode frame_ is kept for RequestResend and CompleteFrame.
  if (!resend_mode_) frame_.clear();
  return true;
}

void RtpFrameAssembler::RequestResend() {
  if (frame_.empty()) return;
  const CloudFragment& f = frame_.begin()->second;
  std::vector<bool> held(f.count, false);
  for (const auto& [sequence, fragment] : frame_) {
    // Each held fragment's position is measured from the lowest one. Example: lowest sequence 100
    // at index 1 of 4, with 100 and 102 held, marks indices 1 and 3, so indices 0 and 2 are asked
    // for as sequences 99 and 101.
    const std::int64_t index = std::int64_t{f.index} + (std::int64_t{sequence} - f.sequence);
    if (index >= 0 && index < f.count) held[static_cast<std::size_t>(index)] = true;
  }
  // This count feeds the resend patience computed in OnFragment.
  missing_count_ = static_cast<int>(std::count(held.begin(), held.end(), false));
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (!held[i]) resend_(f.rtp_timestamp, f.sequence + static_cast<std::uint32_t>(i) - f.index);
  }
}

void RtpFrameAssembler::CompleteFrame() {
  const CloudFragment& f = frame_.begin()->second;
  frame_timestamp_ = f.rtp_timestamp;
  // Raising last_sequence_ keeps this frame's fragments from being queued again once resend mode
  // ends.
  last_sequence_ = std::max(last_sequence_, frame_.rbegin()->first);
  if (frame_.size() != f.count) return;
  // Only key frames enter resend mode, so the key flag is forced; any result except kRefused
  // leaves it set.
  key_flag_ = BuildFrame(frame_, true, sink_) != BuildResult::kRefused;
  resend_mode_ = false;
  frame_.clear();
  resend_count_ = 0;
}

UdtFrameAssembler::UdtFrameAssembler(CloudFrameSink* sink, std::uint32_t look_ahead)
    : sink_(sink), look_ahead_(look_ahead) {}

void UdtFrameAssembler::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  incoming_.clear();
  frame_.clear();
  have_previous_ = false;
  newest_ = 0;
  key_flag_ = false;
}

bool UdtFrameAssembler::KeyFlag() const {
  std::lock_guard<std::mutex> hold(lock_);
  return key_flag_;
}

void UdtFrameAssembler::OnFragment(CloudFragment f) {
  std::lock_guard<std::mutex> hold(lock_);
  // newest_ is the last sequence seen, not the highest, so a reset happens only on a drop of more
  // than kSequenceResetDistance below it.
  if (f.sequence + kSequenceResetDistance < newest_) {
    incoming_.clear();
    have_previous_ = false;
    key_flag_ = false;
  }
  newest_ = f.sequence;
  const std::uint32_t sequence = f.sequence;
  incoming_.emplace(sequence, std::move(f));
}

bool UdtFrameAssembler::AssembleStep() {
  std::lock_guard<std::mutex> hold(lock_);
  if (incoming_.empty()) return false;
  // The head is copied because extract below moves this entry out of incoming_.
  const CloudFragment head = incoming_.begin()->second;
  // Needs at least count + look_ahead + 1 queued fragments.
  if (incoming_.size() <= std::size_t{head.count} + look_ahead_) return false;
  frame_.clear();
  const std::uint32_t start = head.sequence;
  const std::uint32_t end = start + head.count;
  std::size_t moves = 0;
  while (!incoming_.empty() && moves < std::size_t{head.count} + look_ahead_) {
    // Only sequences in [start, start + count) belong to this frame: start 100 with count 5 takes
    // 100 to 104.
    if (incoming_.begin()->first >= end) break;
    frame_.insert(incoming_.extract(incoming_.begin()));
    ++moves;
  }
  // If the queue is empty or still starts inside the range, it returns true without building or
  // changing the key flag.
  if (incoming_.empty() || incoming_.begin()->first < end) return true;
  if (frame_.size() == head.count && head.first) {
    // Continuity is judged against where the previous frame ended, so a frame lost whole is
    // noticed too.
    if (have_previous_ && start != previous_end_ && start != previous_end_ + 1) key_flag_ = false;
    // end is one past the last sequence, so frame 100..104 stores 105, and a next frame starting
    // at 105 or 106 keeps the key flag.
    previous_end_ = end;
    have_previous_ = true;
    if (head.kind == 1) key_flag_ = true;
    if (BuildFrame(frame_, key_flag_, sink_) == BuildResult::kRefused) key_flag_ = false;
  } else {
    // An incomplete frame, or one whose lowest fragment lacks the frame header, is not built, and
    // the key flag stays clear until the next key frame.
    key_flag_ = false;
  }
  return true;
}

}  // namespace engine::cloud
