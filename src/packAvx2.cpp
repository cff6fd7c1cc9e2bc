// The AVX2 row kernel: the SSSE3 kernel's 16-byte steps two at a time, one
// in each 128-bit lane (vpshufb shuffles within lanes), joined by one vpermd
// into one 32-byte store. It takes the formats whose step writes a whole
// number of 4-byte words in one mask (1 to 4 letters on 4-byte pixels); the
// planner declines the others, which go to the SSSE3 kernel.

#if defined(__x86_64__)

#include <immintrin.h>

#include "packInternal.h"

namespace {

constexpr size_t LANE_BYTES = 16;

struct Avx2Plan {
    ShufflePlan lane;
    // The words of lane 0's output, then those of lane 1's, side by side.
    alignas(32) int join[8];
};

// One step of two lanes: lane 1 loaded `laneBytes` after lane 0, each
// shuffled with `mask`, their outputs of `laneOut` bytes joined side by side
// into one 32-byte store.
__attribute__((target("avx2"), always_inline)) inline void
pairStep(const unsigned char *source, size_t laneBytes, __m256i mask, __m256i join,
         size_t laneOut, unsigned char *out)
{
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + laneBytes)), 1);
    const __m256i shuffled = _mm256_shuffle_epi8(pixels, mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        laneOut == 16 ? shuffled : _mm256_permutevar8x32_epi32(shuffled, join));
}

__attribute__((target("avx2"))) unsigned char *avx2Rows(const WalkPlan &walkPlan,
                                                        const RowRun &run, unsigned char *out)
{
    const Avx2Plan &plan = walkPlan.get<Avx2Plan>();
    const size_t length = walkPlan.format.length;
    const size_t perLane = plan.lane.pixelsPerStep;
    const size_t laneOut = plan.lane.outBytesPerStep;  // a multiple of 4, at most 16
    const size_t laneBytes = perLane * walkPlan.format.pixelSize;
    // Steps of two lanes, the second loaded from the first one's end; the
    // pixels left over take one more step of two lanes or of one.
    const RowSteps steps(run.width, 2 * perLane);
    const size_t partialOut = steps.partial * length;
    const __m128i laneMask = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.lane.masks));
    const __m256i mask = _mm256_broadcastsi128_si256(laneMask);
    const __m256i join = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.join));
    for (size_t r = 0; r < run.rows; r++) {
        const unsigned char *row = rowOf(run, r);
        for (size_t s = 0; s < steps.whole; s++, out += 2 * laneOut) {
            pairStep(row + 2 * s * laneBytes, laneBytes, mask, join, laneOut, out);
        }
        if (steps.partial > perLane) {
            pairStep(row + 2 * steps.whole * laneBytes, laneBytes, mask, join, laneOut, out);
            out += partialOut;
        } else if (steps.partial != 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                  row + 2 * steps.whole * laneBytes)),
                                              laneMask));
            out += partialOut;
        }
    }
    return out;
}

}  // namespace

bool planAvx2(const PixelFormat &format, size_t /*width*/, WalkPlan *plan)
{
    Avx2Plan *avx2 = plan->make<Avx2Plan>();
    if (!buildShufflePlan(format, LANE_BYTES, LANE_BYTES, &avx2->lane) ||
        avx2->lane.maskCount != 1 || avx2->lane.outBytesPerStep % 4 != 0) {
        return false;
    }
    const size_t laneWords = avx2->lane.outBytesPerStep / 4;
    for (size_t i = 0; i < 8; i++) {
        avx2->join[i] = 0;
    }
    for (size_t i = 0; i < laneWords; i++) {
        avx2->join[i] = static_cast<int>(i);
        avx2->join[laneWords + i] = static_cast<int>(4 + i);
    }
    plan->format = format;
    plan->kernel = avx2Rows;
    plan->overread = LANE_BYTES - format.pixelSize;
    plan->overrun = 2 * LANE_BYTES;
    return true;
}

#endif  // __x86_64__
