#pragma once

// spandsp's codec headers, with the private ones that make its states plain structs we can embed.
extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#include <spandsp/bitstream.h>
#include <spandsp/g726.h>
#include <spandsp/ima_adpcm.h>
#include <spandsp/private/bitstream.h>
#include <spandsp/private/g726.h>
#include <spandsp/private/ima_adpcm.h>
}
