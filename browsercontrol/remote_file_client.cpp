#include "browsercontrol/remote_file_client.h"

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
    ShowMessage("连接服务器失败！", "失败");
    return 0;
  }
  stream_index_ = 0;
  // The request as the stream library sends it: one convention with the recorder.
  const auto request = platform::streamsdk::CFileStream::BuildRequest(channel, 0, path_);
  if (!SendAll(request.data(), request.size()) || !ReadDescription()) {
    DropConnection();
    return 0;
  }
  return StartPlaying();
}

void CRemoteFileStreamClient::OnStreamClosed() {
  // The end of the file: what is in the ring still plays; the player reports the end.
  input_ended_ = true;
}

bool CRemoteFileStreamClient::OnRingEmpty() {
  // The end mark is read before the ring: every frame was committed before it was set.
  if (!input_ended_.load() || FramesWaiting() != 0) return true;
  state = kStateStopped;
  if (!end_posted_.exchange(true)) Post(WM_REMOTE_FILE_END);
  return false;
}

}  // namespace vantor
