// The SSSE3 row kernel: 16 source bytes at a time, one pshufb per 16 output
// bytes of the shuffle plan.

#if defined(__x86_64__)

#include <immintrin.h>

#include <type_traits>

#include "packInternal.h"

namespace {

constexpr size_t VECTOR_BYTES = 16;

// One step: the pixels loaded from `source` shuffled into maskCount vectors
// stored from `out`. The last vector may run past the step's own output
// into the next step's, which overwrites it.
template <size_t MASKS>
__attribute__((target("ssse3"), always_inline)) inline void
shuffleStep(const ShufflePlan &plan, size_t maskCount, __m128i mask0, __m128i mask1,
            const unsigned char *source, unsigned char *out)
{
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source));
    if (MASKS == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pixels, mask0));
    } else if (MASKS == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pixels, mask0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_shuffle_epi8(pixels, mask1));
    } else {
        for (size_t m = 0; m < maskCount; m++) {
            const __m128i mask =
                _mm_load_si128(reinterpret_cast<const __m128i *>(plan.masks + 16 * m));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * m),
                             _mm_shuffle_epi8(pixels, mask));
        }
    }
}

template <size_t MASKS>
__attribute__((target("ssse3"))) unsigned char *ssse3Rows(const WalkPlan &walkPlan, RowRun run,
                                                          unsigned char *out)
{
    const ShufflePlan &plan = walkPlan.get<ShufflePlan>();
    const size_t maskCount = MASKS != 0 ? MASKS : plan.maskCount;
    const size_t stepBytes = plan.pixelsPerStep * walkPlan.format.pixelSize;
    const size_t stepOut = plan.outBytesPerStep;
    const RowSteps steps(run.width, plan.pixelsPerStep);
    const size_t partialOut = steps.partial * walkPlan.format.length;
    // The masks of small formats stay in registers; the output may alias
    // the plan as far as the compiler knows, so they are loaded once here.
    const __m128i mask0 = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.masks));
    const __m128i mask1 =
        MASKS == 2 ? _mm_load_si128(reinterpret_cast<const __m128i *>(plan.masks + 16)) : mask0;
    // The row loop, with the steps of a row unrolled where there are up to
    // four of them and no test for a last step where there is none: each
    // step's load is then an instruction of its own, each going from row to
    // row by the same distance, which the processor's prefetching follows.
    const auto rows = [&](auto stepsPerRow, auto lastStep)
        __attribute__((always_inline, target("ssse3")))
    {
        constexpr size_t STEPS = decltype(stepsPerRow)::value;  // 0: steps.whole
        constexpr bool LAST = decltype(lastStep)::value;
        const size_t whole = STEPS != 0 ? STEPS : steps.whole;
        for (size_t r = 0; r < run.rows; r++) {
            const unsigned char *row = rowOf(run, r);
#pragma GCC unroll 4
            for (size_t s = 0; s < whole; s++, out += stepOut) {
                shuffleStep<MASKS>(plan, maskCount, mask0, mask1, row + s * stepBytes, out);
            }
            if (LAST) {
                shuffleStep<MASKS>(plan, maskCount, mask0, mask1, row + whole * stepBytes, out);
                out += partialOut;
            }
        }
    };
    SNAPPHOTO_UNROLLED_ROWS(steps, rows);
    return out;
}

}  // namespace

bool planSsse3(const PixelFormat &format, size_t /*width*/, WalkPlan *plan)
{
    ShufflePlan *shuffle = plan->make<ShufflePlan>();
    if (!buildShufflePlan(format, VECTOR_BYTES, VECTOR_BYTES, shuffle)) {
        return false;
    }
    plan->format = format;
    plan->overread = VECTOR_BYTES - format.pixelSize;
    plan->overrun = shuffle->maskCount * VECTOR_BYTES;
    switch (shuffle->maskCount) {
    case 1: plan->kernel = ssse3Rows<1>; break;
    case 2: plan->kernel = ssse3Rows<2>; break;
    default: plan->kernel = ssse3Rows<0>; break;
    }
    return true;
}

#endif  // __x86_64__
