/*
 * Builds the fixed-size frames the control sends to a recorder and reads its replies. Each builder
 * starts from a zero-filled array, so any byte it does not set goes out as zero, and writes the
 * protocol header over the frame's start with EncodeTo. The readers take the whole reply, header
 * included, and begin after kMessageHeaderSize bytes.
 */
#include "browsercontrol/command_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/protocol/commands.h"
#include "engine/protocol/login.h"
#include "engine/protocol/message_header.h"
#include "platform/win/gbk.h"

namespace vantor {

namespace protocol = engine::protocol;

CommandFrame BuildLogin(std::string_view user, std::string_view password) {
  CommandFrame frame{};
  const auto login = protocol::Encode(protocol::MakeLoginRequest(user, password));
  std::copy(login.begin(), login.end(), frame.begin());
  // The header is encoded after the login body is copied, so over the frame's first bytes it
  // replaces whatever the copy put there; its length field is kLoginLengthField, not the frame's
  // size.
  protocol::EncodeTo(protocol::MessageHeader{protocol::kCmdLogin, protocol::kLoginSubCode,
                                             protocol::kLoginArgument, kLoginLengthField},
                     frame.data());
  return frame;
}

std::optional<CommandFrame> BuildFileListQuery(int camera, std::string_view date) {
  // Camera numbers start at 1 and must fit the header's 16-bit argument field; the date must fit
  // in the bytes after the header.
  if (camera < 1 || camera > 0xFFFF || date.size() > kCommandFrameSize - protocol::kMessageHeaderSize) {
    return std::nullopt;
  }
  CommandFrame frame{};
  protocol::EncodeTo(
      protocol::MessageHeader{protocol::kCmdListQuery, protocol::kListQuerySubCode,
                              static_cast<std::uint16_t>(camera),
                              static_cast<std::uint16_t>(date.size() + protocol::kMessageHeaderSize)},
      frame.data());
  // The date is copied without a terminator; the frame's remaining bytes stay zero.
  std::copy(date.begin(), date.end(), frame.begin() + protocol::kMessageHeaderSize);
  return frame;
}

IdentityAnswer BuildIdentityAnswer(std::uint32_t address, std::string_view user) {
  IdentityAnswer answer{};
  answer[0] = kReplyIdentity;
  // The address goes as it is held: network byte order.
  std::memcpy(answer.data() + 6, &address, 4);
  constexpr std::size_t kUserAt = 14;
  // The name starts at byte 14 and at most 113 bytes of it are copied (128 - 14 - 1), so the
  // answer's last byte always stays zero.
  const std::size_t n = std::min(user.size(), kIdentityAnswerSize - kUserAt - 1);
  std::copy_n(user.begin(), n, answer.begin() + kUserAt);
  return answer;
}

PtzCommand BuildPtzCommand(std::uint8_t camera, std::uint16_t code) {
  PtzCommand command{};
  protocol::EncodeTo(protocol::MessageHeader{protocol::kCmdChannelPtz, camera, code,
                                             static_cast<std::uint16_t>(protocol::kMessageHeaderSize)},
                     command.data());
  return command;
}

std::vector<RemoteFile> ParseFileList(ByteView reply) {
  std::vector<RemoteFile> files;
  std::size_t at = protocol::kMessageHeaderSize;
  while (at < reply.size() && reply.size() - at > 10) {
    std::size_t end = at;
    while (end < reply.size() && reply[end] != 0) ++end;
    // Texts of 20 bytes or fewer are skipped; a kept text's first byte is the drive and the rest
    // is the name.
    if (end - at > 20) {
      RemoteFile file;
      file.drive = static_cast<char>(reply[at]);
      file.name.assign(reinterpret_cast<const char*>(reply.data()) + at + 1, end - at - 1);
      files.push_back(std::move(file));
    }
    at = end + 1;
  }
  return files;
}

std::optional<LoginOutcome> ParseLoginReply(ByteView reply) {
  if (reply.size() < protocol::kLoginReplyMinLength) return std::nullopt;
  const auto body = protocol::DecodeLoginReplyBody(reply.subspan(protocol::kMessageHeaderSize));
  if (!body) return std::nullopt;
  LoginOutcome outcome;
  outcome.accepted = body->result != 0;
  outcome.count_a = static_cast<std::uint8_t>(body->count_a);
  outcome.count_b = static_cast<std::uint8_t>(body->count_b);
  // Cameras are numbered by row, so offline rows leave gaps in the numbers.
  for (std::size_t i = 0; i < body->channels.count; ++i) {
    const auto& row = body->channels.rows[i];
    if (row.online == 0) continue;
    outcome.cameras.push_back(
        CameraEntry{static_cast<int>(i) + 1, platform::win::GbkToUtf8(protocol::TextOf(row.name))});
  }
  return outcome;
}

std::string CameraItemText(const CameraEntry& camera) {
  char number[16];
  std::snprintf(number, sizeof number, "Cam %02d--", camera.number);
  return number + (camera.name.empty() ? std::string("(Location)") : camera.name);
}

}  // namespace vantor
