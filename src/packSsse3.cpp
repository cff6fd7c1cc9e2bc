// The SSSE3 walk: 16 source bytes at a time, one pshufb per 16 output bytes.

#if defined(__x86_64__)

#include <immintrin.h>

#include "packInternal.h"

namespace {

// A step stores whole vectors, the last of which may run past the step's own
// output into the next step's (which overwrites it); near the end of the
// output, and in each row's last pixels, the scalar loop takes over.
template <size_t MASKS>
__attribute__((target("ssse3"))) void shuffleRowsSsse3(const Tk_PhotoImageBlock &block,
                                                       const ChannelMap &map, bool reverse,
                                                       const ShufflePlan &plan,
                                                       unsigned char *out)
{
    const size_t maskCount = MASKS != 0 ? MASKS : plan.maskCount;
    const auto pixelSize = static_cast<size_t>(block.pixelSize);
    const auto width = static_cast<size_t>(block.width);
    const auto height = static_cast<size_t>(block.height);
    const size_t rowBytes = width * pixelSize;
    const size_t storeBytes = maskCount * 16;
    const size_t step = plan.outBytesPerStep;
    const unsigned char *const outEnd = out + width * height * map.length;
    // The masks of small formats stay in registers; the output may alias
    // the plan as far as the compiler knows, so they are loaded once here.
    const __m128i mask0 = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.masks));
    const __m128i mask1 =
        MASKS == 2 ? _mm_load_si128(reinterpret_cast<const __m128i *>(plan.masks + 16)) : mask0;
    for (size_t k = 0; k < height; k++) {
        const unsigned char *row = emittedRow(block, reverse, k);
        // Bottom up, a row ahead is fetched while this one is walked.
        const unsigned char *next = prefetchRow(block, reverse, k);
        size_t x = 0;
        if (rowBytes >= 16) {
            const size_t lastLoad = rowBytes - 16;
            for (; x * pixelSize <= lastLoad && static_cast<size_t>(outEnd - out) >= storeBytes;
                 x += plan.pixelsPerStep, out += step) {
                if (next != nullptr) {
                    _mm_prefetch(reinterpret_cast<const char *>(next + x * pixelSize), _MM_HINT_T1);
                }
                const __m128i pixels =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x * pixelSize));
                if (MASKS == 1) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                                     _mm_shuffle_epi8(pixels, mask0));
                } else if (MASKS == 2) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                                     _mm_shuffle_epi8(pixels, mask0));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16),
                                     _mm_shuffle_epi8(pixels, mask1));
                } else {
                    for (size_t m = 0; m < maskCount; m++) {
                        const __m128i mask = _mm_load_si128(
                            reinterpret_cast<const __m128i *>(plan.masks + 16 * m));
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * m),
                                         _mm_shuffle_epi8(pixels, mask));
                    }
                }
            }
        }
        out = packPixelRun(row + x * pixelSize, width - x, pixelSize, map, out);
    }
}

}  // namespace

__attribute__((target("ssse3"))) void packPixelsSsse3(const Tk_PhotoImageBlock &block,
                                                      const ChannelMap &map, bool reverse,
                                                      unsigned char *out)
{
    ShufflePlan plan;
    if (narrowerThanOneStep(block, 16) || !buildShufflePlan(block, map, 16, &plan)) {
        packPixelsReference(block, map, reverse, out);
        return;
    }
    switch (plan.maskCount) {
    case 1: shuffleRowsSsse3<1>(block, map, reverse, plan, out); break;
    case 2: shuffleRowsSsse3<2>(block, map, reverse, plan, out); break;
    default: shuffleRowsSsse3<0>(block, map, reverse, plan, out); break;
    }
}

#endif  // __x86_64__
