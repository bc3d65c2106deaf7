#pragma once
// What the device page's tests start from: a program folder of their own whose settings point
// at it, and a DeviceFile.cfg of two groups, the first ("yard") holding two devices.

#include <string>

#include <gtest/gtest.h>

#include "center/app_settings.h"
#include "center/devicefile/device_file.h"
#include "center/mainwin/center_resources.h"
#include "testing/harness/program_folder_fixture.h"

namespace center::device_page_test {

namespace proto = engine::protocol;

// A device as the page lists it, logged in as "admin".
inline proto::DeviceRecord Record(const char* name, const char* address, int type = proto::kDeviceTypeIpCam,
                                  int port = 5505, int protocol = proto::kProtocolPrivate) {
  proto::DeviceRecord r;
  r.device_type = type;
  proto::SetText(r.name, name);
  proto::SetText(r.address, address);
  r.port = port;
  r.protocol = protocol;
  proto::SetText(r.user, "admin");
  return r;
}

class DeviceFileTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    RegisterCenterResources();
    settings_.program_folder = folder().string() + "/";
    settings_.settings_path = settings_.program_folder + kSettingsFileName;
  }
  // Writes DeviceFile.cfg: "yard" with `first` and `second`, then an empty group `other` (as the
  // file holds it).
  static bool SaveYard(const proto::DeviceRecord& first, const proto::DeviceRecord& second, const std::string& other) {
    DeviceFileImage image;
    image.group_count = 2;
    proto::SetText(image.groups[0].name, "yard");
    image.groups[0].count = 2;
    image.groups[0].devices[0] = first;
    image.groups[0].devices[1] = second;
    proto::SetText(image.groups[1].name, other);
    return SaveDeviceFile(DeviceFilePath(), image);
  }

  AppSettings settings_;
};

}  // namespace center::device_page_test
