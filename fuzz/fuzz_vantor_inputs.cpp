// What reaches the browser control from outside: a recorder's replies on the command connection
// (login reply, file list) and the registration store's text, which any program of the user
// may write. Each is read within its bytes; a store that parses writes back to a text that
// parses to the same store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browsercontrol/command_messages.h"
#include "platform/com/registration_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantor::ByteView bytes(data, size);
  if (const auto login = vantor::ParseLoginReply(bytes)) {
    if (login->cameras.size() > 64) std::abort();
    for (const auto& camera : login->cameras) {
      if (camera.number < 1 || camera.number > 64) std::abort();
      vantor::CameraItemText(camera);
    }
  }
  for (const auto& file : vantor::ParseFileList(bytes)) {
    if (file.name.size() + 1 > size) std::abort();
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto store = platform::com::RegistrationStore::Parse(text)) {
    const std::string written = store->Serialise();
    const auto again = platform::com::RegistrationStore::Parse(written);
    if (!again || again->Serialise() != written) std::abort();
  }
  return 0;
}
