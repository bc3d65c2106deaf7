#pragma once
// One AVI file of a backup job: H.264 pictures (recordings in H.264 stored as they come,
// MPEG-4 Part 2 recordings decoded and encoded again with x264) and 8 kHz mono 16-bit sound.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/backup_h264_encoder.h"
#include "platform/avi/avi_file.h"

struct _G711_BUFFER;
class CHiVoiceDecoder;
namespace engine {
class CodecSession;
}

namespace clientsdk {

class CAviFileWriter {
 public:
  static constexpr int kOutputCapacity = 0x200000;
  static constexpr int kALaw = 63;
  static constexpr std::size_t kAudioBlock = 1024;

  explicit CAviFileWriter(const char* path);
  virtual ~CAviFileWriter();
  CAviFileWriter(const CAviFileWriter&) = delete;
  CAviFileWriter& operator=(const CAviFileWriter&) = delete;

  // mode 0: MPEG-4 Part 2 recordings, transcoded; anything else: H.264 stored unchanged.
  // 10000, or 10100 when the file or the transcoder cannot be made.
  virtual int Open(int mode, int width, int height, int frameRate, int length, int quality);
  virtual int IsOpen();
  // The file is finished and takes its name. False when anything written failed.
  virtual bool Close();
  // The file is given up: closed without taking its name (an unfinished segment's).
  virtual void Discard();
  // False when the picture could not be written (the file is then useless: stop writing).
  virtual bool WriteVideo(const std::uint8_t* data, int length, int key);
  virtual bool WriteAudio(const std::uint8_t* data, int length, int flags);
  virtual const char* GetPath() { return path_.c_str(); }
  // The recorder's audio type (63: A-law); set before Open.
  virtual void SetAudioType(int type) { audio_type_ = type; }
  virtual bool InitTranscoder(int width, int height, int frameRate);
  virtual void CloseTranscoder();
  // Replaces the MPEG-4 picture by its H.264 picture in the output buffer; *length 0 when no
  // picture came out. False when the encoder failed.
  virtual bool Transcode(const std::uint8_t** data, int* length, int* key);
  // The encoded length, or -1.
  virtual int EncodeH264(const std::uint8_t* picture, int* key);
  // The decoded planar picture, null when none came out.
  virtual const std::uint8_t* DecodeMpeg4(const std::uint8_t* data, int length);

  int frame_rate() const { return frame_rate_; }
  int video_position() const { return video_position_; }
  int audio_position() const { return audio_position_; }

 private:
  bool WritePcm(const std::int16_t* samples, std::size_t bytes);
  bool WriteEncoded(const std::uint8_t* data, int length, bool key);

  std::string path_;
  int frame_rate_ = 25;
  int mode_ = 1;
  int audio_type_ = -1;
  int width_ = 0;
  int height_ = 0;
  int video_position_ = 0;
  int audio_position_ = 0;
  std::unique_ptr<_G711_BUFFER> g711_;
  std::unique_ptr<CHiVoiceDecoder> voice_;
  std::unique_ptr<platform::avi::AviFile> file_;
  std::unique_ptr<engine::CodecSession> decoder_;
  H264EncParam encoder_{};
  std::vector<std::uint8_t> output_;
};

// The name cut to `limit` bytes without splitting a UTF-8 character.
std::string CutUtf8(const char* text, std::size_t limit);

}  // namespace clientsdk
