// The NEON row kernels (AArch64): table lookups (tbl), which move any of up
// to 64 loaded bytes to any place of a 16-byte vector and give zero for an
// index past the table.
//
// Two kinds of step, the first that applies to a row's pixels from the
// left, then the next:
// - period step: 16 pixels in and exactly `length` whole output vectors
//   out, each gathered by one tbl from a window of 16 to 64 source bytes
//   that starts at or before its first pixel. On 4-byte pixels with formats
//   of 1 to 8 letters (Tk's blocks and the layouts programs ask for) its
//   loop is unrolled, its windows lie inside the period's 64 bytes and each
//   one's place is fixed at compile time; otherwise it takes formats of up
//   to 16 letters;
// - plan step: 16 source bytes in, one tbl per 16 output bytes of the
//   shuffle plan (as the SSSE3 kernel does with pshufb); the last of a row
//   takes the pixels left, fewer than a step holds.
//
// Structure loads and stores (ld4 with st3 or st4) take the common layouts
// of 4-byte pixels in fewer instructions, but each of them is several
// operations of the processor, which in-order cores (Cortex-A53, A55) take
// slowly, and g++ 12 added a register move per channel to each step: the
// lookups serve every format the same way.

#if defined(__aarch64__)

#include <arm_neon.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "packInternal.h"

namespace {

constexpr size_t VECTOR_BYTES = 16;
constexpr size_t PERIOD_PIXELS = 16;
constexpr size_t MAX_PERIOD_LENGTH = 16;
// An index past every table: tbl gives zero for it.
constexpr unsigned char TABLE_ZERO = 0xFF;

// One plan step: the 16 bytes loaded from `source` looked up with each mask
// into vectors stored from `out`. The last vector may run past the step's
// own output into the next step's, which overwrites it.
template <size_t MASKS>
__attribute__((always_inline)) inline void planStep(const ShufflePlan &plan, size_t maskCount,
                                                    uint8x16_t mask0, uint8x16_t mask1,
                                                    const unsigned char *source, unsigned char *out)
{
    const uint8x16_t pixels = vld1q_u8(source);
    if (MASKS == 1) {
        vst1q_u8(out, vqtbl1q_u8(pixels, mask0));
    } else if (MASKS == 2) {
        vst1q_u8(out, vqtbl1q_u8(pixels, mask0));
        vst1q_u8(out + VECTOR_BYTES, vqtbl1q_u8(pixels, mask1));
    } else {
        for (size_t m = 0; m < maskCount; m++) {
            vst1q_u8(out + VECTOR_BYTES * m,
                     vqtbl1q_u8(pixels, vld1q_u8(plan.masks + VECTOR_BYTES * m)));
        }
    }
}

// The period kernel: output vector v of a period of 16 pixels is a lookup
// in the `tables` x 16 source bytes from windowStart[v] on (relative to the
// period's first pixel) with indices[v].
struct PeriodKernelNeon {
    size_t tables;     // 16-byte registers per lookup table, 1 to 4
    size_t windowEnd;  // the furthest source byte, from the period's start, that is loaded
    size_t windowStart[MAX_PERIOD_LENGTH];
    alignas(16) unsigned char indices[MAX_PERIOD_LENGTH][VECTOR_BYTES];
};

struct NeonPlan {
    ShufflePlan steps;
    PeriodKernelNeon period;
};

// With `aligned`, each window starts at a multiple of 16 bytes from the
// period's start, so that the windows are made of the same 16-byte blocks.
bool buildPeriodKernel(const PixelFormat &format, bool aligned, PeriodKernelNeon *kernel)
{
    const size_t pixelSize = format.pixelSize;
    const size_t length = format.length;
    if (length == 0 || length > MAX_PERIOD_LENGTH) {
        return false;
    }
    size_t span = 1;  // the most source bytes one output vector needs from its window's start
    for (size_t v = 0; v < length; v++) {
        const size_t first = v * VECTOR_BYTES;  // the vector's first output byte in the period
        const size_t firstPixel = (first / length) * pixelSize;
        const size_t start = aligned ? firstPixel / VECTOR_BYTES * VECTOR_BYTES : firstPixel;
        kernel->windowStart[v] = start;
        for (size_t t = 0; t < VECTOR_BYTES; t++) {
            const size_t o = first + t;
            const int32_t entry = format.entries[o % length];
            unsigned char index = TABLE_ZERO;
            if (entry >= 0) {
                const size_t source = (o / length) * pixelSize + static_cast<size_t>(entry) - start;
                if (source >= 4 * VECTOR_BYTES) {
                    return false;
                }
                index = static_cast<unsigned char>(source);
                span = std::max(span, source + 1);
            }
            kernel->indices[v][t] = index;
        }
    }
    kernel->tables = (span + VECTOR_BYTES - 1) / VECTOR_BYTES;
    kernel->windowEnd = kernel->windowStart[length - 1] + kernel->tables * VECTOR_BYTES;
    return true;
}

// One output vector: a lookup with `index` in TABLES x 16 bytes from `window`.
template <size_t TABLES>
__attribute__((always_inline)) inline uint8x16_t lookup(const unsigned char *window,
                                                        uint8x16_t index)
{
    if constexpr (TABLES == 1) {
        return vqtbl1q_u8(vld1q_u8(window), index);
    } else if constexpr (TABLES == 2) {
        return vqtbl2q_u8(vld1q_u8_x2(window), index);
    } else if constexpr (TABLES == 3) {
        return vqtbl3q_u8(vld1q_u8_x3(window), index);
    } else {
        return vqtbl4q_u8(vld1q_u8_x4(window), index);
    }
}

inline uint8x16_t lookupAny(size_t tables, const unsigned char *window, uint8x16_t index)
{
    switch (tables) {
    case 1: return lookup<1>(window, index);
    case 2: return lookup<2>(window, index);
    case 3: return lookup<3>(window, index);
    default: return lookup<4>(window, index);
    }
}

// Period steps on 4-byte pixels for formats of LENGTH = 1 to 8 letters,
// with the kernel's windows aligned to the 16-byte blocks of the period's
// 64 source bytes: output vector v is a lookup in blocks first(v) to
// first(v) + tables(v) - 1, which the shape alone fixes, so that the
// window's place and size are constants of the unrolled loop.
template <size_t LENGTH> struct FourByteShape {
    static constexpr size_t firstByte(size_t v) { return (VECTOR_BYTES * v / LENGTH) * 4; }
    static constexpr size_t lastByte(size_t v)
    {
        return ((VECTOR_BYTES * v + VECTOR_BYTES - 1) / LENGTH) * 4 + 3;
    }
    static constexpr size_t first(size_t v) { return firstByte(v) / VECTOR_BYTES; }
    static constexpr size_t tables(size_t v)
    {
        return (lastByte(v) - first(v) * VECTOR_BYTES) / VECTOR_BYTES + 1;
    }
};

// A lookup in the two blocks from `window`, loaded as a pair (ldp takes an
// offset from the period's start, where ld1 of two registers needs an
// address computed of its own).
__attribute__((always_inline)) inline uint8x16_t lookupPair(const unsigned char *window,
                                                            uint8x16_t index)
{
    return vqtbl2q_u8(uint8x16x2_t{{vld1q_u8(window), vld1q_u8(window + 16)}}, index);
}

template <size_t LENGTH, size_t... V>
__attribute__((always_inline)) inline void
fourByteStep(const unsigned char *base, unsigned char *to, const uint8x16_t *indices,
             std::index_sequence<V...>)
{
    using Shape = FourByteShape<LENGTH>;
    // How each shape loads its tables is what g++ 12 compiled best: without
    // register moves to form consecutive tables and without passing them
    // through the stack (which it did for "rgb" from pairs of single loads).
    if constexpr (((Shape::tables(V) == 1) && ...)) {
        // Each output vector from one block (4 and 8 letters): the period in
        // one load.
        const uint8x16x4_t blocks = vld1q_u8_x4(base);
        (vst1q_u8(to + VECTOR_BYTES * V, vqtbl1q_u8(blocks.val[Shape::first(V)], indices[V])), ...);
    } else if constexpr (LENGTH == 2) {
        // Two pairs of blocks, each loaded with one ldp.
        (vst1q_u8(to + VECTOR_BYTES * V,
                  lookupPair(base + VECTOR_BYTES * Shape::first(V), indices[V])),
         ...);
    } else {
        // All four blocks (one letter), or overlapping pairs (three letters
        // and others), each table loaded as one ld1 of consecutive
        // registers.
        (vst1q_u8(to + VECTOR_BYTES * V,
                  lookup<Shape::tables(V)>(base + VECTOR_BYTES * Shape::first(V), indices[V])),
         ...);
    }
}

// The kinds of period step a kernel takes: none, the generic one, or the
// unrolled one of 4-byte pixels for a format of SHAPE = 1 to 8 letters.
constexpr size_t NO_PERIODS = 0;
constexpr size_t ANY_PERIOD = 100;

// Period steps of the kind SHAPE over each row's whole periods of 16
// pixels, then plan steps (MASKS masks, 0: the plan's count) to the end of
// the row. Each kernel is a function of its own: inlined into one, the
// shapes left g++ 12 short of registers, and some loops passed their tables
// through the stack.
template <size_t SHAPE, size_t MASKS>
__attribute__((noinline)) unsigned char *neonRows(const WalkPlan &walkPlan, RowRun run,
                                                  unsigned char *out)
{
    const NeonPlan &plan = walkPlan.get<NeonPlan>();
    const PixelFormat &format = walkPlan.format;
    constexpr bool fourByte = SHAPE != NO_PERIODS && SHAPE != ANY_PERIOD;
    const size_t length = fourByte ? SHAPE : format.length;
    const size_t pixelSize = fourByte ? 4 : format.pixelSize;
    const size_t periodBytes = PERIOD_PIXELS * pixelSize;
    const size_t periodOutBytes = length * VECTOR_BYTES;
    const PeriodKernelNeon &period = plan.period;
    const size_t periods = SHAPE == NO_PERIODS ? 0 : run.width / PERIOD_PIXELS;
    const size_t from = periods * periodBytes;
    constexpr size_t indexCount = fourByte ? SHAPE : 1;
    uint8x16_t indices[indexCount];
    if constexpr (fourByte) {
        for (size_t v = 0; v < indexCount; v++) {
            indices[v] = vld1q_u8(period.indices[v]);
        }
    }
    const size_t maskCount = MASKS != 0 ? MASKS : plan.steps.maskCount;
    const size_t stepBytes = plan.steps.pixelsPerStep * pixelSize;
    const size_t stepOut = plan.steps.outBytesPerStep;
    const RowSteps steps(run.width - periods * PERIOD_PIXELS, plan.steps.pixelsPerStep);
    const size_t partialOut = steps.partial * length;
    // The masks of small formats are loaded once, into registers.
    const uint8x16_t mask0 = vld1q_u8(plan.steps.masks);
    const uint8x16_t mask1 = MASKS == 2 ? vld1q_u8(plan.steps.masks + VECTOR_BYTES) : mask0;
    // The row loop, with the plan steps of a row unrolled where there are up
    // to four of them and no test for a last step where there is none: each
    // step's load is then an instruction of its own, each going from row to
    // row by the same distance, which the processor's prefetching follows.
    const auto rows = [&](auto stepsPerRow, auto lastStep) __attribute__((always_inline))
    {
        constexpr size_t STEPS = decltype(stepsPerRow)::value;  // 0: steps.whole
        constexpr bool LAST = decltype(lastStep)::value;
        const size_t whole = STEPS != 0 ? STEPS : steps.whole;
        for (size_t r = 0; r < run.rows; r++) {
            const unsigned char *row = rowOf(run, r);
            for (size_t p = 0; p < periods; p++, out += periodOutBytes) {
                const unsigned char *base = row + p * periodBytes;
                if constexpr (fourByte) {
                    fourByteStep<SHAPE>(base, out, indices, std::make_index_sequence<SHAPE>());
                } else if constexpr (SHAPE == ANY_PERIOD) {
                    for (size_t v = 0; v < length; v++) {
                        vst1q_u8(out + VECTOR_BYTES * v,
                                 lookupAny(period.tables, base + period.windowStart[v],
                                           vld1q_u8(period.indices[v])));
                    }
                }
            }
            const unsigned char *source = row + from;
#pragma GCC unroll 4
            for (size_t s = 0; s < whole; s++, out += stepOut) {
                planStep<MASKS>(plan.steps, maskCount, mask0, mask1, source + s * stepBytes, out);
            }
            if (LAST) {
                planStep<MASKS>(plan.steps, maskCount, mask0, mask1, source + whole * stepBytes,
                                out);
                out += partialOut;
            }
        }
    };
    SNAPPHOTO_UNROLLED_ROWS(steps, rows);
    return out;
}

// The kernel with plan steps of maskCount masks after periods of SHAPE.
template <size_t SHAPE> RowKernel withMasks(size_t maskCount)
{
    switch (maskCount) {
    case 1: return neonRows<SHAPE, 1>;
    case 2: return neonRows<SHAPE, 2>;
    default: return neonRows<SHAPE, 0>;
    }
}

}  // namespace

bool planNeon(const PixelFormat &format, size_t width, WalkPlan *plan)
{
    NeonPlan *neon = plan->make<NeonPlan>();
    if (!buildShufflePlan(format, VECTOR_BYTES, VECTOR_BYTES, &neon->steps)) {
        return false;
    }
    plan->format = format;
    const size_t maskCount = neon->steps.maskCount;
    plan->overread = VECTOR_BYTES - format.pixelSize;
    plan->overrun = maskCount * VECTOR_BYTES;
    // The periods need 16 pixels in a row. On 4-byte pixels a step of 16
    // bytes holds 4 of them, whose output of 4 x length bytes fixes the
    // mask count.
    if (width < PERIOD_PIXELS) {
        plan->kernel = withMasks<NO_PERIODS>(maskCount);
        return true;
    }
    if (format.pixelSize == 4 && format.length <= 8 &&
        buildPeriodKernel(format, true, &neon->period)) {
        switch (format.length) {
        case 1: plan->kernel = neonRows<1, 1>; break;
        case 2: plan->kernel = neonRows<2, 1>; break;
        case 3: plan->kernel = neonRows<3, 1>; break;
        case 4: plan->kernel = neonRows<4, 1>; break;
        case 5: plan->kernel = neonRows<5, 2>; break;
        case 6: plan->kernel = neonRows<6, 2>; break;
        case 7: plan->kernel = neonRows<7, 2>; break;
        default: plan->kernel = neonRows<8, 2>; break;
        }
    } else if (buildPeriodKernel(format, false, &neon->period)) {
        plan->kernel = withMasks<ANY_PERIOD>(maskCount);
    } else {
        plan->kernel = withMasks<NO_PERIODS>(maskCount);
        return true;
    }
    // A row's last period may load past the row by as much as its furthest
    // window reaches past the period.
    const size_t periodBytes = PERIOD_PIXELS * format.pixelSize;
    if (neon->period.windowEnd > periodBytes) {
        plan->overread = std::max(plan->overread, neon->period.windowEnd - periodBytes);
    }
    return true;
}

#endif  // __aarch64__
