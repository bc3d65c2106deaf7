#include "platform/gfx/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

namespace platform::gfx {
namespace {

// Rows are scaled in bands of this many; across a band the horizontal pass works on all rows
// of a column at once, so it runs as wide as the vertical one.
constexpr int kBand = 16;
// Weights are fractions of 256, so a sum of products fits 16 bits.
constexpr int kOne = 256;
// The row pass weighs pairs of rows with one byte multiply-add, whose weights are signed
// bytes: there they are fractions of 128, none above 127 where there are two taps or more.
constexpr int kRowOne = 128;

// For every output sample, `taps` weights over consecutive source samples from `first` on.
struct Filter {
  int taps = 0;
  std::vector<int> first;
  std::vector<std::uint16_t> weights;     // `taps` per output sample
  std::vector<std::uint8_t> row_weights;  // the same as fractions of kRowOne
};

// Shares (summing to 1) as whole fractions of `one` summing to `one` exactly, rounding
// leftovers going to the largest, so flat areas keep their level exactly.
template <class T>
void Quantise(const double* share, int taps, int one, T* w) {
  int sum = 0;
  int largest = 0;
  for (int t = 0; t < taps; ++t) {
    w[t] = static_cast<T>(std::lround(share[t] * one));
    sum += w[t];
    if (share[t] > share[largest]) largest = t;
  }
  w[largest] = static_cast<T>(w[largest] + one - sum);
}

// Output sample i sits over source position (i + 0.5) * scale - 0.5, centres aligned. A tent
// as wide as two output samples when shrinking, the two neighbours when enlarging, the nearest
// sample for point filtering. Taps past an edge fold onto the edge sample.
Filter MakeFilter(int src, int dst, TextureFilter kind) {
  Filter f;
  const double scale = static_cast<double>(src) / dst;
  const double reach = std::max(scale, 1.0);
  const bool point = kind == TextureFilter::kPoint;
  // A tent of reach r covers at most ceil(2r) whole samples strictly inside it.
  f.taps = point ? 1 : (scale <= 1.0 ? 2 : static_cast<int>(std::ceil(2.0 * reach)));
  f.taps = std::min(f.taps, src);
  f.first.resize(static_cast<std::size_t>(dst));
  f.weights.assign(static_cast<std::size_t>(dst) * f.taps, 0);
  f.row_weights.assign(f.weights.size(), 0);
  std::vector<double> share(static_cast<std::size_t>(f.taps));
  for (int i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    std::uint16_t* w = &f.weights[static_cast<std::size_t>(i) * f.taps];
    if (point) {
      f.first[i] = std::clamp(static_cast<int>(std::floor(centre + 0.5)), 0, src - 1);
      w[0] = kOne;
      f.row_weights[i] = kRowOne;
      continue;
    }
    const int start = scale <= 1.0 ? static_cast<int>(std::floor(centre))
                                    : static_cast<int>(std::floor(centre - reach)) + 1;
    const int first = std::clamp(start, 0, src - f.taps);
    std::fill(share.begin(), share.end(), 0.0);
    double total = 0;
    for (int t = 0; t < f.taps; ++t) {
      const double weight = std::max(0.0, 1.0 - std::abs(start + t - centre) / reach);
      const int at = std::clamp(start + t, 0, src - 1) - first;
      share[static_cast<std::size_t>(std::clamp(at, 0, f.taps - 1))] += weight;
      total += weight;
    }
    for (double& part : share) part /= total;
    Quantise(share.data(), f.taps, kOne, w);
    std::uint8_t* rw = &f.row_weights[static_cast<std::size_t>(i) * f.taps];
    Quantise(share.data(), f.taps, kRowOne, rw);
    // A whole weight on one of several taps would read as -128: one part goes to a neighbour.
    for (int t = 0; t < f.taps && f.taps > 1; ++t) {
      if (rw[t] < kRowOne) continue;
      rw[t] = kRowOne - 1;
      rw[t + 1 < f.taps ? t + 1 : t - 1] = 1;
    }
    f.first[i] = first;
  }
  return f;
}

// out[i] = weighted sum over `taps` rows (`pitch` apart, from `top`) of their byte i, with
// weights in fractions of kRowOne, for i from `from` on; returns where it stopped (the plain
// loop does the rest). Every kernel computes the same sums, so they agree to the bit.
using RowsKernel = int (*)(const std::uint8_t* top, std::ptrdiff_t pitch, int taps,
                          const std::uint8_t* weights, std::uint8_t* out, int from, int n);

int FilterRowsPlain(const std::uint8_t* top, std::ptrdiff_t pitch, int taps,
                    const std::uint8_t* weights, std::uint8_t* out, int from, int n) {
  for (int i = from; i < n; ++i) {
    unsigned sum = kRowOne / 2;
    for (int t = 0; t < taps; ++t) sum += weights[t] * top[t * pitch + i];
    out[i] = static_cast<std::uint8_t>(sum >> 7);
  }
  return n;
}

#if defined(__SSE2__)
// Sixteen bytes at a time through every tap, the sums staying in registers.
int FilterRowsSse2(const std::uint8_t* top, std::ptrdiff_t pitch, int taps,
                   const std::uint8_t* weights, std::uint8_t* out, int from, int n) {
  const __m128i zero = _mm_setzero_si128();
  int i = from;
  for (; i + 16 <= n; i += 16) {
    __m128i lo = _mm_set1_epi16(kRowOne / 2);
    __m128i hi = lo;
    for (int t = 0; t < taps; ++t) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + t * pitch + i));
      const __m128i weight = _mm_set1_epi16(static_cast<short>(weights[t]));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weight));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weight));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 7), _mm_srli_epi16(hi, 7)));
  }
  return i;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Thirty-two bytes at a time, two rows per step: their bytes interleaved, each pair weighed by
// one multiply-add of bytes (the pair's weights sum to at most kRowOne, so nothing saturates).
// Unpacking and packing stay within each 16-byte lane, so the bytes come out in order.
__attribute__((target("avx2"))) int FilterRowsAvx2(const std::uint8_t* top,
                                                   std::ptrdiff_t pitch, int taps,
                                                   const std::uint8_t* weights,
                                                   std::uint8_t* out, int from, int n) {
  // The pairs' weights, made once for the whole row; past this many the SSE2 kernel goes on.
  constexpr int kMaxPairs = 16;
  const int pairs = taps / 2;
  if (pairs > kMaxPairs) return from;
  __m256i pair_weights[kMaxPairs];
  for (int k = 0; k < pairs; ++k) {
    pair_weights[k] =
        _mm256_set1_epi16(static_cast<short>(weights[2 * k] | (weights[2 * k + 1] << 8)));
  }
  const bool odd = taps % 2 != 0;
  const __m256i last = _mm256_set1_epi16(static_cast<short>(odd ? weights[taps - 1] : 0));
  const std::uint8_t* last_row = top + (taps - 1) * pitch;
  const __m256i zero = _mm256_setzero_si256();
  int i = from;
  for (; i + 32 <= n; i += 32) {
    __m256i lo = _mm256_set1_epi16(kRowOne / 2);
    __m256i hi = lo;
    const std::uint8_t* row = top + i;
    for (int k = 0; k < pairs; ++k, row += 2 * pitch) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + pitch));
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pair_weights[k]));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pair_weights[k]));
    }
    if (odd) {
      // The odd tap (a single one may weigh a whole kRowOne) in plain 16-bit products.
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last_row + i));
      lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), last));
      hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), last));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_packus_epi16(_mm256_srli_epi16(lo, 7), _mm256_srli_epi16(hi, 7)));
  }
  return i;
}
#endif

// The widest kernel the processor runs, chosen once.
RowsKernel WidestRowsKernel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_cpu_supports("avx2")) return FilterRowsAvx2;
#endif
#if defined(__SSE2__)
  return FilterRowsSse2;
#else
  return nullptr;
#endif
}

void FilterRows(const std::uint8_t* base, std::ptrdiff_t pitch, int first, int taps,
                const std::uint8_t* weights, std::uint8_t* out, int n) {
  static const RowsKernel wide = WidestRowsKernel();
  const std::uint8_t* top = base + first * pitch;
  int i = 0;
  if (wide != nullptr) i = wide(top, pitch, taps, weights, out, 0, n);
#if defined(__SSE2__)
  if (n - i >= 16) i = FilterRowsSse2(top, pitch, taps, weights, out, i, n);
#endif
  FilterRowsPlain(top, pitch, taps, weights, out, i, n);
}

// The same across a band: row r of `base` holds source sample r of every row of the band;
// output sample x of every row goes to out + x * kBand.
void FilterColumns(const std::uint8_t* base, std::ptrdiff_t pitch, const Filter& f,
                   std::uint8_t* out) {
  static_assert(kBand == 16, "one band column is one 16-byte vector");
  const int outputs = static_cast<int>(f.first.size());
  for (int x = 0; x < outputs; ++x) {
    const std::uint8_t* column = base + f.first[x] * pitch;
    const std::uint16_t* w = &f.weights[static_cast<std::size_t>(x) * f.taps];
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_set1_epi16(kOne / 2);
    __m128i hi = lo;
    for (int t = 0; t < f.taps; ++t) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + t * pitch));
      const __m128i weight = _mm_set1_epi16(static_cast<short>(w[t]));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weight));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weight));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * kBand),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
#else
    std::uint16_t acc[kBand];
    for (int l = 0; l < kBand; ++l) acc[l] = kOne / 2;
    for (int t = 0; t < f.taps; ++t) {
      const std::uint8_t* row = column + t * pitch;
      for (int l = 0; l < kBand; ++l) acc[l] = static_cast<std::uint16_t>(acc[l] + w[t] * row[l]);
    }
    for (int l = 0; l < kBand; ++l) out[x * kBand + l] = static_cast<std::uint8_t>(acc[l] >> 8);
#endif
  }
}

// A filter laid out for filtering along a row eight outputs at a time, where the eight
// outputs of every chunk read only from one 16-byte window of the row (from `base`): for each
// pair of taps, a byte shuffle picks each output's two samples out of the window and one
// multiply-add of bytes weighs them, with the weights as fractions of kRowOne (as the row pass
// has them). An odd tap count gets a last tap of weight 0. A pair's tables for chunks 2n and
// 2n + 1 lie side by side, so two chunks take one 32-byte load each.
struct AlongFilter {
  int pairs = 0;                      // pairs of taps per output
  std::vector<int> base;              // per chunk
  std::vector<std::uint8_t> shuffle;  // 16 per pair of taps per chunk, at Slot()
  std::vector<std::int8_t> weights;   // the same

  std::size_t Slot(std::size_t chunk, int pair) const {
    return ((chunk / 2) * static_cast<std::size_t>(pairs) + static_cast<std::size_t>(pair)) * 32 +
           (chunk % 2) * 16;
  }
};
constexpr int kChunk = 8;
constexpr int kWindow = 16;
// Reads up to this far past the last source sample, and writes this far past the last output.
constexpr int kAlongSlack = 16;

// False when some chunk reaches past its window (shrinking too far for the tap count).
bool MakeAlong(const Filter& f, AlongFilter* out) {
  AlongFilter a;
  const int outputs = static_cast<int>(f.first.size());
  const int chunks = (outputs + kChunk - 1) / kChunk;
  a.pairs = (f.taps + 1) / 2;
  a.base.resize(static_cast<std::size_t>(chunks));
  a.shuffle.resize(static_cast<std::size_t>((chunks + 1) / 2) * a.pairs * 32);
  a.weights.resize(a.shuffle.size());
  for (int c = 0; c < chunks; ++c) {
    const int base = f.first[static_cast<std::size_t>(c) * kChunk];
    a.base[c] = base;
    for (int j = 0; j < kChunk; ++j) {
      const int x = std::min(c * kChunk + j, outputs - 1);
      const std::uint8_t* w = &f.row_weights[static_cast<std::size_t>(x) * f.taps];
      for (int t = 0; t < 2 * a.pairs; ++t) {
        const bool real = t < f.taps;
        const int at = f.first[x] + (real ? t : f.taps - 1) - base;
        if (at < 0 || at >= kWindow) return false;
        const std::size_t slot = a.Slot(static_cast<std::size_t>(c), t / 2) + 2 * j + t % 2;
        a.shuffle[slot] = static_cast<std::uint8_t>(at);
        a.weights[slot] = static_cast<std::int8_t>(real ? w[t] : 0);
      }
      if (f.taps == 1) {
        // A single tap weighs a whole kRowOne, which no signed byte holds: the padding tap
        // reads the same sample and takes one part of it.
        const std::size_t slot = a.Slot(static_cast<std::size_t>(c), 0) + 2 * j;
        a.weights[slot] = kRowOne - 1;
        a.weights[slot + 1] = 1;
      }
    }
  }
  *out = std::move(a);
  return true;
}

// Halves a row in place: output i is the mean of samples 2i and 2i + 1 (rounded up, as a
// byte average does), for `outputs` outputs.
void HalveRow(std::uint8_t* row, int outputs) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i low_bytes = _mm_set1_epi16(0xff);
  for (; i + 16 <= outputs; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16));
    const __m128i even =
        _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes));
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_avg_epu8(even, odd));
  }
#endif
  for (; i < outputs; ++i) {
    row[i] = static_cast<std::uint8_t>((row[2 * i] + row[2 * i + 1] + 1) >> 1);
  }
}

// Where a row shrinks too far for every chunk of outputs to read from one window, it is first
// halved (up to three times) by averaging pairs of samples, and the tent filters what is left: a
// box of 2, 4 or 8 samples centred where they lie keeps the outputs' centres where they were.
// Returns the halvings (0 to 3) after which the filter along the row fits, with that filter
// made; -1 where none does.
int MakeDecimatedAlong(int src, int dst, TextureFilter kind, Filter* f, AlongFilter* a) {
  for (int halvings = 0; halvings <= 3; ++halvings) {
    const int factor = 1 << halvings;
    if (halvings > 0 && (src % factor != 0 || src / factor < dst)) return -1;
    *f = MakeFilter(src / factor, dst, kind);
    if (MakeAlong(*f, a)) return halvings;
  }
  return -1;
}

// Copies a row of finished pixels out with stores that bypass the cache: the destination is
// the window's picture, read next by another thread, and a store that first fetched each line
// into this core's cache would fetch it from that thread's.
void StreamRow(const std::uint8_t* from, std::uint8_t* to, int bytes) {
  int i = 0;
#if defined(__SSE2__)
  // The part before the first 16-byte boundary and after the last one shares its lines with
  // the neighbours' pixels: stored plainly, into lines PrefetchRowEnds asked for.
  const auto misaligned = static_cast<int>((16 - (reinterpret_cast<std::uintptr_t>(to) & 15)) & 15);
  i = std::min(misaligned, bytes);
  std::memcpy(to, from, static_cast<std::size_t>(i));
  for (; i + 16 <= bytes; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
#endif
  std::memcpy(to + i, from + i, static_cast<std::size_t>(bytes - i));
}

// Asks for the first and last line of `rows` rows of `bytes` at `dst` for writing, ahead of
// StreamRow's plain stores there: those lines were streamed past the cache with the last
// picture, and a store that waited for one would wait for memory on every row.
void PrefetchRowEnds(std::uint8_t* dst, int pitch, int bytes, int rows) {
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* row = dst + static_cast<std::ptrdiff_t>(r) * pitch;
    __builtin_prefetch(row, 1, 3);
    __builtin_prefetch(row + bytes - 1, 1, 3);
  }
}

// Orders the streamed stores before whatever tells another thread the pixels are there.
void StreamDone() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Converts `rows` rows of the destination's planes (colour per pixel or per pixel pair) into
// pixels at `dst`: straight there, or, given `scratch`, there first (sized to the rows) and
// then streamed to `dst` (StreamDone still to come).
bool ConvertRows(bool per_pixel, const std::uint8_t* y, const std::uint8_t* u,
                 const std::uint8_t* v, int chroma_pitch, std::uint8_t* dst, int dst_pitch,
                 int width, int rows, std::vector<std::uint8_t>* scratch) {
  const auto convert = per_pixel ? libyuv::I444ToARGB : libyuv::I422ToARGB;
  if (scratch == nullptr) {
    return convert(y, width, u, chroma_pitch, v, chroma_pitch, dst, dst_pitch, width, rows) == 0;
  }
  const int scratch_pitch = width * 4;
  scratch->resize(static_cast<std::size_t>(scratch_pitch) * rows);
  if (convert(y, width, u, chroma_pitch, v, chroma_pitch, scratch->data(), scratch_pitch, width,
              rows) != 0) {
    return false;
  }
  for (int r = 0; r < rows; ++r) {
    StreamRow(scratch->data() + static_cast<std::ptrdiff_t>(r) * scratch_pitch,
              dst + static_cast<std::ptrdiff_t>(r) * dst_pitch, scratch_pitch);
  }
  return true;
}

using AlongKernel = void (*)(const AlongFilter& a, const Filter& f, const std::uint8_t* in,
                             std::uint8_t* out);

// Outputs from `from` on, one at a time, with the sums the vector kernels make.
void AlongPlainFrom(const Filter& f, const std::uint8_t* in, std::uint8_t* out, int from) {
  const int outputs = static_cast<int>(f.first.size());
  for (int x = from; x < outputs; ++x) {
    const std::uint8_t* samples = in + f.first[x];
    const std::uint8_t* w = &f.row_weights[static_cast<std::size_t>(x) * f.taps];
    unsigned sum = kRowOne / 2;
    for (int t = 0; t < f.taps; ++t) sum += samples[t] * w[t];
    out[x] = static_cast<std::uint8_t>(std::min(sum >> 7, 255u));
  }
}

void AlongPlain(const AlongFilter&, const Filter& f, const std::uint8_t* in, std::uint8_t* out) {
  AlongPlainFrom(f, in, out, 0);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// One chunk of eight outputs. The weights of an output sum to kRowOne and none is negative, so
// its 16-bit sum stays below 255 * kRowOne + kRowOne / 2 and nothing saturates.
__attribute__((target("ssse3"))) inline void AlongChunkSsse3(const AlongFilter& a, std::size_t c,
                                                             const std::uint8_t* in,
                                                             std::uint8_t* out) {
  const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + a.base[c]));
  __m128i sum = _mm_set1_epi16(kRowOne / 2);
  for (int k = 0; k < a.pairs; ++k) {
    const std::size_t at = a.Slot(c, k);
    const __m128i pairs = _mm_shuffle_epi8(
        window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&a.shuffle[at])));
    sum = _mm_add_epi16(sum, _mm_maddubs_epi16(pairs, _mm_loadu_si128(
                                                          reinterpret_cast<const __m128i*>(
                                                              &a.weights[at]))));
  }
  const __m128i words = _mm_srli_epi16(sum, 7);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c * kChunk), _mm_packus_epi16(words, words));
}

__attribute__((target("ssse3"))) void AlongSsse3(const AlongFilter& a, const Filter&,
                                                 const std::uint8_t* in, std::uint8_t* out) {
  for (std::size_t c = 0; c < a.base.size(); ++c) AlongChunkSsse3(a, c, in, out);
}

// Two chunks at a time, one in each 16-byte lane.
__attribute__((target("avx2"))) void AlongAvx2(const AlongFilter& a, const Filter&,
                                               const std::uint8_t* in, std::uint8_t* out) {
  const std::size_t chunks = a.base.size();
  std::size_t c = 0;
  for (; c + 2 <= chunks; c += 2) {
    const __m256i window = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + a.base[c]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + a.base[c + 1])), 1);
    __m256i sum = _mm256_set1_epi16(kRowOne / 2);
    for (int k = 0; k < a.pairs; ++k) {
      const std::size_t at = a.Slot(c, k);
      const __m256i pairs = _mm256_shuffle_epi8(
          window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&a.shuffle[at])));
      sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(
                                      pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                 &a.weights[at]))));
    }
    const __m256i words = _mm256_srli_epi16(sum, 7);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    // Eight bytes of chunk c in the low lane, eight of chunk c + 1 in the high one.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c * kChunk), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (c + 1) * kChunk),
                     _mm256_extracti128_si256(bytes, 1));
  }
  // An odd last chunk (its outputs past the row's end land in the slack).
  if (c < chunks) AlongChunkSsse3(a, c, in, out);
}
#endif

AlongKernel ChooseAlongKernel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_cpu_supports("avx2")) return AlongAvx2;
  if (__builtin_cpu_supports("ssse3")) return AlongSsse3;
#endif
  return AlongPlain;
}

}  // namespace

// What one pair of sizes needs: the three filters and the work buffers of one band.
struct Scaler::Plan {
  Size src;
  Size dst;
  TextureFilter kind;
  Filter rows;    // vertical, over the bytes of whole YUY2 rows
  Filter luma;    // horizontal, over Y samples
  Filter chroma;  // horizontal, over U (or V) samples, two source pixels per sample
  // Output chroma samples per row: one per pixel pair, or one per pixel on an odd width.
  int chroma_width = 0;
  bool chroma_per_pixel = false;
  int band_pitch = 0;
  std::vector<std::uint8_t> band;     // kBand scaled YUY2 rows, `band_pitch` apart
  // Only where rows are not filtered along themselves:
  std::vector<std::uint8_t> columns;  // the band turned: one row of kBand bytes per source byte
  std::vector<std::uint8_t> y_columns, u_columns, v_columns;  // filtered, still turned
  std::vector<std::uint8_t> y, u, v;  // kBand rows of the destination's planes
  // Enlarging rows, the picture is filtered across first, so that pass runs over the fewer
  // source rows: then these hold the destination-wide planes of every source row.
  bool across_first = false;
  std::vector<std::uint8_t> wide_y, wide_u, wide_v;
  // Where every chunk of outputs fits its window (enlarging, or shrinking by less than about
  // 1.5, or by more once the row is halved, as the planar route does), rows are filtered along
  // themselves, with no turning of the band: each one split into its planes (`row_*`, with
  // slack for the kernel's reads), halved, and each plane filtered.
  bool along = false;
  AlongFilter luma_along, chroma_along;
  int luma_halvings = 0;
  int chroma_halvings = 0;
  std::vector<std::uint8_t> row_y, row_u, row_v;
  std::vector<std::uint8_t> argb;  // one band of the destination's pixels, when streamed
};

void Scaler::Across(Plan& p, const std::uint8_t* src, int pitch, int rows, std::uint8_t* y,
                    std::uint8_t* u, std::uint8_t* v) {
  if (!p.along) {
    FilterAcross(p, src, pitch, rows, y, u, v);
    return;
  }
  static const AlongKernel along = ChooseAlongKernel();
  const int width = p.src.width;
  for (int r = 0; r < rows; ++r) {
    libyuv::YUY2ToI422(src + static_cast<std::ptrdiff_t>(r) * pitch, pitch, p.row_y.data(), width,
                       p.row_u.data(), width / 2, p.row_v.data(), width / 2, width, 1);
    for (int h = 0; h < p.luma_halvings; ++h) HalveRow(p.row_y.data(), width >> (h + 1));
    for (int h = 0; h < p.chroma_halvings; ++h) {
      HalveRow(p.row_u.data(), width >> (h + 2));
      HalveRow(p.row_v.data(), width >> (h + 2));
    }
    along(p.luma_along, p.luma, p.row_y.data(), y + static_cast<std::ptrdiff_t>(r) * p.dst.width);
    along(p.chroma_along, p.chroma, p.row_u.data(),
          u + static_cast<std::ptrdiff_t>(r) * p.chroma_width);
    along(p.chroma_along, p.chroma, p.row_v.data(),
          v + static_cast<std::ptrdiff_t>(r) * p.chroma_width);
  }
}

void Scaler::FilterAcross(Plan& p, const std::uint8_t* src, int pitch, int rows,
                          std::uint8_t* y, std::uint8_t* u, std::uint8_t* v) {
  const int row_bytes = p.src.width * 2;
  libyuv::TransposePlane(src, pitch, p.columns.data(), kBand, row_bytes, rows);
  // Turned, byte b of the row is at row b: Y samples every second row, U and V every fourth.
  FilterColumns(p.columns.data(), 2 * kBand, p.luma, p.y_columns.data());
  FilterColumns(p.columns.data() + kBand, 4 * kBand, p.chroma, p.u_columns.data());
  FilterColumns(p.columns.data() + 3 * kBand, 4 * kBand, p.chroma, p.v_columns.data());
  libyuv::TransposePlane(p.y_columns.data(), kBand, y, p.dst.width, rows, p.dst.width);
  libyuv::TransposePlane(p.u_columns.data(), kBand, u, p.chroma_width, rows, p.chroma_width);
  libyuv::TransposePlane(p.v_columns.data(), kBand, v, p.chroma_width, rows, p.chroma_width);
}

Scaler::Scaler() = default;

Scaler::~Scaler() = default;

bool Scaler::Prepare(Size src_size, Size dst_size, TextureFilter filter) {
  if (plan_ && plan_->src == src_size && plan_->dst == dst_size && plan_->kind == filter) {
    return true;
  }
  plan_.reset();
  if (src_size.width < 2 || src_size.width % 2 != 0 || src_size.height < 1 ||
      dst_size.width < 1 || dst_size.height < 1) {
    return false;
  }
  auto plan = std::make_unique<Plan>();
  plan->src = src_size;
  plan->dst = dst_size;
  plan->kind = filter;
  plan->rows = MakeFilter(src_size.height, dst_size.height, filter);
  // An odd width does not split into pairs: (width + 1) / 2 pair samples stretched over it
  // put the colour up to half a pixel off its luma, and a sample shared by the pair that
  // straddles a sharp edge mixes the two colours into a third (yellow beside blue turns grey).
  // There every pixel gets its own sample, as libswscale's blit does.
  plan->chroma_per_pixel = dst_size.width % 2 != 0;
  plan->chroma_width = plan->chroma_per_pixel ? dst_size.width : (dst_size.width + 1) / 2;
  const int row_bytes = src_size.width * 2;
  plan->band_pitch = (row_bytes + 63) / 64 * 64;
  plan->band.assign(static_cast<std::size_t>(plan->band_pitch) * kBand, 0);
  plan->luma_halvings = MakeDecimatedAlong(src_size.width, dst_size.width, filter,
                                           &plan->luma, &plan->luma_along);
  plan->chroma_halvings = MakeDecimatedAlong(src_size.width / 2, plan->chroma_width, filter,
                                             &plan->chroma, &plan->chroma_along);
  plan->along = plan->luma_halvings >= 0 && plan->chroma_halvings >= 0;
  if (!plan->along) {
    // Turned bands filter the whole rows.
    plan->luma = MakeFilter(src_size.width, dst_size.width, filter);
    plan->chroma = MakeFilter(src_size.width / 2, plan->chroma_width, filter);
    plan->luma_halvings = plan->chroma_halvings = 0;
    plan->columns.assign(static_cast<std::size_t>(row_bytes) * kBand, 0);
    plan->y_columns.resize(static_cast<std::size_t>(dst_size.width) * kBand);
    plan->u_columns.resize(static_cast<std::size_t>(plan->chroma_width) * kBand);
    plan->v_columns.resize(plan->u_columns.size());
  }
  // The filter along rows writes up to a chunk past a row's end (into the next row, drawn
  // after it, or into the slack past the last).
  const std::size_t slack = plan->along ? kAlongSlack : 0;
  plan->y.resize(static_cast<std::size_t>(dst_size.width) * kBand + slack);
  plan->u.resize(static_cast<std::size_t>(plan->chroma_width) * kBand + slack);
  plan->v.resize(plan->u.size());
  if (plan->along) {
    plan->row_y.resize(static_cast<std::size_t>(src_size.width) + kAlongSlack);
    plan->row_u.resize(static_cast<std::size_t>(src_size.width / 2) + kAlongSlack);
    plan->row_v.resize(plan->row_u.size());
  }
  plan->across_first = dst_size.height > src_size.height;
  if (plan->across_first) {
    plan->wide_y.resize(static_cast<std::size_t>(dst_size.width) * src_size.height + slack);
    plan->wide_u.resize(static_cast<std::size_t>(plan->chroma_width) * src_size.height + slack);
    plan->wide_v.resize(plan->wide_u.size());
  }
  plan_ = std::move(plan);
  return true;
}

bool Scaler::Yuy2ToXrgb(const std::uint8_t* src, int src_pitch, Size src_size, std::uint8_t* dst,
                        int dst_pitch, Size dst_size, TextureFilter filter, bool stream) {
  if (src == nullptr || dst == nullptr) return false;
  const int row_bytes = src_size.width * 2;
  if (src_size == dst_size) {
    return libyuv::YUY2ToARGB(src, src_pitch, dst, dst_pitch, dst_size.width,
                              dst_size.height) == 0;
  }
  if (!Prepare(src_size, dst_size, filter)) return false;
  Plan& p = *plan_;
  const int cw = p.chroma_width;
  if (p.across_first) {
    for (int top = 0; top < src_size.height; top += kBand) {
      const int rows = std::min(kBand, src_size.height - top);
      Across(p, src + static_cast<std::ptrdiff_t>(top) * src_pitch, src_pitch, rows,
             p.wide_y.data() + static_cast<std::ptrdiff_t>(top) * dst_size.width,
             p.wide_u.data() + static_cast<std::ptrdiff_t>(top) * cw,
             p.wide_v.data() + static_cast<std::ptrdiff_t>(top) * cw);
    }
  }
  for (int top = 0; top < dst_size.height; top += kBand) {
    const int rows = std::min(kBand, dst_size.height - top);
    if (stream) {
      PrefetchRowEnds(dst + static_cast<std::ptrdiff_t>(top) * dst_pitch, dst_pitch,
                      dst_size.width * 4, rows);
    }
    for (int r = 0; r < rows; ++r) {
      const int out_row = top + r;
      const int first = p.rows.first[out_row];
      const std::uint8_t* weights =
          &p.rows.row_weights[static_cast<std::size_t>(out_row) * p.rows.taps];
      if (p.across_first) {
        FilterRows(p.wide_y.data(), dst_size.width, first, p.rows.taps, weights,
                   p.y.data() + static_cast<std::ptrdiff_t>(r) * dst_size.width, dst_size.width);
        FilterRows(p.wide_u.data(), cw, first, p.rows.taps, weights,
                   p.u.data() + static_cast<std::ptrdiff_t>(r) * cw, cw);
        FilterRows(p.wide_v.data(), cw, first, p.rows.taps, weights,
                   p.v.data() + static_cast<std::ptrdiff_t>(r) * cw, cw);
        continue;
      }
      FilterRows(src, src_pitch, first, p.rows.taps, weights,
                 p.band.data() + static_cast<std::ptrdiff_t>(r) * p.band_pitch, row_bytes);
    }
    if (!p.across_first) {
      Across(p, p.band.data(), p.band_pitch, rows, p.y.data(), p.u.data(), p.v.data());
    }
    if (!ConvertRows(p.chroma_per_pixel, p.y.data(), p.u.data(), p.v.data(), cw,
                     dst + static_cast<std::ptrdiff_t>(top) * dst_pitch, dst_pitch,
                     dst_size.width, rows, stream ? &p.argb : nullptr)) {
      return false;
    }
  }
  if (stream) StreamDone();
  return true;
}

// What the planar route needs for one pair of sizes: the filters of the two planes' rows and
// along them, and the work rows of one band.
struct Scaler::PlanarPlan {
  Size src;
  Size dst;
  TextureFilter kind;
  bool taken = false;  // false: the sizes go by the packed route
  Filter rows;         // luma rows
  Filter chroma_rows;  // chroma rows: half as many in the source, one per row out
  Filter luma;    // along luma rows, after `luma_halvings` halvings
  Filter chroma;  // along chroma rows, after `chroma_halvings`
  AlongFilter luma_along, chroma_along;
  int luma_halvings = 0;
  int chroma_halvings = 0;
  // As the packed route: a sample of colour on every row, per pixel pair or per pixel on an odd
  // width. A sample shared by a pair of rows, as the planes have it, turns a sharp colour edge
  // across the pane into a band of a third colour a row wide: fine on the full picture, but
  // shrunk, such rows lie closer together than the pairs.
  bool chroma_per_pixel = false;
  int chroma_width = 0;
  std::vector<std::uint8_t> row_y, row_u, row_v;  // one filtered source row, with slack
  std::vector<std::uint8_t> y, u, v;              // one band of the destination's planes
  std::vector<std::uint8_t> gathered;             // a luma row's taps, where they meet y_band
  std::vector<std::uint8_t> argb;                 // one band of the destination's pixels,
                                                  // when streamed
};

bool Scaler::PreparePlanar(Size src_size, Size dst_size, TextureFilter filter) {
  if (planar_ && planar_->src == src_size && planar_->dst == dst_size && planar_->kind == filter) {
    return planar_->taken;
  }
  auto plan = std::make_unique<PlanarPlan>();
  plan->src = src_size;
  plan->dst = dst_size;
  plan->kind = filter;
  const bool valid = src_size.width >= 2 && src_size.height >= 2 && src_size.width % 2 == 0 &&
                     src_size.height % 2 == 0 && dst_size.width >= 1 && dst_size.height >= 1 &&
                     dst_size.height <= src_size.height;
  if (valid) {
    plan->chroma_per_pixel = dst_size.width % 2 != 0;
    plan->chroma_width = plan->chroma_per_pixel ? dst_size.width : dst_size.width / 2;
    plan->rows = MakeFilter(src_size.height, dst_size.height, filter);
    plan->chroma_rows = MakeFilter(src_size.height / 2, dst_size.height, filter);
    plan->luma_halvings = MakeDecimatedAlong(src_size.width, dst_size.width, filter,
                                             &plan->luma, &plan->luma_along);
    plan->chroma_halvings = MakeDecimatedAlong(src_size.width / 2, plan->chroma_width, filter,
                                               &plan->chroma, &plan->chroma_along);
    plan->taken = plan->luma_halvings >= 0 && plan->chroma_halvings >= 0;
  }
  if (plan->taken) {
    // The filter along rows reads and writes up to a chunk past a row's end.
    plan->row_y.resize(static_cast<std::size_t>(src_size.width) + kAlongSlack);
    plan->row_u.resize(static_cast<std::size_t>(src_size.width / 2) + kAlongSlack);
    plan->row_v.resize(plan->row_u.size());
    plan->y.resize(static_cast<std::size_t>(dst_size.width) * kBand + kAlongSlack);
    plan->u.resize(static_cast<std::size_t>(plan->chroma_width) * kBand + kAlongSlack);
    plan->v.resize(plan->u.size());
    plan->gathered.resize(static_cast<std::size_t>(src_size.width) * plan->rows.taps);
  }
  planar_ = std::move(plan);
  return planar_->taken;
}

bool Scaler::I420ToXrgb(const PlanarPicture& src, std::uint8_t* dst, int dst_pitch,
                        Size dst_size, TextureFilter filter, bool stream) {
  const bool banded = src.y_band != nullptr;
  if (banded && (src.y_band_top < 0 || src.y_band_rows <= 0 ||
                 src.y_band_rows > src.size.height - src.y_band_top ||
                 src.y_band_pitch < src.size.width)) {
    return false;
  }
  if (src.y == nullptr || src.u == nullptr || src.v == nullptr || dst == nullptr ||
      !PreparePlanar(src.size, dst_size, filter)) {
    return false;
  }
  static const AlongKernel along = ChooseAlongKernel();
  PlanarPlan& p = *planar_;
  const int cw = p.chroma_width;
  // The luma rows under output row `out_row`: straight from the plane, or gathered where any
  // of them lies in the band.
  struct Rows {
    const std::uint8_t* base;
    int pitch;
    int first;
  };
  auto luma_rows = [&](int out_row) -> Rows {
    const int first = p.rows.first[out_row];
    if (!banded || first + p.rows.taps <= src.y_band_top ||
        first >= src.y_band_top + src.y_band_rows) {
      return {src.y, src.y_pitch, first};
    }
    const auto width = static_cast<std::size_t>(src.size.width);
    for (int t = 0; t < p.rows.taps; ++t) {
      const int row = first + t;
      const bool in_band = row >= src.y_band_top && row < src.y_band_top + src.y_band_rows;
      const std::uint8_t* from =
          in_band
              ? src.y_band + static_cast<std::ptrdiff_t>(row - src.y_band_top) * src.y_band_pitch
              : src.y + static_cast<std::ptrdiff_t>(row) * src.y_pitch;
      std::memcpy(p.gathered.data() + t * width, from, width);
    }
    return {p.gathered.data(), src.size.width, 0};
  };
  // Filters row `out_row` of a plane: its source rows, then halves the result `halvings`
  // times, then filters along it.
  auto filter_row = [&](const Filter& rows, const std::uint8_t* plane, int pitch, int first,
                        int width, int out_row, std::vector<std::uint8_t>& row, int halvings,
                        const AlongFilter& a, const Filter& across, std::uint8_t* out) {
    FilterRows(plane, pitch, first, rows.taps,
               &rows.row_weights[static_cast<std::size_t>(out_row) * rows.taps], row.data(),
               width);
    for (int h = 0; h < halvings; ++h) HalveRow(row.data(), width >> (h + 1));
    along(a, across, row.data(), out);
  };
  for (int top = 0; top < dst_size.height; top += kBand) {
    const int rows = std::min(kBand, dst_size.height - top);
    if (stream) {
      PrefetchRowEnds(dst + static_cast<std::ptrdiff_t>(top) * dst_pitch, dst_pitch,
                      dst_size.width * 4, rows);
    }
    for (int r = 0; r < rows; ++r) {
      const Rows luma = luma_rows(top + r);
      filter_row(p.rows, luma.base, luma.pitch, luma.first, src.size.width, top + r, p.row_y,
                 p.luma_halvings, p.luma_along, p.luma,
                 p.y.data() + static_cast<std::ptrdiff_t>(r) * dst_size.width);
    }
    for (int c = top; c < top + rows; ++c) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(c - top) * cw;
      const int chroma_first = p.chroma_rows.first[c];
      filter_row(p.chroma_rows, src.u, src.u_pitch, chroma_first, src.size.width / 2, c,
                 p.row_u, p.chroma_halvings, p.chroma_along, p.chroma, p.u.data() + at);
      filter_row(p.chroma_rows, src.v, src.v_pitch, chroma_first, src.size.width / 2, c,
                 p.row_v, p.chroma_halvings, p.chroma_along, p.chroma, p.v.data() + at);
    }
    if (!ConvertRows(p.chroma_per_pixel, p.y.data(), p.u.data(), p.v.data(), cw,
                     dst + static_cast<std::ptrdiff_t>(top) * dst_pitch, dst_pitch,
                     dst_size.width, rows, stream ? &p.argb : nullptr)) {
      return false;
    }
  }
  if (stream) StreamDone();
  return true;
}

}  // namespace platform::gfx
