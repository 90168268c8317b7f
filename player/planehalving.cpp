/*
 * Averages 2x2 source blocks into single bytes, row by row: an SSE2 loop takes 16 output pixels at
 * a time where available, and a scalar loop does the rest with the same rounding.
 */
#include "planehalving.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tnPlaneHalving {

void halve(const uint8_t *apSrc, int anSrcStride, uint8_t *apDst, int anDstStride, int anWidth, int anHeight)
{
    for (int y = 0; y < anHeight; ++y) {
        const uint8_t *a = apSrc + 2 * y * anSrcStride;
        const uint8_t *b = a + anSrcStride;
        uint8_t *out = apDst + y * anDstStride;
        int x = 0;
#if defined(__SSE2__)
        // 16 output pixels from 32 source pixels of each row: even and odd bytes summed as 16-bit lanes.
        const __m128i low = _mm_set1_epi16(0x00ff);
        const __m128i two = _mm_set1_epi16(2);
        const auto sum = [&](const uint8_t *apA, const uint8_t *apB) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(apA));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(apB));
            // Four bytes plus the rounding 2 reach at most 1022, which fits a 16-bit lane.
            const __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(va, low), _mm_srli_epi16(va, 8)),
                                            _mm_add_epi16(_mm_and_si128(vb, low), _mm_srli_epi16(vb, 8)));
            return _mm_srli_epi16(_mm_add_epi16(s, two), 2);
        };
        for (; x + 16 <= anWidth; x += 16) {
            // Both halves are read before the store, which in-place use relies on.
            const __m128i first = sum(a + 2 * x, b + 2 * x);
            const __m128i second = sum(a + 2 * x + 16, b + 2 * x + 16);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(first, second));
        }
#endif
        // Finishes the row: of 40 pixels, the last 8 with SSE2. Example: 10, 11, 12, 12 give 47 >>
        // 2 = 11.
        for (; x < anWidth; ++x)
            out[x] = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

} // namespace tnPlaneHalving
