/*
 * Wraps x264 behind the plain H264EncParam record. H264EncOpen makes an Encoder holding the x264
 * handle, its settings and a picture counter, and stores it in p->encoder. H264EncEncode turns the
 * I420 picture at p->input into NAL units in p->output, with their length and key flag, while
 * H264EncFlush drains pictures the encoder still holds. H264EncClose frees the Encoder; the caller
 * owns both buffers.
 */
#include "clientsdk/backup_h264_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <x264.h>
}

namespace clientsdk {
namespace {

struct Encoder {
  x264_t* handle = nullptr;
  x264_param_t param{};
  std::int64_t next_pts = 0;  // the picture's number: its place in time, one frame apart
};

// Every NAL unit in Annex B form one after the other; before each, the room left must exceed
// the unit's size * 3 / 2 + 4, so together they always fit the buffer.
int StoreUnits(H264EncParam* p, const x264_nal_t* units, int count,
               const x264_picture_t& picture) {
  std::size_t used = 0;
  // A negative capacity counts as 0, so every unit fails. E.g. a 1,000,000-byte unit needs
  // 1,500,004 bytes of room.
  const auto capacity = static_cast<std::size_t>(std::max(0, p->output_capacity));
  for (int i = 0; i < count; ++i) {
    const auto size = static_cast<std::size_t>(units[i].i_payload);
    if (capacity - used < size * 3 / 2 + 4) return -1;
    std::memcpy(p->output + used, units[i].p_payload, size);
    used += size;
  }
  // Set only when every unit fits; on failure the caller's earlier 0 stays.
  p->output_length = static_cast<int>(used);
  // No units, nothing came out: never a key frame.
  p->key_frame = count > 0 && picture.b_keyframe != 0 ? 1 : 0;
  return 0;
}

}  // namespace

void H264EncSetParams(const H264EncParam& p, void* x264_param) {
  auto& x = *static_cast<x264_param_t*>(x264_param);
  x.i_width = p.width;
  x.i_height = p.height;
  x.i_csp = X264_CSP_I420;
  x.i_fps_num = static_cast<std::uint32_t>(p.frame_rate);
  x.i_fps_den = 1;
  // Rate control spends bits by each picture's time: pictures are numbered in frames.
  x.i_timebase_num = 1;
  // With timebase 1/frame_rate and pts stepping by one, picture n is at n/frame_rate seconds: 0,
  // 1/25, 2/25 at 25 fps.
  x.i_timebase_den = static_cast<std::uint32_t>(p.frame_rate);
  x.b_vfr_input = 0;
  // Equal minimum and maximum fix the key-frame distance to key_interval pictures.
  x.i_keyint_max = p.key_interval;
  x.i_keyint_min = p.key_interval;
  x.rc.i_rc_method = X264_RC_ABR;
  // Bitrate 0 falls back to 300 kbit/s.
  x.rc.i_bitrate = p.bitrate != 0 ? p.bitrate : 300;
  x.rc.f_rate_tolerance = 1.0f;
  x.rc.f_qcompress = 0.6f;
  // Quantizer 26 gives qp_min 26 and, clamped to 26..42, a constant of 26; quantizer 0 gives 20
  // for both.
  x.rc.i_qp_min = p.quantizer > 0 ? p.quantizer : 20;
  x.rc.i_qp_max = 42;
  x.rc.i_vbv_max_bitrate = 0;
  x.rc.i_vbv_buffer_size = 0;
  x.rc.i_qp_constant = std::clamp(p.quantizer, x.rc.i_qp_min, x.rc.i_qp_max);
  x.rc.f_ip_factor = 1.0f;
  x.b_deblocking_filter = 1;
  x.b_cabac = p.cabac;
  x.analyse.i_me_method = X264_ME_DIA;
  x.analyse.i_luma_deadzone[0] = 25;
  x.analyse.i_luma_deadzone[1] = 14;
  x.analyse.b_psnr = 0;
  x.analyse.b_ssim = 0;
  x.i_log_level = X264_LOG_NONE;
  // One picture in, one out: no B-frames, no look-ahead, threads within a picture only.
  x.i_bframe = 0;
  x.rc.i_lookahead = 0;
  x.i_sync_lookahead = 0;
  x.rc.b_mb_tree = 0;
  x.b_sliced_threads = 1;
  x.b_annexb = 1;
  x.b_repeat_headers = 1;
}

int H264EncOpen(H264EncParam* p) {
  // I420 chroma planes are half the width and height, so odd sizes are refused.
  if (p == nullptr || p->width <= 0 || p->height <= 0 || p->width % 2 != 0 ||
      p->height % 2 != 0 || p->frame_rate <= 0) {
    return -1;
  }
  auto* encoder = new (std::nothrow) Encoder;
  if (encoder == nullptr) return -1;
  x264_param_default(&encoder->param);
  H264EncSetParams(*p, &encoder->param);
  encoder->handle = x264_encoder_open(&encoder->param);
  if (encoder->handle == nullptr) {
    delete encoder;
    return -1;
  }
  p->encoder = encoder;
  return 0;
}

int H264EncEncode(H264EncParam* p) {
  if (p == nullptr || p->encoder == nullptr || p->input == nullptr || p->output == nullptr) {
    return -1;
  }
  // Cleared first, so every failure leaves no output and no key flag.
  p->output_length = 0;
  p->key_frame = 0;
  const std::size_t luma = static_cast<std::size_t>(p->width) * p->height;
  // E.g. 704 x 576 needs at least 608,256 input bytes.
  if (p->input_size < 0 || static_cast<std::size_t>(p->input_size) < luma * 3 / 2) return -1;
  auto* encoder = static_cast<Encoder*>(p->encoder);
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  auto* base = const_cast<std::uint8_t*>(p->input);
  in.img.plane[0] = base;
  // U follows luma and V the quarter-size U plane: at 704 x 576, U starts at 405,504 and V at
  // 506,880.
  in.img.plane[1] = base + luma;
  in.img.plane[2] = base + luma + luma / 4;
  in.img.i_stride[0] = p->width;
  in.img.i_stride[1] = in.img.i_stride[2] = p->width / 2;
  in.i_pts = encoder->next_pts++;
  x264_picture_t out;
  x264_nal_t* units = nullptr;
  int count = 0;
  if (x264_encoder_encode(encoder->handle, &units, &count, &in, &out) < 0) return -1;
  return StoreUnits(p, units, count, out);
}

int H264EncFlush(H264EncParam* p) {
  if (p == nullptr || p->encoder == nullptr || p->output == nullptr) return -1;
  p->output_length = 0;
  p->key_frame = 0;
  auto* encoder = static_cast<Encoder*>(p->encoder);
  // Nothing held back: success with output_length 0, on which Close's loop stops.
  if (x264_encoder_delayed_frames(encoder->handle) <= 0) return 0;
  x264_picture_t out;
  x264_nal_t* units = nullptr;
  int count = 0;
  // A null picture asks x264 for a held-back picture instead of a new one.
  if (x264_encoder_encode(encoder->handle, &units, &count, nullptr, &out) < 0) return -1;
  return StoreUnits(p, units, count, out);
}

void H264EncClose(H264EncParam* p) {
  if (p == nullptr || p->encoder == nullptr) return;
  auto* encoder = static_cast<Encoder*>(p->encoder);
  x264_encoder_close(encoder->handle);
  delete encoder;
  // Nulled so a second close returns at once.
  p->encoder = nullptr;
}

}  // namespace clientsdk
