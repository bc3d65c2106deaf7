// TvFile.cfg is copied between machines and edited by tools: any bytes must load into a plan
// whose counts, texts and groups are safe to use on the grid it is loaded for, and a loaded plan
// must write back and load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "center/devicefile/device_file.h"
#include "center/tvwall/tv_file.h"
#include "center/tvwall/tv_layout.h"

using namespace center::tvwall;

namespace {

template <std::size_t N>
void CheckTerminated(const engine::protocol::FixedText<N>& field) {
  if (::strnlen(field.data(), N) == N) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the grid the plan is read for, out of range included.
  const int side = static_cast<int>(data[0] % 10) - 1;
  engine::protocol::ByteView bytes(data + 1, size - 1);
  const auto text_mode = center::RemoveCarriageReturns(bytes);
  const auto image = DecodeTvFileImage(bytes.size() > kTvFileSize ? text_mode : bytes, side);

  const int n = ClampGridSide(side);
  for (int k = 0; k < static_cast<int>(kTvScreens); ++k) {
    const TvScreenRecord& r = image->screens[static_cast<std::size_t>(k)];
    if (r.camera_windows < 0 || r.camera_windows > 4) std::abort();
    CheckTerminated(r.decoder_address);
    for (std::size_t w = 0; w < 4; ++w) {
      CheckTerminated(r.camera_names[w]);
      CheckTerminated(r.cameras[w].address);
    }
    if (k >= n * n || r.code == kNoGroup) continue;
    bool inside = false;
    for (int screen : GroupScreens(r.code, r.master, n)) inside = inside || screen == k;
    if (!inside) std::abort();
  }

  const auto once = Encode(*image);
  const auto twice = Encode(*DecodeTvFileImage(*once, side));
  if (std::memcmp(once->data(), twice->data(), kTvFileSize) != 0) std::abort();
  return 0;
}
