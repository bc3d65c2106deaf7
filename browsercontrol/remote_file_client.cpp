#include "browsercontrol/remote_file_client.h"

#include "browsercontrol/relay_connector.h"
#include "engine/relay/cloud_messages.h"
#include "platform/streamsdk/file_stream.h"

namespace vantor {

CRemoteFileStreamClient::CRemoteFileStreamClient(engine::CVideoRender* render, std::string path,
                                                 int screen, bool record_on_start)
    : CStreamClient(render, screen, record_on_start), path_(std::move(path)) {}

// The threads call this object's overrides: they end before its members go.
CRemoteFileStreamClient::~CRemoteFileStreamClient() { Stop(); }

int CRemoteFileStreamClient::OpenFileStream(const std::string& address, int port, int channel) {
  address_ = address;
  port_ = port;
  channel_ = channel;
  input_ended_ = false;
  end_posted_ = false;
  if (!ConnectToServer(address, port)) {
    if (!OpenCancelled()) ShowMessage("连接服务器失败！", "失败");
    return 0;
  }
  stream_index_ = 0;
  // The request as the stream library sends it: one convention with the recorder.
  const auto request = platform::streamsdk::CFileStream::BuildRequest(Camera(), 0, path_);
  if (!SendAll(request.data(), request.size()) || !ReadDescription()) {
    DropConnection();
    return 0;
  }
  return StartPlaying();
}

namespace {
constexpr std::uint8_t kFileStartCommand = 13;
constexpr std::size_t kPathChars = 159;
}  // namespace

std::uint32_t CRemoteFileStreamClient::RelayKind() const { return kFileStreamKind; }

std::vector<std::uint8_t> CRemoteFileStreamClient::RelayStartMessage() const {
  engine::relay::ParameterBlock block;
  block.U32(0, 100).U8(4, static_cast<std::uint8_t>(Camera()));
  block.U32(8, static_cast<std::uint32_t>(StreamIndex())).U32(12, OwnSsrc());
  block.Text(16, path_, kPathChars);
  return engine::relay::BuildBlockMessage(kFileStartCommand, 0, 0, block);
}

std::vector<std::uint8_t> CRemoteFileStreamClient::ResendMessage(std::uint32_t rtp_timestamp,
                                                                 std::uint32_t sequence) const {
  // A file's resend names the sender's SSRC, as latched from its packets.
  engine::relay::ParameterBlock block;
  block.U32(0, 106).U8(4, static_cast<std::uint8_t>(Camera())).U32(12, SenderSsrc());
  block.U32(16, rtp_timestamp).U32(20, sequence);
  return engine::relay::BuildBlockMessage(engine::relay::kMediaResend, 0, 0, block);
}

void CRemoteFileStreamClient::OnStreamClosed() {
  // The end of the file: what is in the ring still plays; the player reports the end.
  input_ended_ = true;
  WakePlayer();
}

bool CRemoteFileStreamClient::OnRingEmpty() {
  // The end mark is read before the ring: every frame was committed before it was set.
  if (!input_ended_.load() || FramesWaiting() != 0) return true;
  state = kStateStopped;
  if (!end_posted_.exchange(true)) Post(WM_REMOTE_FILE_END);
  return false;
}

}  // namespace vantor
