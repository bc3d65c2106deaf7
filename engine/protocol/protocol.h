#pragma once

// Everything of the private device protocol: records, commands, reply readers, result codes.

#include "engine/protocol/byte_order.h"
#include "engine/protocol/commands.h"
#include "engine/protocol/device_record.h"
#include "engine/protocol/frame_header.h"
#include "engine/protocol/login.h"
#include "engine/protocol/message_header.h"
#include "engine/protocol/result_codes.h"
#include "engine/protocol/stream_records.h"
