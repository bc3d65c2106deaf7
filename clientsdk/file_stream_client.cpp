#include "clientsdk/file_stream_client.h"

namespace clientsdk {

CRvFileStreamClient::CRvFileStreamClient(_FI_INFO_NEW_* list, CVideoRender* render, HWND window,
                                         int id, const char* name)
    : player_(std::make_shared<CFileStreamPlayer>(list, render, window, id, name)) {}

// A worker still running after the stop's wait holds the player; the client lets go of it.
CRvFileStreamClient::~CRvFileStreamClient() { player_->Close(); }

int CRvFileStreamClient::Open(const char* ip, int port, int channel, const char* remotePath,
                              int startOffsetMs) {
  return player_->Open(ip, port, channel, remotePath, startOffsetMs);
}

int CRvFileStreamClient::SetSource(const char* ip, int port, int channel, const char* day) {
  return player_->SetSource(ip, port, channel, day);
}

}  // namespace clientsdk
