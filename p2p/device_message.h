#pragma once

#include <cstddef>
#include <cstdint>

#include "p2p/corvo_way.h"
#include "p2p/soup_xml.h"

namespace crnat {

// A whole message from the device on a hole or relay session: a stream message is raised as
// frame data (an audio payload behind its head), anything else is read as a SOUP reply.
void DispatchDeviceMessage(ICorvoProtocol& way, CSoupXml& soup, const std::uint8_t* data,
                           std::size_t length);

// Vcon bytes from the device, raised as vcon data from a zero-terminated copy.
void RaiseVconData(ICorvoProtocol& way, const std::uint8_t* data, int length);

}  // namespace crnat
