// The AVX2 row kernel: the SSSE3 kernel's 16-byte steps two at a time, one
// in each 128-bit lane (vpshufb shuffles within lanes), joined by one vpermd
// into one 32-byte store. It takes the formats whose step writes a whole
// number of 4-byte words in one mask (1 to 4 letters on 4-byte pixels); the
// planner declines the others, which go to the SSSE3 kernel.

#if defined(__x86_64__)

#include <immintrin.h>

#include <type_traits>

#include "packInternal.h"

namespace {

constexpr size_t LANE_BYTES = 16;

struct Avx2Plan {
    ShufflePlan lane;
    // The words of lane 0's output, then those of lane 1's, side by side.
    alignas(32) int join[8];
};

// One step of two lanes, loaded from `lane0` and `lane1`, each shuffled
// with `mask`, their outputs of `laneOut` bytes joined side by side into one
// 32-byte store.
__attribute__((target("avx2"), always_inline)) inline void
pairStep(const unsigned char *lane0, const unsigned char *lane1, __m256i mask, __m256i join,
         size_t laneOut, unsigned char *out)
{
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lane0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane1)), 1);
    const __m256i shuffled = _mm256_shuffle_epi8(pixels, mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        laneOut == 16 ? shuffled : _mm256_permutevar8x32_epi32(shuffled, join));
}

__attribute__((target("avx2"))) unsigned char *avx2Rows(const WalkPlan &walkPlan, RowRun run,
                                                        unsigned char *out)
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
    const auto laneStep = [laneMask](const unsigned char *source, unsigned char *to)
        __attribute__((always_inline, target("avx2")))
    {
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(to),
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source)), laneMask));
    };
    size_t r = 0;
    if (run.width == perLane) {
        // Rows of one lane each, as narrow rows and the driver's windows
        // are: two rows a step.
        for (; r + 2 <= run.rows; r += 2, out += 2 * laneOut) {
            pairStep(rowOf(run, r), rowOf(run, r + 1), mask, join, laneOut, out);
        }
    }
    // The row loop, with the steps of a row unrolled where there are up to
    // four of them and no test for a last step where there is none: each
    // step's loads are then instructions of their own, each going from row
    // to row by the same distance, which the processor's prefetching
    // follows.
    const auto rows = [&](auto stepsPerRow, auto lastStep)
        __attribute__((always_inline, target("avx2")))
    {
        constexpr size_t STEPS = decltype(stepsPerRow)::value;  // 0: steps.whole
        constexpr bool LAST = decltype(lastStep)::value;
        const size_t whole = STEPS != 0 ? STEPS : steps.whole;
        for (; r < run.rows; r++) {
            const unsigned char *row = rowOf(run, r);
#pragma GCC unroll 4
            for (size_t s = 0; s < whole; s++, out += 2 * laneOut) {
                const unsigned char *source = row + 2 * s * laneBytes;
                pairStep(source, source + laneBytes, mask, join, laneOut, out);
            }
            const unsigned char *rest = row + 2 * whole * laneBytes;
            if (!LAST) {
                continue;
            }
            if (steps.partial > perLane) {
                pairStep(rest, rest + laneBytes, mask, join, laneOut, out);
            } else {
                laneStep(rest, out);
            }
            out += partialOut;
        }
    };
    SNAPPHOTO_UNROLLED_ROWS(steps, rows);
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
