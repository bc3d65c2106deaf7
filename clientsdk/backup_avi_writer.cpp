/*
 * Writes one backup AVI file. Open makes the file with a video and an audio stream and, in mode 0,
 * an MPEG-4 decoder feeding an x264 encoder; WriteVideo and WriteAudio then append to it until
 * Close or Discard ends it. In mode 0 each picture goes through DecodeMpeg4 and EncodeH264 into
 * output_, and WriteEncoded stores it; other modes store the payload as it comes. Sound becomes
 * 16-bit PCM blocks by the stream's sound kind, which SetAudioType must fix before Open.
 */
#include "clientsdk/backup_avi_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "clientsdk/rv_client_sdk.h"
#include "engine/audio/audio_output.h"
#include "engine/decode/codec_session.h"
#include "engine/decode/video_decoder.h"

namespace clientsdk {
namespace {

namespace audio = engine::audio;

}  // namespace

std::string CutUtf8(const char* text, std::size_t limit) {
  if (text == nullptr) return {};
  std::string s(text);
  if (s.size() <= limit) return s;
  // s[end] is the first byte past the limit; if it continues a character, that character straddles
  // the limit. E.g. limit 4 on "ab" plus a three-byte character: s[4] and s[3] are continuation
  // bytes, so end stops at 2 and "ab" is returned.
  std::size_t end = limit;
  // Back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The path is kept whole: a cut path would name another file.
CAviFileWriter::CAviFileWriter(const char* path) : path_(path != nullptr ? path : "") {}

CAviFileWriter::~CAviFileWriter() { Close(); }

int CAviFileWriter::Open(int mode, int width, int height, int frameRate, int length, int quality) {
  (void)length;
  (void)quality;
  // Open on an open writer first finishes the earlier file, encoder and audio state.
  Close();
  if (!engine::IsValidPictureSize(width, height)) return RV_FAILED;
  // A rate from a recorder sizes the header and the key-frame interval: 1 to 60, else 25.
  frame_rate_ = CRvStreamSDKFactory::CheckedFrameRate(frameRate);
  mode_ = mode;
  width_ = width;
  height_ = height;
  video_position_ = audio_position_ = 0;
  // The file stays local until both streams exist, so file_ stays empty on any failure below.
  auto file = platform::avi::AviFile::Create(path_);
  if (!file) return RV_FAILED;
  if (mode_ == 0 && !InitTranscoder(width, height, frame_rate_)) return RV_FAILED;
  platform::avi::VideoStreamFormat video;
  video.width = width;
  video.height = height;
  // Rate over scale is pictures per second: 25 fps gives rate 25,000 over scale 1,000.
  video.scale = 1000;
  video.rate = frame_rate_ * 1000;
  // In mode 0 the transcoder is open by now, so a failed stream must close it again.
  if (!file->CreateVideoStream(video) || !file->CreateAudioStream({})) {
    CloseTranscoder();
    return RV_FAILED;
  }
  file_ = std::move(file);
  // Only one audio state is made, chosen by the same SoundOfStream answer that WriteAudio switches
  // on.
  if (audio::SoundOfStream(audio_type_, mode_) == audio::StreamSound::kVoice) {
    voice_ = std::make_unique<CHiVoiceDecoder>();
  } else {
    g711_ = std::make_unique<_G711_BUFFER>();
    std::memset(g711_.get(), 0, sizeof(_G711_BUFFER));
  }
  return RV_OK;
}

int CAviFileWriter::IsOpen() { return file_ && file_->has_video() ? RV_OK : RV_FAILED; }

bool CAviFileWriter::WriteEncoded(const std::uint8_t* data, int length, bool key) {
  if (!file_->WriteVideo(video_position_, data, static_cast<std::size_t>(length), key)) {
    return false;
  }
  ++video_position_;
  return true;
}

bool CAviFileWriter::WriteVideo(const std::uint8_t* data, int length, int key) {
  if (data == nullptr || length <= 0 || !file_) return false;
  if (mode_ == 0) {
    if (!Transcode(&data, &length, &key)) return false;
    // The decoder or the encoder kept this one back: nothing to write yet.
    if (length == 0) return true;
  }
  return WriteEncoded(data, length, key != 0);
}

bool CAviFileWriter::WritePcm(const std::int16_t* samples, std::size_t bytes) {
  if (bytes == 0) return true;
  if (!file_->WriteAudio(reinterpret_cast<const std::uint8_t*>(samples), bytes)) return false;
  // audio_position_ counts blocks written, not samples or bytes.
  ++audio_position_;
  return true;
}

bool CAviFileWriter::WriteAudio(const std::uint8_t* data, int length, int flags) {
  (void)flags;
  if (data == nullptr || length <= 0 || !file_) return false;
  const std::span<const std::uint8_t> payload(data, static_cast<std::size_t>(length));
  // ok stays false after the first failed write; ok && WritePcm then skips later blocks and each
  // callback returns false.
  bool ok = true;
  switch (audio::SoundOfStream(audio_type_, mode_)) {
    case audio::StreamSound::kALaw:
      audio::ExpandG711Payload(*g711_, payload, audio::G711Law::kALaw,
                               [&](const std::int16_t* pcm, std::size_t bytes) {
                                 return ok = ok && WritePcm(pcm, bytes);
                               });
      break;
    case audio::StreamSound::kMuLaw:
      // Every block is written as 1,024 samples, as players of these files expect; the part of
      // a short block that the payload did not fill is silence.
      audio::ExpandG711Payload(*g711_, payload, audio::G711Law::kMuLaw,
                               [&](const std::int16_t* pcm, std::size_t bytes) {
                                 // E.g. a 160-sample (320-byte) block is copied and followed by
                                 // 864 zero samples, and all 2,048 bytes are written; a longer
                                 // block is cut to 1,024 samples.
                                 std::array<std::int16_t, kAudioBlock> block{};
                                 std::memcpy(block.data(), pcm, std::min(bytes, sizeof block));
                                 return ok = ok && WritePcm(block.data(), sizeof block);
                               });
      break;
    case audio::StreamSound::kVoice:
      audio::DecodeVoicePayload(*voice_, payload,
                                [&](const std::int16_t* pcm, std::size_t bytes) {
                                  return ok = ok && WritePcm(pcm, bytes);
                                });
      break;
  }
  return ok;
}

bool CAviFileWriter::Close() {
  bool ok = true;
  // Only a transcoding writer with an open encoder and an open file has pictures to drain.
  if (file_ && mode_ == 0 && encoder_.encoder != nullptr) {
    // Pictures still inside the encoder go in before the index.
    for (;;) {
      if (H264EncFlush(&encoder_) != 0) {
        ok = false;
        break;
      }
      // H264EncFlush leaves output_length 0 once nothing is held back, which ends the loop.
      if (encoder_.output_length == 0) break;
      if (!WriteEncoded(output_.data(), encoder_.output_length, encoder_.key_frame != 0)) {
        ok = false;
        break;
      }
    }
  }
  // The file is closed even after a failed flush; ok keeps the earlier failure.
  if (file_) ok = file_->Close() && ok;
  file_.reset();
  g711_.reset();
  voice_.reset();
  CloseTranscoder();
  return ok;
}

void CAviFileWriter::Discard() {
  // file_ is dropped first, so Close neither drains the encoder into it nor finishes it; Close
  // then only frees the audio and transcoder state.
  if (file_) file_->Discard();
  file_.reset();
  Close();
}

bool CAviFileWriter::InitTranscoder(int width, int height, int frameRate) {
  CloseTranscoder();
  auto decoder = std::make_unique<engine::CodecSession>(engine::CodecSession::Codec::kMpeg4,
                                                        engine::CodecSession::Output::kI420);
  if (!decoder->Open(width, height, &engine::CodecLock())) return false;
  output_.assign(kOutputCapacity, 0);
  // Zeroed parameters, so no field of an earlier encoder survives.
  encoder_ = H264EncParam{};
  encoder_.width = width;
  encoder_.height = height;
  encoder_.color_space = 1;
  // One I420 picture: 704 x 576 gives 405,504 luma bytes plus 202,752 for both chroma planes,
  // 608,256 in all.
  encoder_.input_size = width * height * 3 / 2;
  encoder_.output = output_.data();
  encoder_.output_capacity = kOutputCapacity;
  encoder_.frame_rate = frameRate;
  // One key frame every frameRate pictures, e.g. every 25th at 25 fps.
  encoder_.key_interval = frameRate;
  encoder_.rate_control = 1;
  encoder_.bitrate = 1000;
  encoder_.quantizer = 26;
  encoder_.cabac = 0;
  if (H264EncOpen(&encoder_) != 0) {
    std::printf("打开编码器失败!\n");
    decoder->Close(&engine::CodecLock());
    return false;
  }
  // The decoder is kept only once the encoder opened, so decoder_ and encoder_.encoder are set
  // together.
  decoder_ = std::move(decoder);
  return true;
}

void CAviFileWriter::CloseTranscoder() {
  H264EncClose(&encoder_);
  if (decoder_) decoder_->Close(&engine::CodecLock());
  decoder_.reset();
}

const std::uint8_t* CAviFileWriter::DecodeMpeg4(const std::uint8_t* data, int length) {
  if (!decoder_ || decoder_->Decode(data, length) <= 0) return nullptr;
  return decoder_->picture();
}

int CAviFileWriter::EncodeH264(const std::uint8_t* picture, int* key) {
  encoder_.input = picture;
  if (H264EncEncode(&encoder_) != 0) {
    std::printf("encode failed\n");
    return -1;
  }
  if (key != nullptr) *key = encoder_.key_frame;
  return encoder_.output_length;
}

bool CAviFileWriter::Transcode(const std::uint8_t** data, int* length, int* key) {
  const std::uint8_t* picture = DecodeMpeg4(*data, *length);
  if (picture == nullptr) {
    *length = 0;
    return true;
  }
  const int encoded = EncodeH264(picture, key);
  if (encoded < 0) return false;
  *data = output_.data();
  *length = encoded;
  return true;
}

}  // namespace clientsdk
