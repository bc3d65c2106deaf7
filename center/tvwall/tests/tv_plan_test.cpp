/*
 * Checks how plan edits on a TvFileImage write a group's state into each screen it covers. A
 * layout is set first, then a decoder is bound, then cameras are placed in windows. Queries and
 * decoder messages then read the result back from any covered screen's record. Rebinding a decoder
 * forgets the cameras and unbinding forgets the decoder. Deleting the group returns its screens to
 * default records.
 */
#include "center/tvwall/tv_plan.h"

#include <gtest/gtest.h>

#include "center/tvwall/tv_layout.h"

namespace center::tvwall {
namespace {

using engine::protocol::DeviceRecord;
using engine::protocol::SetText;
using engine::protocol::TextOf;

// Cameras default to the private protocol; passing kProtocolOnvif is what sets the onvif flag of
// their entry.
DeviceRecord Camera(const std::string& name, const std::string& address, int port,
                    int protocol = engine::protocol::kProtocolPrivate) {
  DeviceRecord r;
  r.device_type = engine::protocol::kDeviceTypeIpCam;
  SetText(r.name, name);
  SetText(r.address, address);
  r.port = port;
  r.protocol = protocol;
  return r;
}

// Builds a group with its decoder already bound, the starting point that cameras are assigned to.
TvFileImage PlanWithGroup(int side, int code, int master, const std::string& decoder, int type) {
  TvFileImage image;
  SetScreenLayout(image, side, code, master, 0, code);
  BindDecoder(image, side, code, master, decoder, type);
  return image;
}

TEST(TvPlan, LayoutCoversTheGroupAndNothingElse) {
  TvFileImage image;
  SetScreenLayout(image, 3, kLayout2x2, 4, 0, kLayout2x2);
  for (int k = 0; k < 9; ++k) {
    const bool in = k == 4 || k == 5 || k == 7 || k == 8;
    EXPECT_EQ(GroupMaster(image, 3, k), in ? 4 : -1) << k;
  }
  // Naming the group itself (master 4, 2x2) in the last two arguments makes its own screens count
  // as free; naming it with code 1x1 does not.
  EXPECT_FALSE(IsGroupFree(image, 3, kLayout2x2, 0, false));  // shares screen 4
  EXPECT_TRUE(IsGroupFree(image, 3, kLayout1x2, 0, false));
  EXPECT_TRUE(IsGroupFree(image, 3, kLayout2x2, 4, true, 4, kLayout2x2));
  EXPECT_FALSE(IsGroupFree(image, 3, kLayout2x2, 4, true, 4, kLayout1x1));

  // kNoGroup as the new code clears all four screens, the master's own record included.
  SetScreenLayout(image, 3, kLayout2x2, 4, 0, kNoGroup);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(GroupMaster(image, 3, k), -1);
  EXPECT_EQ(image.screens[4].master, -1);
}

// Two cameras on one address read apart by their ports; a camera alone on its address reads as
// its address, and a camera beyond the grid's screens tells nothing apart.
TEST(TvPlan, CameraLabelsShowThePortWhereTwoCamerasShareAnAddress) {
  TvFileImage image = PlanWithGroup(2, kLayout2x2, 0, "10.0.0.9", kFourWindowDecoder);
  AssignCamera(image, 2, kLayout2x2, 0, Camera("gate", "127.0.0.1", 6000), 0);
  AssignCamera(image, 2, kLayout2x2, 0, Camera("yard", "127.0.0.1", 6002), 1);
  AssignCamera(image, 2, kLayout2x2, 0, Camera("lone", "10.9.0.4", 6000), 2);
  const auto& cameras = image.screens[0].cameras;
  EXPECT_EQ(CameraLabel(image, 2, cameras[0]), "127.0.0.1:6000");
  EXPECT_EQ(CameraLabel(image, 2, cameras[1]), "127.0.0.1:6002");
  EXPECT_EQ(CameraLabel(image, 2, cameras[2]), "10.9.0.4");
  EXPECT_EQ(CameraLabel(image, 2, cameras[3]), "");
  // The second camera on screen 9 only, outside a grid of 3 x 3.
  TvFileImage beyond = PlanWithGroup(4, kLayout1x1, 9, "10.0.0.8", 175);
  // With side 4, screen 9 sits at row 2, column 1. Asked with side 3, only screens 0 to 8 are
  // compared, so screen 0's camera shows no port.
  AssignCamera(beyond, 4, kLayout1x1, 9, Camera("yard", "127.0.0.1", 6002), 0);
  AssignCamera(beyond, 4, kLayout1x1, 0, Camera("gate", "127.0.0.1", 6000), 0);
  EXPECT_EQ(CameraLabel(beyond, 3, beyond.screens[0].cameras[0]), "127.0.0.1");
}

TEST(TvPlan, FourWindowDecoderTakesTheCameraInTheQuarterHit) {
  TvFileImage image = PlanWithGroup(3, kLayout2x2, 4, "10.0.0.9", kFourWindowDecoder);
  AssignCamera(image, 3, kLayout2x2, 4, Camera("gate", "10.1.1.3", 5505), 3);
  for (int k : {4, 5, 7, 8}) {
    const TvScreenRecord& r = image.screens[static_cast<std::size_t>(k)];
    EXPECT_EQ(r.camera_windows, 4);
    EXPECT_EQ(TextOf(r.camera_names[3]), "gate");
    EXPECT_EQ(TextOf(r.cameras[3].address), "10.1.1.3");
    // The entry's stream port is the camera's port plus one: 5505 gives 5506.
    EXPECT_EQ(r.cameras[3].stream_port, 5506);
    EXPECT_EQ(TextOf(r.cameras[0].address), "");
  }
  const DecoderMessage m = CamerasMessage(image.screens[4]);
  ASSERT_EQ(m.size(), 278u);
  EXPECT_EQ(m[0], kFourCamerasCommand);
  // Entry 3 starts at 6 + 3 * 68, and its zero-padded address field reads as a C string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[6 + 3 * 68])), "10.1.1.3");
}

TEST(TvPlan, SingleWindowDecoderAlwaysUsesWindowZero) {
  TvFileImage image = PlanWithGroup(2, kLayout1x2, 0, "10.0.0.8", 175);
  // Window 3 is asked for, yet a single-window decoder puts the camera in window 0 and counts one
  // window.
  AssignCamera(image, 2, kLayout1x2, 0,
               Camera("onvif", "10.1.1.4", 80, engine::protocol::kProtocolOnvif), 3);
  for (int k : {0, 1}) {
    const TvScreenRecord& r = image.screens[static_cast<std::size_t>(k)];
    EXPECT_EQ(r.camera_windows, 1);
    EXPECT_EQ(TextOf(r.cameras[0].address), "10.1.1.4");
    EXPECT_EQ(r.cameras[0].onvif, 1);
    EXPECT_EQ(TextOf(r.cameras[3].address), "");
  }
  DecoderCameraEntry expected;
  SetText(expected.address, "10.1.1.4");
  // Port 80 plus one gives 81; the onvif flag comes from the camera's protocol.
  expected.stream_port = 81;
  expected.onvif = 1;
  EXPECT_EQ(CamerasMessage(image.screens[1]), SingleCameraMessage(expected));
  // A camera is the one on the wall by its address and port: another behind the same address
  // is not.
  const struct {
    const char* address;
    int port;
    bool on_wall;
  } cases[] = {{"10.1.1.4", 80, true}, {"10.1.1.4", 5505, false}, {"10.1.1.5", 80, false}};
  for (const auto& c : cases) {
    // Matching uses the camera record's own port 80, not the stored stream port 81.
    EXPECT_EQ(CameraOnWall(image, 2, Camera("any", c.address, c.port)), c.on_wall)
        << c.address << ":" << c.port;
  }
}

TEST(TvPlan, ClearedWindowGoesAsSixtyEightZeroBytes) {
  TvFileImage image = PlanWithGroup(2, kLayout1x1, 3, "10.0.0.9", kFourWindowDecoder);
  for (int w = 0; w < 4; ++w) {
    AssignCamera(image, 2, kLayout1x1, 3, Camera("c", "10.2.0." + std::to_string(w), 5505), w);
  }
  // ClearWindow takes the master before the code, unlike the other edits.
  ClearWindow(image, 2, 3, kLayout1x1, 2);
  const DecoderMessage m = CamerasMessage(image.screens[3]);
  ASSERT_EQ(m.size(), 278u);
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 6 + 2 * 68, m.begin() + 6 + 3 * 68),
            std::vector<std::uint8_t>(68, 0));
  EXPECT_EQ(m[6 + 3 * 68 + 7], '3');
}

TEST(TvPlan, BindingForgetsCamerasAndUnbindingForgetsTheDecoder) {
  TvFileImage image = PlanWithGroup(2, kLayout2x1, 1, "10.0.0.7", kFourWindowDecoder);
  AssignCamera(image, 2, kLayout2x1, 1, Camera("c", "10.3.0.1", 5505), 1);
  // Rebinding the 2x1 group at 1 reaches screen 3 below it. It replaces the type and forgets the
  // window count and cameras.
  BindDecoder(image, 2, kLayout2x1, 1, "10.0.0.6", 176);
  EXPECT_EQ(image.screens[3].decoder_type, 176);
  EXPECT_EQ(image.screens[3].camera_windows, 0);
  EXPECT_EQ(TextOf(image.screens[3].cameras[1].address), "");
  EXPECT_TRUE(DecoderOnWall(image, 2, "10.0.0.6"));
  EXPECT_FALSE(DecoderOnWall(image, 2, "10.0.0.7"));

  // Unbinding leaves each covered screen holding only its master and code.
  UnbindDecoder(image, 2, kLayout2x1, 1);
  TvScreenRecord expected;
  expected.master = 1;
  expected.code = kLayout2x1;
  EXPECT_EQ(image.screens[1], expected);
  EXPECT_EQ(image.screens[3], expected);

  DeleteGroup(image, 2, kLayout2x1, 1);
  // Deleting the group returns screen 3 to a default record.
  EXPECT_EQ(image.screens[3], TvScreenRecord{});
}

}  // namespace
}  // namespace center::tvwall
