#pragma once
// The connections of the NVR page to an NVR's command port: the channel-table query on a
// connection of its own, and the page's link that carries table writes and output commands.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "engine/protocol/nvr_channel_table.h"
#include "platform/net/socket.h"

namespace center::nvr {

inline constexpr std::chrono::milliseconds kNvrTimeout{3000};

enum class NvrQueryError {
  kNone,
  kConnect,   // no connection within 3 s
  kSend,      // the query could not be sent
  kReply,     // the reply's header did not arrive, or the connection closed inside the reply
  kSubCode,   // the reply is not a table reply
  kLength,    // the reply's length is outside 10..12,250
};

struct NvrQueryResult {
  std::optional<engine::protocol::NvrChannelTable> table;
  NvrQueryError error = NvrQueryError::kNone;
};

// Connects, asks for the table and reads the reply, bounded by its checked length; the
// connection is closed again. Runs on a worker; `cancel` ends the connect early.
NvrQueryResult QueryNvrTable(const std::string& address, std::uint16_t port,
                             const std::atomic<bool>* cancel = nullptr);

// The page's link. Any thread may connect, send or close: every use of the socket holds the
// lock, so a send never reaches a descriptor that was closed (and perhaps reused) meanwhile.
class NvrLink {
 public:
  // Closes the link, then connects; false (and closed) when the NVR does not answer.
  bool Connect(const std::string& address, std::uint16_t port, const std::atomic<bool>* cancel = nullptr);
  void Close();
  bool connected() const;
  // False while the link is closed or when the send fails; nothing is read back.
  bool SendTable(const engine::protocol::NvrChannelTable& table);
  bool SendOutputCommand(std::uint8_t code);

 private:
  bool Send(const std::uint8_t* data, std::size_t size);

  mutable std::mutex lock_;  // guards socket_ and is held through every send and the close
  platform::net::Socket socket_;
};

}  // namespace center::nvr
