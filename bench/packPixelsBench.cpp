// Micro-benchmarks of the pixel walk: every variant usable on this processor
// on photo-sized blocks in Tk's layout, beside a memcpy of the same storage
// in the same run. After the usual report it prints each walk's time as a
// ratio to that memcpy (the median, when run with repetitions).
//
//     packPixelsBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Names: walk/<variant>/<layout>/<forward|reverse>/<side> for a side x side
// block, shape/<variant>/<layout>/<forward|reverse>/<width>x<height> for
// blocks of 2^20 pixels from square to one pixel wide (reported as a ratio
// to the square's time), memcpy/<side>/<bytes per pixel> for a copy of
// side * side * <bytes per pixel> bytes between buffers placed as the
// command's are, and memcpyRows/<side>/<forward|reverse|reverse-fetch> for
// the same 4-byte storage copied row by row in either order: what the row
// order alone costs, and bottom up with the row two rows ahead fetched into
// the second-level cache, a kilobyte at a time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tcl.h>

#include "pixelConversion.h"

namespace {

const char *const LAYOUTS[] = {"rgba", "rgb", "bgra", "bgr", "argb",    "abgr",
                               "a",    "g",   "r0",   "0",   "rgbargba"};
const int SIDES[] = {2000, 4000};
// The shapes of one mebipixel, square to one pixel wide.
constexpr int SHAPE_PIXELS = 1 << 20;
const int SHAPE_WIDTHS[] = {1024, 64, 16, 8, 4, 2, 1};

// Buffers placed as a command call places them: Tk's pixel storage comes
// from Tcl's allocator, and a byte array's bytes start 8 bytes into their
// block (after its length fields). Both are written once before timing so
// that no page is first touched inside the timed loop.
struct Buffers {
    size_t storageBytes;
    size_t outBytes;
    unsigned char *storage;
    char *outBlock;
    unsigned char *out;

    Buffers(int side, size_t bytesPerPixel)
        : Buffers(static_cast<size_t>(side) * static_cast<size_t>(side), bytesPerPixel)
    {
    }
    Buffers(size_t pixels, size_t bytesPerPixel)
        : storageBytes(pixels * 4), outBytes(pixels * bytesPerPixel),
          storage(reinterpret_cast<unsigned char *>(
              Tcl_Alloc(static_cast<unsigned int>(storageBytes)))),
          outBlock(Tcl_Alloc(static_cast<unsigned int>(outBytes + 8))),
          out(reinterpret_cast<unsigned char *>(outBlock) + 8)
    {
        for (size_t i = 0; i < storageBytes; i++) {
            storage[i] = static_cast<unsigned char>(i * 7 + (i >> 12));
        }
        std::memset(out, 0x55, outBytes);
    }
    ~Buffers()
    {
        Tcl_Free(reinterpret_cast<char *>(storage));
        Tcl_Free(outBlock);
    }
    Buffers(const Buffers &) = delete;
    Buffers &operator=(const Buffers &) = delete;
};

void benchmarkWalk(benchmark::State &state, size_t variant, const char *layout, bool reverse,
                   int width, int height)
{
    const size_t length = std::strlen(layout);
    Buffers buffers(static_cast<size_t>(width) * static_cast<size_t>(height), length);
    Tk_PhotoImageBlock block{};
    block.pixelPtr = buffers.storage;
    block.width = width;
    block.height = height;
    block.pitch = width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    ChannelMap map{};
    if (buildChannelMap(layout, block, &map) != ChannelMapStatus::OK) {
        state.SkipWithError("bad layout");
        return;
    }
    for (auto _ : state) {
        packPixelsWith(variant, block, map, reverse, buffers.out);
        benchmark::DoNotOptimize(buffers.out);
        benchmark::ClobberMemory();
    }
    releaseChannelMap(&map);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffers.outBytes));
}

void benchmarkMemcpy(benchmark::State &state, int side, size_t bytesPerPixel)
{
    Buffers buffers(side, bytesPerPixel);
    // A copy of outBytes bytes. For more than 4 bytes a pixel the photo's
    // storage is too short, so the source is a buffer of the output's size.
    std::vector<unsigned char> wide;
    const unsigned char *source = buffers.storage;
    if (bytesPerPixel > 4) {
        wide.assign(buffers.outBytes, 0x33);
        source = wide.data();
    }
    for (auto _ : state) {
        std::memcpy(buffers.out, source, buffers.outBytes);
        benchmark::DoNotOptimize(buffers.out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffers.outBytes));
}

// The least a bottom-up walk can cost: a memcpy of each row of the storage,
// in the order in which the rows are emitted (bottom row first with
// `reverse`), beside the same row copies top down.
// How memcpyRows walks the rows.
enum class RowOrder { FORWARD, REVERSE, REVERSE_FETCH };

void benchmarkMemcpyRows(benchmark::State &state, int side, RowOrder order)
{
    Buffers buffers(side, 4);
    const size_t rowBytes = static_cast<size_t>(side) * 4;
    const auto rows = static_cast<size_t>(side);
    constexpr size_t CHUNK = 1024;
    for (auto _ : state) {
        for (size_t k = 0; k < rows; k++) {
            const size_t row = order == RowOrder::FORWARD ? k : rows - 1 - k;
            unsigned char *out = buffers.out + k * rowBytes;
            const unsigned char *in = buffers.storage + row * rowBytes;
            if (order != RowOrder::REVERSE_FETCH || k + 2 >= rows) {
                std::memcpy(out, in, rowBytes);
                continue;
            }
            const unsigned char *ahead = in - 2 * rowBytes;
            for (size_t x = 0; x < rowBytes; x += CHUNK) {
                for (size_t b = x; b < x + CHUNK && b < rowBytes; b += 64) {
                    __builtin_prefetch(ahead + b, 0, 2);
                }
                std::memcpy(out + x, in + x, rowBytes - x < CHUNK ? rowBytes - x : CHUNK);
            }
        }
        benchmark::DoNotOptimize(buffers.out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffers.outBytes));
}

// The console report, then a table of each walk's time over the memcpy of
// the photo's storage of the same size (and, for layouts of more than 4
// bytes, over a memcpy of the output's size), from the medians when there
// are repetitions and from the single runs otherwise.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median) {
                seconds_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / timeUnitsPerSecond(run.time_unit);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-36s %12s %10s %12s %14s\n", "walk (median real time)", "ms", "GB/s out",
                    "x memcpy", "per byte/2000");
        for (const auto &[name, seconds] : seconds_) {
            if (name.rfind("walk/", 0) != 0) {
                continue;
            }
            // walk/<variant>/<layout>/<order>/<side>
            const size_t sideAt = name.rfind('/');
            const std::string side = name.substr(sideAt + 1);
            const size_t layoutAt = name.find('/', 5) + 1;
            const std::string layout = name.substr(layoutAt, name.find('/', layoutAt) - layoutAt);
            const size_t length = layout.size();
            const double pixels = std::stod(side) * std::stod(side);
            const double outBytes = pixels * static_cast<double>(length);
            const std::string baseline =
                "memcpy/" + side + "/" + std::to_string(length > 4 ? length : 4);
            char ratio[32] = "-";
            const auto found = seconds_.find(baseline);
            if (found != seconds_.end()) {
                std::snprintf(ratio, sizeof ratio, "%.2f%s", seconds / found->second,
                              length > 4 ? " (out)" : "");
            }
            char perByte[32] = "";
            if (side != "2000") {
                const auto other = seconds_.find(name.substr(0, sideAt) + "/2000");
                if (other != seconds_.end()) {
                    const double here = seconds / outBytes;
                    const double there = other->second / (2000.0 * 2000.0 * double(length));
                    std::snprintf(perByte, sizeof perByte, "%.2f", here / there);
                }
            }
            std::printf("%-36s %12.3f %10.2f %12s %14s\n", name.c_str(), seconds * 1e3,
                        outBytes / seconds / 1e9, ratio, perByte);
        }
        std::printf("\n%-40s %12s %12s\n", "shape (median real time)", "us", "x 1024x1024");
        for (const auto &[name, seconds] : seconds_) {
            if (name.rfind("shape/", 0) != 0) {
                continue;
            }
            // shape/<variant>/<layout>/<order>/<width>x<height>
            const auto square = seconds_.find(name.substr(0, name.rfind('/')) + "/1024x1024");
            char ratio[32] = "-";
            if (square != seconds_.end()) {
                std::snprintf(ratio, sizeof ratio, "%.2f", seconds / square->second);
            }
            std::printf("%-40s %12.1f %12s\n", name.c_str(), seconds * 1e6, ratio);
        }
        for (const auto &[name, seconds] : seconds_) {
            if (name.rfind("memcpy", 0) == 0) {
                std::printf("%-36s %12.3f\n", name.c_str(), seconds * 1e3);
            }
        }
        std::fflush(stdout);
    }

private:
    static double timeUnitsPerSecond(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond: return 1e9;
        case benchmark::kMicrosecond: return 1e6;
        case benchmark::kMillisecond: return 1e3;
        default: return 1.0;
        }
    }

    std::map<std::string, double> seconds_;
};

void registerBenchmarks()
{
    for (int side : SIDES) {
        for (size_t bytesPerPixel : {size_t{4}, size_t{8}}) {
            benchmark::RegisterBenchmark(
                ("memcpy/" + std::to_string(side) + "/" + std::to_string(bytesPerPixel)).c_str(),
                benchmarkMemcpy, side, bytesPerPixel)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        const std::pair<RowOrder, const char *> orders[] = {
            {RowOrder::FORWARD, "forward"},
            {RowOrder::REVERSE, "reverse"},
            {RowOrder::REVERSE_FETCH, "reverse-fetch"}};
        for (const auto &order : orders) {
            benchmark::RegisterBenchmark(
                ("memcpyRows/" + std::to_string(side) + "/" + order.second).c_str(),
                benchmarkMemcpyRows, side, order.first)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (size_t variant = 0; variant < packVariantCount(); variant++) {
        for (const char *layout : LAYOUTS) {
            for (bool reverse : {false, true}) {
                for (int side : SIDES) {
                    const std::string name = std::string("walk/") + packVariantName(variant) + "/" +
                                             layout + (reverse ? "/reverse/" : "/forward/") +
                                             std::to_string(side);
                    benchmark::RegisterBenchmark(name.c_str(), benchmarkWalk, variant, layout,
                                                 reverse, side, side)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
            for (bool reverse : {false, true}) {
                for (int width : SHAPE_WIDTHS) {
                    const int height = SHAPE_PIXELS / width;
                    const std::string name = std::string("shape/") + packVariantName(variant) +
                                             "/" + layout + (reverse ? "/reverse/" : "/forward/") +
                                             std::to_string(width) + "x" + std::to_string(height);
                    benchmark::RegisterBenchmark(name.c_str(), benchmarkWalk, variant, layout,
                                                 reverse, width, height)
                        ->UseRealTime()
                        ->Unit(benchmark::kMicrosecond);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
