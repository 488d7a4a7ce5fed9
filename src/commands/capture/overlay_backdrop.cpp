/*
 * Darkens a captured picture by the page's veil and turns its R, G, B, A bytes into the 32-bit
 * pixels the window paints. The pixels are shared out among the workers, four at a time with SSE2,
 * and a plain loop takes the rest.
 */
#include "commands/capture/overlay_backdrop.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {
namespace {

constexpr uint32_t kKept = 255 - kVeilAlpha;

// c * kKept / 255, rounded as an 8-bit blend rounds.
inline uint32_t veiled(uint32_t c) {
  // For c = 100, x is 16600 + 128 = 16728, and (16728 + 65) >> 8 gives 65.
  const uint32_t x = c * kKept + 128;
  return (x + (x >> 8)) >> 8;
}

void veil_pixels(const uint8_t* in, uint32_t* out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), kept = _mm_set1_epi16(kKept),
                half = _mm_set1_epi16(128), colour = _mm_set1_epi32(0x00FFFFFF);
  auto blend = [&](__m128i rgba16) {
    // R, G, B, A words to B, G, R, A, each scaled by the veil.
    __m128i v = _mm_shufflelo_epi16(rgba16, _MM_SHUFFLE(3, 0, 1, 2));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 0, 1, 2));
    // The largest sum, 42458 + 165 for a byte of 255, fits 16 unsigned bits but not signed ones,
    // so the shifts must be logical.
    v = _mm_add_epi16(_mm_mullo_epi16(v, kept), half);
    return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
  };
  for (; i + 4 <= count; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 4));
    const __m128i low = blend(_mm_unpacklo_epi8(px, zero));
    const __m128i high = blend(_mm_unpackhi_epi8(px, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_and_si128(_mm_packus_epi16(low, high), colour));
  }
#endif
  for (; i < count; ++i) {
    const uint8_t* p = in + i * 4;
    out[i] = veiled(p[0]) << 16 | veiled(p[1]) << 8 | veiled(p[2]);
  }
}

}  // namespace

XrgbImage veiled_backdrop(const RgbaImage& picture, WorkerPool& workers) {
  XrgbImage out = XrgbImage::of_size(picture.width, picture.height);
  const size_t pixels = size_t{picture.width} * picture.height;
  const unsigned parts = pixels >= (1u << 20) ? workers.size() : 1;
  workers.run(parts, [&](unsigned part) {
    // Each part ends where the next begins: 10 pixels in 3 parts give 0-3, 3-6 and 6-10, so no two
    // workers write the same pixel.
    const size_t first = pixels * part / parts, last = pixels * (part + 1) / parts;
    veil_pixels(picture.pixels.data() + first * 4, out.pixels.get() + first, last - first);
  });
  return out;
}

}  // namespace qv
