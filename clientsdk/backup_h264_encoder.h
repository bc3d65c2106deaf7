#pragma once
// The glue between the AVI export writer and x264: four plain functions over one parameter
// record, encoding one planar 4:2:0 picture in and one Annex B access unit out.

#include <cstdint>

namespace clientsdk {

// What the writer fills before H264EncOpen; the results come back in the same record.
struct H264EncParam {
  int width = 0;
  int height = 0;
  int color_space = 1;  // 1: planar 4:2:0 from three planes
  int input_size = 0;   // bytes at input: width * height * 3 / 2
  const std::uint8_t* input = nullptr;
  std::uint8_t* output = nullptr;
  int output_capacity = 0;
  int output_length = 0;  // result
  int frame_rate = 25;
  int key_interval = 25;
  int rate_control = 1;  // average bit rate
  int bitrate = 1000;    // kbit/s; 0: 300
  int quantizer = 26;    // 0 or less: 20
  int cabac = 0;
  int key_frame = 0;  // result: the picture is an IDR picture
  void* encoder = nullptr;  // the open encoder with its parameters
};

// 0, or -1 when the encoder does not open.
int H264EncOpen(H264EncParam* param);
// The encoding settings of the record on x264's defaults (an x264_param_t*).
void H264EncSetParams(const H264EncParam& param, void* x264_param);
// Encodes the picture at input into output; 0, or -1 when the encoder fails, the input is
// short or the output has no room for what came out.
int H264EncEncode(H264EncParam* param);
// Takes a picture still inside the encoder, if any (output_length 0 when none was left).
int H264EncFlush(H264EncParam* param);
void H264EncClose(H264EncParam* param);

}  // namespace clientsdk
