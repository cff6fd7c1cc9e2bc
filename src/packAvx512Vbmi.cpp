// The AVX-512 VBMI row kernels: vpermb and vpermt2b move any loaded byte to
// any place of a 64-byte vector.
//
// Two kinds of step, the first that applies to a row's pixels from the
// left, then the next:
// - period step, for formats of up to 16 letters: 64 pixels in and exactly
//   `length` whole output vectors out, with no store overlapping another.
//   Each output vector is gathered by one vpermt2b from a window of 128
//   source bytes that starts at its first pixel, or, when its pixels span
//   more than that (one-letter formats), by two, one per half;
// - plain step: 64 bytes of pixels in, one vpermb per 64 output bytes,
//   which also zeroes the places of zero bytes; for pixels of more than 64
//   bytes (up to 128), 128 bytes in, one vpermt2b per 64 output bytes.

#if defined(__x86_64__)

#include <immintrin.h>

#include "packInternal.h"

#define SNAPPHOTO_AVX512 "avx512f,avx512bw,avx512vbmi"

namespace {

constexpr size_t VECTOR_BYTES = 64;
// Pixels wider than a vector (the driver's windows of rows) are loaded as
// two vectors, which vpermt2b permutes as one table.
constexpr size_t WIDE_BYTES = 128;
constexpr size_t PERIOD_PIXELS = 64;
constexpr size_t MAX_PERIOD_LENGTH = 16;

struct StepKernel {
    size_t sourceBytes;  // VECTOR_BYTES or WIDE_BYTES
    size_t pixelsPerStep;
    size_t outBytesPerStep;
    size_t maskCount;
    __m512i indices[MAX_MASK_BYTES / VECTOR_BYTES];
    __mmask64 keep[MAX_MASK_BYTES / VECTOR_BYTES];
};

struct PeriodKernel {
    size_t halves;
    size_t windowEnd;  // the furthest source byte, from the period's start, that is loaded
    size_t windowStart[2 * MAX_PERIOD_LENGTH];
    __m512i indices[2 * MAX_PERIOD_LENGTH];
    __mmask64 keep[2 * MAX_PERIOD_LENGTH];
};

struct Avx512Plan {
    StepKernel steps;
    PeriodKernel period;
};

__attribute__((target(SNAPPHOTO_AVX512))) bool buildStepKernel(const PixelFormat &format,
                                                               StepKernel *kernel)
{
    ShufflePlan plan;
    kernel->sourceBytes = format.pixelSize <= VECTOR_BYTES ? VECTOR_BYTES : WIDE_BYTES;
    if (!buildShufflePlan(format, kernel->sourceBytes, VECTOR_BYTES, &plan)) {
        return false;
    }
    kernel->pixelsPerStep = plan.pixelsPerStep;
    kernel->outBytesPerStep = plan.outBytesPerStep;
    kernel->maskCount = plan.maskCount;
    for (size_t m = 0; m < plan.maskCount; m++) {
        kernel->indices[m] = _mm512_load_si512(plan.masks + VECTOR_BYTES * m);
        // The bytes to keep: those whose index lacks SHUFFLE_ZERO's top bit.
        kernel->keep[m] = ~_mm512_movepi8_mask(kernel->indices[m]);
    }
    return true;
}

__attribute__((target(SNAPPHOTO_AVX512))) bool buildPeriodKernel(const PixelFormat &format,
                                                                 PeriodKernel *kernel)
{
    const size_t pixelSize = format.pixelSize;
    const size_t length = format.length;
    if (length > MAX_PERIOD_LENGTH) {
        return false;
    }
    for (size_t halves = 1; halves <= 2; halves++) {
        const size_t part = 64 / halves;
        bool fits = true;
        kernel->halves = halves;
        kernel->windowEnd = 0;
        for (size_t w = 0; w < length * halves && fits; w++) {
            const size_t first = w * part;  // the window's first output byte in the period
            const size_t start = (first / length) * pixelSize;
            alignas(64) unsigned char index[64] = {};
            __mmask64 keep = 0;
            // Output byte first + t is channel `channel` of the pixel whose
            // bytes start at `pixel` in the window, counted along without
            // a division per byte.
            size_t channel = first % length;
            size_t pixel = 0;
            for (size_t t = 0; t < part; t++) {
                const int32_t entry = format.entries[channel];
                if (entry >= 0) {
                    const size_t source = pixel + static_cast<size_t>(entry);
                    if (source >= 128) {
                        fits = false;
                        break;
                    }
                    const size_t place = (w % halves) * part + t;
                    index[place] = static_cast<unsigned char>(source);
                    keep |= __mmask64{1} << place;
                }
                if (++channel == length) {
                    channel = 0;
                    pixel += pixelSize;
                }
            }
            kernel->windowStart[w] = start;
            kernel->indices[w] = _mm512_load_si512(index);
            kernel->keep[w] = keep;
            kernel->windowEnd = std::max(kernel->windowEnd, start + 128);
        }
        if (fits) {
            return true;
        }
    }
    return false;
}

// One plain step: the pixels loaded from `source`, one vector or, WIDE,
// two, permuted into maskCount vectors stored from `out`. The masks are
// read from the plan at each step: held in registers, they let the compiler
// store a step's vectors last first, which the processor takes more slowly
// (the driver's windows of narrow rows most of all).
template <size_t MASKS, bool WIDE>
__attribute__((target(SNAPPHOTO_AVX512), always_inline)) inline void
permuteStep(const StepKernel &kernel, const unsigned char *source, unsigned char *out)
{
    const size_t maskCount = MASKS != 0 ? MASKS : kernel.maskCount;
    const __m512i low = _mm512_loadu_si512(source);
    if (WIDE) {
        const __m512i high = _mm512_loadu_si512(source + VECTOR_BYTES);
        for (size_t m = 0; m < maskCount; m++) {
            _mm512_storeu_si512(out + 64 * m, _mm512_maskz_permutex2var_epi8(
                                                  kernel.keep[m], low, kernel.indices[m], high));
        }
    } else {
        for (size_t m = 0; m < maskCount; m++) {
            _mm512_storeu_si512(out + 64 * m, _mm512_maskz_permutexvar_epi8(
                                                  kernel.keep[m], kernel.indices[m], low));
        }
    }
}

// The period steps of a row from its first pixel: `periods` of them.
template <size_t LENGTH, size_t HALVES>
__attribute__((target(SNAPPHOTO_AVX512), always_inline)) inline unsigned char *
periodSteps(const PeriodKernel &period, size_t length, size_t pixelSize, const unsigned char *row,
            size_t periods, unsigned char *out)
{
    const size_t halves = LENGTH != 0 ? HALVES : period.halves;
    for (size_t p = 0; p < periods; p++) {
        const unsigned char *base = row + p * PERIOD_PIXELS * pixelSize;
        for (size_t v = 0; v < length; v++, out += 64) {
            __m512i bytes = _mm512_setzero_si512();
            for (size_t h = 0; h < halves; h++) {
                const size_t w = v * halves + h;
                const unsigned char *window = base + period.windowStart[w];
                const __m512i low = _mm512_loadu_si512(window);
                const __m512i high = _mm512_loadu_si512(window + 64);
                bytes = _mm512_or_si512(bytes, _mm512_maskz_permutex2var_epi8(
                                                   period.keep[w], low, period.indices[w], high));
            }
            _mm512_storeu_si512(out, bytes);
        }
    }
    return out;
}

// With PERIODS, period steps over each row's whole periods of 64 pixels,
// then plain steps to the end of the row. LENGTH and HALVES fix the
// period's shape for the common formats (0: the plan's), MASKS the plain
// step's mask count (0: the plan's), WIDE its loads of two vectors.
template <bool PERIODS, size_t LENGTH, size_t HALVES, size_t MASKS, bool WIDE = false>
__attribute__((target(SNAPPHOTO_AVX512))) unsigned char *avx512Rows(const WalkPlan &walkPlan,
                                                                    RowRun run, unsigned char *out)
{
    const Avx512Plan &plan = walkPlan.get<Avx512Plan>();
    const StepKernel &kernel = plan.steps;
    const size_t length = LENGTH != 0 ? LENGTH : walkPlan.format.length;
    const size_t pixelSize = walkPlan.format.pixelSize;
    const size_t periods = PERIODS ? run.width / PERIOD_PIXELS : 0;
    const size_t from = periods * PERIOD_PIXELS * pixelSize;
    const size_t stepBytes = kernel.pixelsPerStep * pixelSize;
    const size_t stepOut = kernel.outBytesPerStep;
    const RowSteps steps(run.width - periods * PERIOD_PIXELS, kernel.pixelsPerStep);
    const size_t partialOut = steps.partial * length;
    for (size_t r = 0; r < run.rows; r++) {
        const unsigned char *row = rowOf(run, r);
        if (PERIODS) {
            out = periodSteps<LENGTH, HALVES>(plan.period, length, pixelSize, row, periods, out);
        }
        const unsigned char *source = row + from;
        for (size_t s = 0; s < steps.whole; s++, out += stepOut) {
            permuteStep<MASKS, WIDE>(kernel, source + s * stepBytes, out);
        }
        if (steps.partial != 0) {
            permuteStep<MASKS, WIDE>(kernel, source + steps.whole * stepBytes, out);
            out += partialOut;
        }
    }
    return out;
}

}  // namespace

__attribute__((target(SNAPPHOTO_AVX512))) bool planAvx512Vbmi(const PixelFormat &format,
                                                              size_t width, WalkPlan *plan)
{
    Avx512Plan *avx512 = plan->make<Avx512Plan>();
    if (!buildStepKernel(format, &avx512->steps)) {
        return false;
    }
    plan->format = format;
    plan->overread = avx512->steps.sourceBytes - format.pixelSize;
    plan->overrun = avx512->steps.maskCount * VECTOR_BYTES;
    if (avx512->steps.sourceBytes == WIDE_BYTES) {
        switch (avx512->steps.maskCount) {
        case 1: plan->kernel = avx512Rows<false, 0, 0, 1, true>; break;
        case 2: plan->kernel = avx512Rows<false, 0, 0, 2, true>; break;
        default: plan->kernel = avx512Rows<false, 0, 0, 0, true>; break;
        }
        return true;
    }
    // The periods need 64 pixels in a row.
    if (width >= PERIOD_PIXELS && buildPeriodKernel(format, &avx512->period)) {
        // A row's last period may load past the row by as much as its
        // furthest window reaches past the period.
        const size_t periodBytes = PERIOD_PIXELS * format.pixelSize;
        if (avx512->period.windowEnd > periodBytes) {
            plan->overread = std::max(plan->overread, avx512->period.windowEnd - periodBytes);
        }
        // The common formats of Tk's 4-byte pixels with their loops unrolled.
        const bool oneMask = avx512->steps.maskCount == 1;
        const size_t shape = format.length * 2 + avx512->period.halves - 1;
        switch (oneMask ? shape : 0) {
        case 1 * 2 + 1: plan->kernel = avx512Rows<true, 1, 2, 1>; break;
        case 2 * 2: plan->kernel = avx512Rows<true, 2, 1, 1>; break;
        case 3 * 2: plan->kernel = avx512Rows<true, 3, 1, 1>; break;
        case 4 * 2: plan->kernel = avx512Rows<true, 4, 1, 1>; break;
        default: plan->kernel = avx512Rows<true, 0, 0, 0>; break;
        }
        return true;
    }
    switch (avx512->steps.maskCount) {
    case 1: plan->kernel = avx512Rows<false, 0, 0, 1>; break;
    case 2: plan->kernel = avx512Rows<false, 0, 0, 2>; break;
    default: plan->kernel = avx512Rows<false, 0, 0, 0>; break;
    }
    return true;
}

#endif  // __x86_64__
