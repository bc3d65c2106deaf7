// Writes a DeviceFile.cfg of one group for manual runs of Center.
//
//   make-device-file FILE GROUP [--user NAME] KIND:NAME:ADDRESS:PORT...
// KIND is camera, dvr or nvr. Every device gets the user (default "admin") and the password
// from DEVICE_FILE_PASSWORD, which stays out of the command line.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "center/devicefile/device_file.h"
#include "engine/protocol/device_record.h"

namespace {

namespace proto = engine::protocol;

int Usage() {
  std::fprintf(stderr,
               "usage: make-device-file FILE GROUP [--user NAME] KIND:NAME:ADDRESS:PORT...\n"
               "       KIND is camera, dvr or nvr; the password comes from "
               "DEVICE_FILE_PASSWORD\n");
  return 2;
}

bool ParseType(const std::string& kind, std::int32_t* type) {
  if (kind == "camera") *type = proto::kDeviceTypeIpCam;
  else if (kind == "dvr") *type = proto::kDeviceTypeDvr;
  else if (kind == "nvr") *type = proto::kDeviceTypeNvr;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string file = argv[1];
  center::DeviceFileImage image;
  image.group_count = 1;
  center::DeviceGroup& group = image.groups[0];
  proto::SetText(group.name, center::GroupNameForFile(argv[2]));
  std::string user = "admin";
  const char* password = std::getenv("DEVICE_FILE_PASSWORD");
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--user" && i + 1 < argc) {
      user = argv[++i];
      continue;
    }
    // KIND:NAME:ADDRESS:PORT, split from both ends so a name may hold ':'.
    const auto first = arg.find(':');
    const auto last = arg.rfind(':');
    const auto before_last = last == std::string::npos || last == 0 ? std::string::npos
                                                                     : arg.rfind(':', last - 1);
    if (first == std::string::npos || before_last == std::string::npos || before_last <= first) {
      return Usage();
    }
    proto::DeviceRecord record;
    if (!ParseType(arg.substr(0, first), &record.device_type)) return Usage();
    if (group.count >= static_cast<std::int32_t>(center::kMaxGroupDevices)) return Usage();
    proto::SetText(record.name, arg.substr(first + 1, before_last - first - 1));
    proto::SetText(record.address, arg.substr(before_last + 1, last - before_last - 1));
    record.port = std::atoi(arg.c_str() + last + 1);
    if (record.port <= 0 || record.port > 65535) return Usage();
    proto::SetText(record.user, user);
    if (password != nullptr) proto::SetText(record.password, password);
    group.devices[static_cast<std::size_t>(group.count++)] = record;
  }
  if (group.count == 0) return Usage();
  if (!center::SaveDeviceFile(file, image)) {
    std::fprintf(stderr, "make-device-file: cannot write %s\n", file.c_str());
    return 1;
  }
  return 0;
}
