// Differential tests of the pixel walk's variants: every variant must give
// exactly the reference walk's bytes, on random geometries and formats, on
// the layouts that matter most, across the boundaries of its vector steps
// and up to the longest format it handles, without reading past the rows or
// writing outside the output. A variant this processor cannot run is
// reported as skipped; the dispatch test checks that packPixels uses the
// best variant the processor runs.
//
// The pixel storage of every case ends with the last byte the walk may read
// just before a page that allows no access, and the output ends just before
// another such page, so a read past the rows or a write past the output
// stops the test with a fault, in any build.

#include <gtest/gtest.h>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "pixelConversion.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char GUARD = 0x5A;
constexpr size_t PREFIX_BYTES = 64;  // guard bytes before the output

// Bytes placed so that the last one lies just before a page that allows no
// access. The mapping is kept and reused from case to case, grown when a
// case needs more.
class GuardedBytes {
public:
    GuardedBytes() = default;
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    ~GuardedBytes() { release(); }

    // `size` bytes ending at the guard page (their content is left as is).
    unsigned char *place(size_t size)
    {
        const size_t page = pageSize();
        const size_t needed = (size + page - 1) / page * page + page;
        if (needed > mapped_) {
            release();
#if defined(_WIN32)
            void *base = VirtualAlloc(nullptr, needed, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            DWORD previous = 0;
            if (base == nullptr ||
                !VirtualProtect(static_cast<unsigned char *>(base) + needed - page, page,
                                PAGE_NOACCESS, &previous)) {
                std::abort();
            }
#else
            void *base =
                mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base == MAP_FAILED || mprotect(static_cast<unsigned char *>(base) + needed - page,
                                               page, PROT_NONE) != 0) {
                std::abort();
            }
#endif
            base_ = static_cast<unsigned char *>(base);
            mapped_ = needed;
        }
        return base_ + mapped_ - page - size;
    }

private:
    static size_t pageSize()
    {
#if defined(_WIN32)
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        return system.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    void release()
    {
        if (base_ != nullptr) {
#if defined(_WIN32)
            VirtualFree(base_, 0, MEM_RELEASE);
#else
            munmap(base_, mapped_);
#endif
        }
        base_ = nullptr;
        mapped_ = 0;
    }

    unsigned char *base_ = nullptr;
    size_t mapped_ = 0;
};

struct Case {
    int width;
    int height;
    int pitch;
    int pixelSize;
    int offsets[4];
    std::string format;
    bool reverse;

    std::string describe() const
    {
        std::ostringstream text;
        text << width << "x" << height << " pitch " << pitch << " pixelSize " << pixelSize
             << " offsets " << offsets[0] << "," << offsets[1] << "," << offsets[2] << ","
             << offsets[3] << " format \"" << format << "\"" << (reverse ? " reverse" : "");
        return text.str();
    }

    // The bytes the walk may read: up to the furthest channel of the last
    // pixel of the last row, which lies past the pixel when a channel's
    // offset does.
    size_t storageBytes() const
    {
        if (width == 0 || height == 0) {
            return 0;
        }
        int pixelEnd = pixelSize;
        for (char letter : format) {
            const char *channel = std::strchr("rgba", letter);
            if (channel != nullptr) {
                pixelEnd = std::max(pixelEnd, offsets[channel - "rgba"] + 1);
            }
        }
        return static_cast<size_t>(height - 1) * static_cast<size_t>(pitch) +
               static_cast<size_t>(width - 1) * static_cast<size_t>(pixelSize) +
               static_cast<size_t>(pixelEnd);
    }
};

std::string randomFormat(std::mt19937 &random, size_t length)
{
    std::string format;
    for (size_t i = 0; i < length; i++) {
        format += "rgba0"[std::uniform_int_distribution<int>(0, 4)(random)];
    }
    return format;
}

// The storage, the output and the random pixels of one variant's run of
// cases.
class VariantChecker {
public:
    explicit VariantChecker(size_t variant, unsigned seed) : variant_(variant), random_(seed) {}

    std::mt19937 &random() { return random_; }

    // Runs one case through the variant and compares with the reference.
    // Returns false on a mismatch (reported as a test failure).
    bool agrees(const Case &c)
    {
        const size_t storageSize = c.storageBytes();
        unsigned char *pixels = storage_.place(storageSize);
        for (size_t i = 0; i < storageSize; i++) {
            pixels[i] = static_cast<unsigned char>(random_());
        }
        Tk_PhotoImageBlock block{};
        block.pixelPtr = pixels;
        block.width = c.width;
        block.height = c.height;
        block.pitch = c.pitch;
        block.pixelSize = c.pixelSize;
        std::copy(std::begin(c.offsets), std::end(c.offsets), std::begin(block.offset));
        ChannelMap map{};
        EXPECT_EQ(buildChannelMap(c.format.c_str(), block, &map), ChannelMapStatus::OK)
            << c.describe();
        const size_t size =
            static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * c.format.size();

        expected_.assign(size, 0);
        packPixelsWith(0, block, map, c.reverse, expected_.data());
        unsigned char *buffer = output_.place(PREFIX_BYTES + size);
        std::memset(buffer, GUARD, PREFIX_BYTES + size);
        packPixelsWith(variant_, block, map, c.reverse, buffer + PREFIX_BYTES);
        releaseChannelMap(&map);

        const char *name = packCompiledVariantName(variant_);
        const unsigned char *out = buffer + PREFIX_BYTES;
        const auto mismatch = std::mismatch(out, out + size, expected_.begin());
        EXPECT_EQ(mismatch.first, out + size)
            << name << " differs from the reference at output byte " << (mismatch.first - out)
            << " of " << size << ": " << c.describe();
        const bool prefixIntact =
            std::all_of(buffer, buffer + PREFIX_BYTES, [](unsigned char b) { return b == GUARD; });
        EXPECT_TRUE(prefixIntact) << name << " wrote before the output: " << c.describe();
        return mismatch.first == out + size && prefixIntact;
    }

private:
    size_t variant_;
    std::mt19937 random_;
    GuardedBytes storage_;
    GuardedBytes output_;
    Bytes expected_;
};

// The variant's name as gtest allows it in a test name.
std::string variantTestName(const testing::TestParamInfo<size_t> &info)
{
    std::string name = packCompiledVariantName(info.param);
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// One instance per compiled variant but the reference, which is the oracle.
class PackVariant : public testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        if (GetParam() >= packVariantCount()) {
            GTEST_SKIP() << packCompiledVariantName(GetParam())
                         << " does not run on this processor";
        }
    }
};

TEST_P(PackVariant, AgreesWithTheReferenceOnRandomGeometriesAndFormats)
{
    VariantChecker check(GetParam(), 20261211);
    const auto pick = [&check](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(check.random());
    };
    const int pixelSizes[] = {1, 2, 3, 3, 4, 4, 4, 5, 6, 8};
    for (int iteration = 0; iteration < 4000; iteration++) {
        Case c{};
        c.pixelSize = pixelSizes[pick(0, 9)];
        // Mostly widths around the vector steps (4 to 64 pixels), sometimes
        // longer rows, sometimes none.
        c.width = pick(0, 9) == 0 ? pick(0, 300) : pick(1, 70);
        c.height = pick(0, 9) == 0 ? 0 : pick(1, 5);
        const int rowBytes = c.width * c.pixelSize;
        c.pitch = rowBytes + (pick(0, 1) == 0 ? 0 : pick(1, 37));
        // Channels anywhere inside the pixel, in any order, possibly shared.
        for (int &offset : c.offsets) {
            offset = pick(0, c.pixelSize - 1);
        }
        c.format = randomFormat(check.random(), static_cast<size_t>(pick(1, 20)));
        c.reverse = pick(0, 1) == 1;
        if (!check.agrees(c)) {
            return;
        }
    }
}

TEST_P(PackVariant, AgreesWithTheReferenceOnTkBlocksForTheCommonLayouts)
{
    // Tk's own blocks: 4 bytes a pixel, RGBA at offsets 0 to 3, rows packed.
    // The row copy of "rgba" and the walks of everything else, at widths
    // on both sides of every step size.
    VariantChecker check(GetParam(), 4);
    const char *formats[] = {"rgba",
                             "rgb",
                             "bgra",
                             "bgr",
                             "argb",
                             "abgr",
                             "rgb0",
                             "bgr0",
                             "a",
                             "g",
                             "r0",
                             "0",
                             "rgbargba",
                             "0000",
                             "rrrrrrrrrrrrrrrrr",
                             "bgra0rgba0rgba0rgba0rgba0rgba0ab"};
    const int widths[] = {1, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 139, 200};
    for (const char *format : formats) {
        for (int width : widths) {
            for (bool reverse : {false, true}) {
                for (int height : {1, 3}) {
                    if (!check.agrees(
                            {width, height, width * 4, 4, {0, 1, 2, 3}, format, reverse})) {
                        return;
                    }
                }
            }
        }
    }
}

TEST_P(PackVariant, AgreesWithTheReferenceAcrossStepBoundaries)
{
    // Pixel sizes 1 to 8, formats of 1 to 16 letters, widths 64 to 130 (one
    // and two periods of 64 pixels, and the step sizes of 16 and 64 bytes
    // on both sides), both row orders; rows packed or padded. The channels
    // include the pixel's last byte, so that the windows that the walks load
    // reach as far as they can.
    VariantChecker check(GetParam(), 77);
    const auto pick = [&check](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(check.random());
    };
    std::vector<Case> shapes;
    for (int pixelSize = 1; pixelSize <= 8; pixelSize++) {
        for (size_t length = 1; length <= 16; length++) {
            Case c{};
            c.pixelSize = pixelSize;
            for (int &offset : c.offsets) {
                offset = pick(0, pixelSize - 1);
            }
            c.offsets[pick(0, 3)] = pixelSize - 1;
            c.format = randomFormat(check.random(), length);
            c.height = 2;
            shapes.push_back(c);
        }
    }
    // A period window exactly 128 bytes wide: "rgb" on 6-byte pixels, the
    // third output vector of a period gathered from pixels 42 to 63.
    shapes.push_back({0, 2, 0, 6, {0, 1, 2, 5}, "rgb", false});
    shapes.push_back({0, 1, 0, 6, {0, 1, 2, 5}, "rgb", false});
    for (Case c : shapes) {
        for (int width = 64; width <= 130; width++) {
            c.width = width;
            const int rowBytes = width * c.pixelSize;
            c.pitch = width % 2 == 0 ? rowBytes : rowBytes + 5;
            for (bool reverse : {false, true}) {
                c.reverse = reverse;
                if (!check.agrees(c)) {
                    return;
                }
            }
        }
    }
}

TEST_P(PackVariant, AgreesWithTheReferenceWithChannelsAtOrPastThePixelSize)
{
    // A block may name a channel offset at or past its pixel size: the byte
    // lies in the next pixel, or past the last pixel of a row in the
    // storage after it. The walks leave these blocks to the reference; the
    // storage ends at the furthest channel byte.
    VariantChecker check(GetParam(), 9);
    for (int pixelSize : {1, 3, 4, 6}) {
        for (int past : {0, 1, 5}) {
            for (int width : {1, 15, 16, 17, 64, 65}) {
                for (bool reverse : {false, true}) {
                    const int rowBytes = width * pixelSize;
                    Case c{width,
                           3,
                           rowBytes + past + 1,
                           pixelSize,
                           {0, pixelSize - 1, pixelSize + past, 0},
                           "bgr0a",
                           reverse};
                    if (!check.agrees(c)) {
                        return;
                    }
                    c.pitch = rowBytes;  // the channel lies in the next row
                    if (!check.agrees(c)) {
                        return;
                    }
                }
            }
        }
    }
}

TEST_P(PackVariant, AgreesWithTheReferenceUpToTheLongestFormats)
{
    // On Tk's 4-byte pixels the AVX-512 walks take formats of up to 64
    // letters and the 16-byte walks up to 256 (the AVX2 walk's own steps up
    // to 4, handing longer ones to the SSSE3 walk); longer ones go to the
    // reference. Lengths on both sides of each limit, at widths on both
    // sides of the steps of 16 and 64 bytes and of a period of 64 pixels.
    VariantChecker check(GetParam(), 31);
    const size_t lengths[] = {1,  2,  3,  4,  5,  6,  7,   8,   9,   12,  15,  16, 17,
                              31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257};
    const int widths[] = {1, 2, 3, 4, 5, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 80, 127, 128, 129};
    for (size_t length : lengths) {
        const std::string format = randomFormat(check.random(), length);
        for (int width : widths) {
            for (bool reverse : {false, true}) {
                if (!check.agrees({width, 2, width * 4, 4, {2, 1, 0, 3}, format, reverse})) {
                    return;
                }
            }
        }
    }
}

TEST_P(PackVariant, AgreesWithTheReferenceOnNarrowRowsInBothOrders)
{
    // Rows of up to a few dozen bytes, fewer than one vector step: top
    // down, packed rows are walked as one long row; bottom up, packed rows
    // of up to half a vector are walked a window of rows at a time (16 or
    // 64 bytes), and the heights give one window, several, and rows left
    // over above the last one; padded rows are loaded past their pixels, as
    // far as the storage goes. Channels include the pixel's last byte.
    VariantChecker check(GetParam(), 64);
    const auto pick = [&check](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(check.random());
    };
    for (int pixelSize : {1, 2, 3, 4, 8}) {
        std::vector<int> widths;
        for (int width = 1; width * pixelSize <= 36; width++) {
            widths.push_back(width);
        }
        widths.push_back(64 / pixelSize);
        widths.push_back(64 / pixelSize + 1);
        for (int width : widths) {
            for (size_t length : {size_t{1}, size_t{3}, size_t{4}, size_t{9}}) {
                Case c{};
                c.width = width;
                c.pixelSize = pixelSize;
                for (int &offset : c.offsets) {
                    offset = pick(0, pixelSize - 1);
                }
                c.offsets[pick(0, 3)] = pixelSize - 1;
                c.format = randomFormat(check.random(), length);
                for (int height : {2, 3, 5, 9, 17, 34, 67}) {
                    c.height = height;
                    for (int padding : {0, 1, 12}) {
                        c.pitch = width * pixelSize + padding;
                        for (bool reverse : {false, true}) {
                            c.reverse = reverse;
                            if (!check.agrees(c)) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_P(PackVariant, AgreesWithTheReferenceOnRowCopies)
{
    // Tk's own layout, each row a copy of the row's pixels: top down one copy
    // of packed rows; bottom up a copy a row at a time for rows of a
    // kilobyte and more, the windows of rows for narrower ones. Widths on
    // both sides of that, packed and padded, in both orders.
    VariantChecker check(GetParam(), 1024);
    for (int width : {1, 2, 5, 64, 255, 256, 257, 300}) {
        for (int height : {1, 2, 3, 9}) {
            for (int padding : {0, 4, 7}) {
                for (bool reverse : {false, true}) {
                    if (!check.agrees({width,
                                       height,
                                       width * 4 + padding,
                                       4,
                                       {0, 1, 2, 3},
                                       "rgba",
                                       reverse})) {
                        return;
                    }
                }
            }
        }
    }
}

TEST_P(PackVariant, AgreesWithTheReferenceOnWideRowsWalkedInPieces)
{
    // Rows on both sides of a kilobyte, packed and padded, in both orders:
    // each converted in place but for the last pixels of the storage and of
    // the output, which go through scratch memory a piece at a time.
    VariantChecker check(GetParam(), 1024);
    for (int pixelSize : {1, 3, 4, 8}) {
        for (int rowBytes : {1000, 1024, 1100, 2100, 4100}) {
            const int width = rowBytes / pixelSize;
            for (const char *format : {"a", "bgr", "rgba", "gr0bgr"}) {
                for (int height : {1, 2, 3, 4, 7}) {
                    for (int padding : {0, 7}) {
                        for (bool reverse : {false, true}) {
                            const Case c{width,
                                         height,
                                         width * pixelSize + padding,
                                         pixelSize,
                                         {0, pixelSize / 2, pixelSize - 1, 0},
                                         format,
                                         reverse};
                            if (!check.agrees(c)) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PackVariant);
INSTANTIATE_TEST_SUITE_P(Walks, PackVariant, testing::Range<size_t>(1, packCompiledVariantCount()),
                         variantTestName);

TEST(PackVariants, ReferenceIsVariantZeroAndEveryVariantHasAName)
{
    ASSERT_GE(packVariantCount(), 1u);
    ASSERT_LE(packVariantCount(), packCompiledVariantCount());
    EXPECT_STREQ(packVariantName(0), "reference");
    std::vector<std::string> names;
    for (size_t variant = 0; variant < packCompiledVariantCount(); variant++) {
        const std::string name = packCompiledVariantName(variant);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
        if (variant < packVariantCount()) {
            EXPECT_EQ(name, packVariantName(variant));
        }
        names.push_back(name);
    }
}

// The best variant this processor and its system run, found here from the
// processor's own reports, apart from the library's dispatch.
std::string bestVariantForThisProcessor()
{
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSSE3) == 0) {
        return "reference";
    }
    unsigned long long enabledState = 0;  // XCR0: the register state the system saves
    if ((ecx & bit_OSXSAVE) != 0) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        enabledState = (static_cast<unsigned long long>(high) << 32) | low;
    }
    // The SSE and AVX state, and the three parts of the AVX-512 state.
    const bool ymmState = (enabledState & 0x06) == 0x06;
    const bool zmmState = (enabledState & 0xE6) == 0xE6;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return "ssse3";
    }
    if (zmmState && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
        (ecx & bit_AVX512VBMI) != 0) {
        return "avx512vbmi";
    }
    if (ymmState && (ebx & bit_AVX2) != 0) {
        return "avx2";
    }
    return "ssse3";
#elif defined(__aarch64__)
    return "neon";
#else
    return "reference";
#endif
}

Bytes packWith(const Tk_PhotoImageBlock &block, const ChannelMap &map, size_t variant)
{
    Bytes out(static_cast<size_t>(block.width) * static_cast<size_t>(block.height) * map.length);
    if (variant == SIZE_MAX) {
        packPixels(block, map, false, out.data());
    } else {
        packPixelsWith(variant, block, map, false, out.data());
    }
    return out;
}

// Sets or, with nullptr, removes SNAPPHOTO_WALK for the life of the object,
// and puts back what was there before.
class WalkVariable {
public:
    explicit WalkVariable(const char *value)
    {
        const char *before = std::getenv(PACK_VARIANT_VARIABLE);
        hadValue_ = before != nullptr;
        if (hadValue_) {
            before_ = before;
        }
        set(value);
    }
    ~WalkVariable() { set(hadValue_ ? before_.c_str() : nullptr); }
    WalkVariable(const WalkVariable &) = delete;
    WalkVariable &operator=(const WalkVariable &) = delete;

    static void set(const char *value)
    {
#if defined(_WIN32)
        // An empty value removes the variable.
        _putenv_s(PACK_VARIANT_VARIABLE, value == nullptr ? "" : value);
#else
        if (value == nullptr) {
            unsetenv(PACK_VARIANT_VARIABLE);
        } else {
            setenv(PACK_VARIANT_VARIABLE, value, 1);
        }
#endif
    }

private:
    bool hadValue_ = false;
    std::string before_;
};

TEST(PackVariants, PackPixelsUsesTheBestVariantThisProcessorRuns)
{
    const WalkVariable unset(nullptr);
    const std::string chosen = packChosenVariantName();
    std::cout << "packPixels uses " << chosen << " (" << packVariantCount() << " of "
              << packCompiledVariantCount() << " variants run here)\n";
    RecordProperty("chosenVariant", chosen);
    EXPECT_EQ(chosen, bestVariantForThisProcessor());
    EXPECT_EQ(chosen, packVariantName(packVariantCount() - 1));

    Bytes pixels(200 * 3 * 4);
    std::mt19937 random(5);
    std::generate(pixels.begin(), pixels.end(), [&random] { return random(); });
    Tk_PhotoImageBlock block{pixels.data(), 200, 3, 800, 4, {2, 1, 0, 3}};
    ChannelMap map{};
    ASSERT_EQ(buildChannelMap("argb", block, &map), ChannelMapStatus::OK);
    EXPECT_EQ(packWith(block, map, SIZE_MAX), packWith(block, map, packVariantCount() - 1));
    Bytes out(200 * 3 * 4);
    EXPECT_EQ(packPixels(block, map, true, out.data()), packVariantCount() - 1);
    releaseChannelMap(&map);
}

TEST(PackVariants, TheChoiceIsTheBestVariantTheFeaturesRunOrTheOneRequested)
{
    // Feature sets of processors that exist and of some that do not, each
    // with and without a request: a request is honoured only for a variant
    // compiled in that the features run, and names match exactly.
    struct Choice {
        unsigned features;
        const char *requested;
        const char *chosen;
    };
#if defined(__x86_64__)
    constexpr unsigned SSSE3 = PACK_SSSE3;
    constexpr unsigned AVX = SSSE3 | PACK_AVX;
    constexpr unsigned AVX2 = AVX | PACK_AVX2;
    constexpr unsigned AVX512 = AVX2 | PACK_AVX512F | PACK_AVX512BW;
    constexpr unsigned VBMI = AVX512 | PACK_AVX512VBMI;
    const Choice choices[] = {
        {0, nullptr, "reference"},                     // SSE3 alone
        {SSSE3, nullptr, "ssse3"},                     // Nehalem
        {AVX, nullptr, "ssse3"},                       // AVX without AVX2: Sandy Bridge
        {AVX2, nullptr, "avx2"},                       // Haswell
        {AVX512, nullptr, "avx2"},                     // AVX-512 without VBMI: Skylake-X
        {VBMI & ~PACK_AVX512BW, nullptr, "avx2"},      // VBMI without BW
        {VBMI & ~PACK_AVX512F, nullptr, "avx2"},       // VBMI without the foundation
        {VBMI, nullptr, "avx512vbmi"},                 // Ice Lake, Zen 4
        {PACK_AVX | PACK_AVX2, nullptr, "reference"},  // AVX2 without SSSE3
        {VBMI & ~PACK_AVX2, nullptr, "ssse3"},         // AVX-512 without AVX2
        {VBMI & ~PACK_SSSE3, nullptr, "reference"},    // everything but SSSE3
        {VBMI, "reference", "reference"},
        {VBMI, "ssse3", "ssse3"},
        {VBMI, "avx2", "avx2"},
        {VBMI, "avx512vbmi", "avx512vbmi"},
        {AVX2, "ssse3", "ssse3"},
        {AVX, "avx2", "ssse3"},  // not run by these features
        {AVX512, "avx512vbmi", "avx2"},
        {0, "ssse3", "reference"},
        {VBMI, "neon", "avx512vbmi"},  // not compiled here
        {VBMI, "AVX2", "avx512vbmi"},
        {VBMI, "avx", "avx512vbmi"},
        {VBMI, "avx2 ", "avx512vbmi"},
        {VBMI, "", "avx512vbmi"},
        {VBMI, "bogus", "avx512vbmi"},
    };
#elif defined(__aarch64__)
    const Choice choices[] = {
        {0, nullptr, "reference"},
        {PACK_NEON, nullptr, "neon"},
        {PACK_NEON, "reference", "reference"},
        {PACK_NEON, "neon", "neon"},
        {0, "neon", "reference"},
        {PACK_NEON, "ssse3", "neon"},
        {PACK_NEON, "NEON", "neon"},
        {PACK_NEON, "", "neon"},
    };
#else
    const Choice choices[] = {
        {0, nullptr, "reference"},
        {~0u, "reference", "reference"},
        {~0u, "ssse3", "reference"},
    };
#endif
    for (const Choice &choice : choices) {
        EXPECT_STREQ(packCompiledVariantName(packChooseVariant(choice.features, choice.requested)),
                     choice.chosen)
            << "features " << choice.features << ", requested "
            << (choice.requested != nullptr ? choice.requested : "nothing");
    }
}

TEST(PackVariants, TheEnvironmentChoosesAmongTheVariantsThisProcessorRuns)
{
    // What packPixels chooses, on a block of some size and on one smaller
    // than any vector step, which the reference takes whatever is chosen;
    // and the name that packChosenVariantName gives.
    Bytes pixels(40 * 3 * 4);
    std::mt19937 random(9);
    std::generate(pixels.begin(), pixels.end(), [&random] { return random(); });
    const Tk_PhotoImageBlock block{pixels.data(), 40, 3, 160, 4, {0, 1, 2, 3}};
    const Tk_PhotoImageBlock tiny{pixels.data(), 3, 1, 12, 4, {0, 1, 2, 3}};
    ChannelMap map{};
    ASSERT_EQ(buildChannelMap("bgr", block, &map), ChannelMapStatus::OK);
    Bytes out(40 * 3 * 3);
    const auto chosen = [&]() {
        EXPECT_EQ(packPixels(tiny, map, false, out.data()), 0u);
        const size_t variant = packPixels(block, map, true, out.data());
        EXPECT_STREQ(packChosenVariantName(), packCompiledVariantName(variant));
        return std::string(packCompiledVariantName(variant));
    };
    const size_t bestIndex = packVariantCount() - 1;
    const std::string best = packVariantName(bestIndex);
    EXPECT_EQ(packChooseVariant(packProcessorFeatures(), nullptr), bestIndex);
    for (size_t variant = 0; variant < packCompiledVariantCount(); variant++) {
        const char *name = packCompiledVariantName(variant);
        const WalkVariable forced(name);
        EXPECT_EQ(chosen(), variant < packVariantCount() ? name : best) << name;
    }
    for (const char *ignored : {"", "bogus", "Reference"}) {
        const WalkVariable forced(ignored);
        EXPECT_EQ(chosen(), best) << '"' << ignored << '"';
    }
    const WalkVariable unset(nullptr);
    EXPECT_EQ(chosen(), best);
    releaseChannelMap(&map);
}

TEST(PackVariants, PackPixelRowsTakesRowsInSizeT)
{
    // The same rows as a block and as PixelRows give the same bytes, and a
    // single row needs no pitch.
    Bytes pixels(37 * 5 * 4);
    std::mt19937 random(8);
    std::generate(pixels.begin(), pixels.end(), [&random] { return random(); });
    Tk_PhotoImageBlock block{pixels.data(), 37, 5, 37 * 4, 4, {0, 1, 2, 3}};
    ChannelMap map{};
    ASSERT_EQ(buildChannelMap("bgr0", block, &map), ChannelMapStatus::OK);
    for (bool reverse : {false, true}) {
        Bytes expected(37 * 5 * 4);
        packPixelsWith(0, block, map, reverse, expected.data());
        Bytes out(expected.size());
        packPixelRows(PixelRows{pixels.data(), 37, 5, 37 * 4, 4}, map, reverse, out.data());
        EXPECT_EQ(out, expected);
    }
    Bytes row(37 * 4);
    packPixelRows(PixelRows{pixels.data(), 37, 1, 0, 4}, map, false, row.data());
    Bytes expected(37 * 5 * 4);
    packPixelsWith(0, block, map, false, expected.data());
    EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.begin()));
    releaseChannelMap(&map);
}

TEST(PackVariants, AVariantThisProcessorCannotRunIsTheReference)
{
    // Under an emulated older processor this runs the variants it lacks:
    // they must not execute a single instruction of theirs.
    Bytes pixels(100 * 2 * 4);
    std::mt19937 random(6);
    std::generate(pixels.begin(), pixels.end(), [&random] { return random(); });
    Tk_PhotoImageBlock block{pixels.data(), 100, 2, 400, 4, {0, 1, 2, 3}};
    ChannelMap map{};
    ASSERT_EQ(buildChannelMap("bgr", block, &map), ChannelMapStatus::OK);
    const Bytes expected = packWith(block, map, 0);
    for (size_t variant = packVariantCount(); variant <= packCompiledVariantCount(); variant++) {
        EXPECT_EQ(packWith(block, map, variant), expected) << variant;
        EXPECT_STREQ(packVariantName(variant), "reference") << variant;
    }
    releaseChannelMap(&map);
}

}  // namespace
