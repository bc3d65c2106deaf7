#pragma once

#include <udt/udt.h>

#include "engine/relay/udp_session.h"

namespace engine::relay {

// The command session to a device that only the relay server reaches: the same messages over a
// UDT connection to the command port of the address the server gave.
class CUdtSession : public CUdpSession {
 public:
  CUdtSession(std::uint16_t command_port, SessionTimings timings = {});
  ~CUdtSession() override;

  int SendCommand(const std::string& id, std::uint8_t code, std::uint32_t value,
                  std::uint8_t* result, std::uint32_t request_value, const char* text) override;
  // Queries are not carried over UDT: 10100, and nothing is sent.
  int Query(std::uint8_t code, const char* text, std::uint8_t* buffer, std::size_t size,
            std::uint8_t** answer, std::size_t* answer_size) override;
  int Login(const std::string& id, const std::string& user, const std::string& password,
            bool via_server, const sockaddr_in& peer) override;
  bool Init(int socket, const sockaddr_in& peer, const std::string& id) override;

  bool ConnectUdt();

 private:
  // One whole answer: its head, then every byte its length announces (up to 64 KiB, so the
  // connection always stays at a message boundary). False when the connection failed.
  bool ReceiveAnswer(std::vector<std::uint8_t>* answer);

  const std::uint16_t command_port_;
  sockaddr_in udt_peer_{};
  UDTSOCKET udt_ = UDT::INVALID_SOCK;
};

}  // namespace engine::relay
