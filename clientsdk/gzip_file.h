#pragma once
// Inflating a .gz file in-process within a byte cap. The size that a gzip trailer states is the
// sender's word (and wraps at 4 GiB), so the cap is held on what actually comes out.

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace clientsdk {

enum class GzOutcome { kDone, kTooLarge, kBroken };

// Inflates `gz` (one gzip member or several in a row) into `out`, or only counts what it holds
// when `out` is null. kTooLarge as soon as more than `cap` bytes come out: at most `cap` bytes
// are ever written. kBroken for a file that cannot be read, is empty, ends inside a member, fails
// its check sums or has anything but gzip members, and when a write fails.
GzOutcome InflateGz(const std::filesystem::path& gz, std::uintmax_t cap, std::FILE* out);

}  // namespace clientsdk
