/*
 * Parses a device's answer to the LAN probe and maps its type code to a type name and command port
 * for the result list. ParseLanProbeAnswer checks byte 0, then byte 1 against the receiving
 * interface, then the type code. It then cuts the name out and converts it from GBK to UTF-8.
 * DeviceTypeOf is applied later to the code that was kept.
 */
#include "center/lansearch/lan_probe.h"

#include <algorithm>

#include "platform/win/gbk.h"

namespace center::lansearch {
namespace {

bool NetworkByteMatches(std::uint8_t value, in_addr receiving) {
  const std::uint32_t host = ntohl(receiving.s_addr);
  return value == 0 || value == ((host >> 8) & 0xFF) || value == (host & 0xFF);
}

bool KnownType(int code) {
  return (code >= 80 && code <= 160) || (code >= 180 && code <= 199) || code == 31;
}

}  // namespace

std::optional<LanProbeAnswer> ParseLanProbeAnswer(std::span<const std::uint8_t> datagram,
                                                  in_addr receiving) {
  if (datagram.size() < kAnswerNameOffset) return std::nullopt;
  // The probe starts with 0x0A, not 'd', so a copy of it looped back to the service is rejected
  // here.
  if (datagram[0] != 'd' || !NetworkByteMatches(datagram[1], receiving)) return std::nullopt;
  LanProbeAnswer answer;
  // Little-endian: bytes 0x51 0x00 give 81.
  answer.type_code = static_cast<std::uint16_t>(datagram[2] | datagram[3] << 8);
  if (!KnownType(answer.type_code)) return std::nullopt;
  const auto name = datagram.subspan(
      kAnswerNameOffset, std::min(datagram.size() - kAnswerNameOffset, kAnswerNameSize));
  const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
  answer.name = platform::win::GbkToUtf8(
      std::string(reinterpret_cast<const char*>(name.data()),
                  static_cast<std::size_t>(end - name.begin())));
  return answer;
}

DeviceType DeviceTypeOf(int type_code) {
  if (type_code >= 171 && type_code <= 179) return {"视频解码器", 5500};
  if (type_code >= 180 && type_code <= 199) return {"NVR", 5500};
  if (type_code == 31) return {"DVR", 5500};
  if (type_code == 81) return {"5系列摄像机", 5505};
  if (type_code == 82) return {"6系列摄像机", 5505};
  if (type_code == 83) return {"200W摄像机", 5505};
  if (type_code == 100) return {"高速球摄像机", 5505};
  // This range is checked after 81, 82, 83 and 100, so those codes keep their own names.
  if (type_code >= 80 && type_code <= 159) return {"网络摄像机", 5505};
  return {"未知设备", 5505};
}

}  // namespace center::lansearch
