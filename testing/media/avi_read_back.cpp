/*
 * Demuxes an AVI file with libavformat into an AviReadBack. ReadAvi records the format of the
 * video and audio streams, then copies every packet with its stream kind and key flag. Video and
 * Audio afterwards filter that packet list.
 */
#include "testing/media/avi_read_back.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace test_media {

std::vector<AviPacket> AviReadBack::Video() const {
  std::vector<AviPacket> out;
  for (const AviPacket& p : packets) {
    if (p.video) out.push_back(p);
  }
  return out;
}

std::vector<std::uint8_t> AviReadBack::Audio() const {
  std::vector<std::uint8_t> out;
  for (const AviPacket& p : packets) {
    if (!p.video) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  }
  return out;
}

AviReadBack ReadAvi(const std::filesystem::path& path) {
  AviReadBack out;
  // The flags as the file's index gives them, not as a parser of the pictures would guess.
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return out;
  // Set before opening, so the demuxer applies it from the start.
  context->flags |= AVFMT_FLAG_NOPARSE;
  // On failure the result comes back with opened false and no packets.
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return out;
  out.opened = true;
  int video = -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* s = context->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      // When there are several streams of one kind, the last one's index and details are kept.
      video = static_cast<int>(i);
      out.video_tag = s->codecpar->codec_tag;
      out.width = s->codecpar->width;
      out.height = s->codecpar->height;
      out.frame_rate = av_q2d(s->avg_frame_rate);
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      out.audio_rate = s->codecpar->sample_rate;
      out.audio_channels = s->codecpar->ch_layout.nb_channels;
      out.audio_pcm16 = s->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE;
    }
  }
  AVPacket* packet = av_packet_alloc();
  while (packet != nullptr && av_read_frame(context, packet) >= 0) {
    // Packets of any stream other than the chosen video one count as audio. When the file has no
    // video stream, the index stays -1 and every packet counts as audio.
    out.packets.push_back({packet->stream_index == video, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                           std::vector<std::uint8_t>(packet->data, packet->data + packet->size)});
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return out;
}

}  // namespace test_media
