#pragma once

// Result codes the sessions, channels and clients return to their callers; the windows choose
// their message texts by them.

namespace engine::protocol {

inline constexpr int kResultOk = 10000;
inline constexpr int kResultFailed = 10100;
inline constexpr int kResultHostNotResolved = 10101;
inline constexpr int kResultConnectFailed = 10102;
inline constexpr int kResultSendFailed = 10103;
inline constexpr int kResultRecvFailed = 10104;
inline constexpr int kResultNetworkSetupFailed = 10106;
inline constexpr int kResultNotCreated = 10200;
inline constexpr int kResultBadArgument = 10201;
inline constexpr int kResultLoginRejected = 10202;
inline constexpr int kResultNoSocket = 10204;
inline constexpr int kResultNotConnected = 10205;
inline constexpr int kResultUnexpectedReply = 10206;
inline constexpr int kResultNoRecording = 10501;
inline constexpr int kResultDeviceUnknown = 10506;
inline constexpr int kResultNoAnswer = 10507;
inline constexpr int kResultDisplaySetupFailed = 1401;

}  // namespace engine::protocol
