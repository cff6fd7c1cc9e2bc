// The AVX2 walk: the SSSE3 walk's 16-byte steps two at a time, one in each
// 128-bit lane (vpshufb shuffles within lanes), joined by one vpermd into
// one 32-byte store. It takes the formats whose step writes a whole number
// of 4-byte words in one mask (1 to 4 letters on 4-byte pixels); the others
// go to the SSSE3 walk, which every AVX2 processor runs.

#if defined(__x86_64__)

#include <immintrin.h>

#include "packInternal.h"

namespace {

__attribute__((target("avx2"))) void shuffleRowsAvx2(const Tk_PhotoImageBlock &block,
                                                     const ChannelMap &map, bool reverse,
                                                     const ShufflePlan &plan, unsigned char *out)
{
    const auto pixelSize = static_cast<size_t>(block.pixelSize);
    const auto width = static_cast<size_t>(block.width);
    const auto height = static_cast<size_t>(block.height);
    const size_t rowBytes = width * pixelSize;
    const size_t perLane = plan.pixelsPerStep;
    const size_t laneOut = plan.outBytesPerStep;  // a multiple of 4, at most 16
    const unsigned char *const outEnd = out + width * height * map.length;
    const __m128i laneMask = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.masks));
    const __m256i mask = _mm256_broadcastsi128_si256(laneMask);
    // The words of lane 0's output, then those of lane 1's, side by side.
    alignas(32) int order[8] = {};
    for (size_t i = 0; i < laneOut / 4; i++) {
        order[i] = static_cast<int>(i);
        order[laneOut / 4 + i] = static_cast<int>(4 + i);
    }
    const __m256i join = _mm256_load_si256(reinterpret_cast<const __m256i *>(order));
    for (size_t k = 0; k < height; k++) {
        const unsigned char *row = emittedRow(block, reverse, k);
        // Bottom up, a row ahead is fetched while this one is walked.
        const unsigned char *next = prefetchRow(block, reverse, k);
        size_t x = 0;
        for (; (x + perLane) * pixelSize + 16 <= rowBytes &&
               static_cast<size_t>(outEnd - out) >= 32;
             x += 2 * perLane, out += 2 * laneOut) {
            const unsigned char *source = row + x * pixelSize;
            if (next != nullptr) {
                _mm_prefetch(reinterpret_cast<const char *>(next + x * pixelSize), _MM_HINT_T1);
            }
            const __m256i pixels = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + perLane * pixelSize)),
                1);
            const __m256i shuffled = _mm256_shuffle_epi8(pixels, mask);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                                laneOut == 16 ? shuffled
                                              : _mm256_permutevar8x32_epi32(shuffled, join));
        }
        // One more lane's step where it fits, then pixel by pixel.
        if (x * pixelSize + 16 <= rowBytes && static_cast<size_t>(outEnd - out) >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                  row + x * pixelSize)),
                                              laneMask));
            x += perLane;
            out += laneOut;
        }
        out = packPixelRun(row + x * pixelSize, width - x, pixelSize, map, out);
    }
}

}  // namespace

__attribute__((target("avx2"))) void packPixelsAvx2(const Tk_PhotoImageBlock &block,
                                                    const ChannelMap &map, bool reverse,
                                                    unsigned char *out)
{
    ShufflePlan plan;
    if (narrowerThanOneStep(block, 16)) {
        packPixelsReference(block, map, reverse, out);
        return;
    }
    if (!buildShufflePlan(block, map, 16, &plan) || plan.maskCount != 1 ||
        plan.outBytesPerStep % 4 != 0) {
        packPixelsSsse3(block, map, reverse, out);
        return;
    }
    shuffleRowsAvx2(block, map, reverse, plan, out);
}

#endif  // __x86_64__
