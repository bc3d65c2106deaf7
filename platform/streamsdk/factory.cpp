/*
 * Creates the library's two stream objects on the heap, returning null on a null argument or a
 * failed allocation. Any of them is destroyed through the virtual destructor of CRvStreamObject.
 */
#include <new>

#include "platform/streamsdk/dvr_server.h"
#include "platform/streamsdk/file_stream.h"
#include "platform/streamsdk/stream_sdk.h"

CStreamInterface* CRvStreamSDKFactory::OnCreateRvFileStream(const char* ip, int port, int channel,
                                                            const char* remotePath) {
  if (ip == nullptr || remotePath == nullptr) return nullptr;
  return new (std::nothrow) platform::streamsdk::CFileStream(ip, port, channel, remotePath);
}

CDVRServerInterface* CRvStreamSDKFactory::OnCreateRvDVRServer(const char* ip, int port) {
  if (ip == nullptr) return nullptr;
  return new (std::nothrow) platform::streamsdk::CDVRServer(ip, port);
}

void CRvStreamSDKFactory::OnDelete(void* object) {
  // The pointer must be one that these factories returned.
  delete static_cast<CRvStreamObject*>(object);
}
