#pragma once
// The messages of the control's command connection to a recorder: the 64-byte login and
// file-list query it sends, the 128-byte identity answer, and the readers of the replies. The
// header and login fields are the private protocol's records; what is the control's own is the
// fixed 64-byte frame and the reply types.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/byte_order.h"

namespace vantor {

using engine::protocol::ByteView;

inline constexpr std::size_t kCommandFrameSize = 64;
using CommandFrame = std::array<std::uint8_t, kCommandFrameSize>;
// The login's length field says 38 while 64 bytes go out; recorders read the frame whole.
inline constexpr std::uint16_t kLoginLengthField = 38;
inline constexpr std::size_t kIdentityAnswerSize = 128;
using IdentityAnswer = std::array<std::uint8_t, kIdentityAnswerSize>;

// The first byte of a reply.
inline constexpr std::uint8_t kReplyLogin = 0;
inline constexpr std::uint8_t kReplyFileList = 2;
inline constexpr std::uint8_t kReplyIdentity = 4;
inline constexpr std::uint8_t kReplyGone = 6;

// User and password in the ANSI code page, 12 bytes each at most.
CommandFrame BuildLogin(std::string_view user, std::string_view password);
// The date text ("%d%02d%02d") after the header; null when it does not fit the frame.
std::optional<CommandFrame> BuildFileListQuery(int camera, std::string_view date);
// `address` in network byte order; the user name (ANSI) is cut to fit with its terminator.
IdentityAnswer BuildIdentityAnswer(std::uint32_t address, std::string_view user);

// A PTZ command of a camera: {1, camera, code, 6} and zeros to 24 bytes. The codes are those of
// the PTZ pad: 0 up, 1 down, 2 left, 3 right, 4 far, 5 near, 6 wide, 7 tele, 8 close, 9 open,
// 10 stop.
inline constexpr std::size_t kPtzCommandSize = 24;
using PtzCommand = std::array<std::uint8_t, kPtzCommandSize>;
inline constexpr int kPtzStop = 10;
PtzCommand BuildPtzCommand(std::uint8_t camera, std::uint16_t code);

struct RemoteFile {
  char drive = 0;
  std::string name;  // ANSI, as the recorder wrote it
};
// The recordings in a file-list reply (header included), read within its length: every
// zero-terminated text longer than 20 characters, while more than 10 bytes remain.
std::vector<RemoteFile> ParseFileList(ByteView reply);

struct CameraEntry {
  int number = 0;    // from 1
  std::string name;  // UTF-8
};
struct LoginOutcome {
  bool accepted = false;
  std::uint8_t count_a = 0;  // bytes 6 and 7, as the server table keeps them
  std::uint8_t count_b = 0;
  std::vector<CameraEntry> cameras;  // those the reply's mask shows
};
// Null when the reply is too short for its counts and result. The camera count A x B is bounded
// by 64 and by the names the reply holds; names end at their first zero or their 36th byte.
std::optional<LoginOutcome> ParseLoginReply(ByteView reply);
// "Cam %02d--" and the name, or "(Location)" for an empty one.
std::string CameraItemText(const CameraEntry& camera);

}  // namespace vantor
