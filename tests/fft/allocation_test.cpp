#include "numcore/fft/allocation.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

// Whether this binary runs under AddressSanitizer (GCC defines the macro,
// Clang reports the feature).
#if defined(__SANITIZE_ADDRESS__)
#define NUMCORE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUMCORE_TEST_ASAN 1
#endif
#endif

namespace numcore {
namespace {

// ---- layouts: the same checks for both element types ----------------------------
// Leaks (a release routine that misses a block) are caught by LeakSanitizer in
// the sanitizer build; out-of-block writes by AddressSanitizer.

struct IntFamily {
    using Element = int;
    static int* make_1d(int n) { return allocate_int_1d(n); }
    static int** make_2d(int n1, int n2) { return allocate_int_2d(n1, n2); }
    static int*** make_3d(int n1, int n2, int n3) { return allocate_int_3d(n1, n2, n3); }
    static void free_1d(int* a) { release_int_1d(a); }
    static void free_2d(int** a) { release_int_2d(a); }
    static void free_3d(int*** a) { release_int_3d(a); }
};

struct DoubleFamily {
    using Element = double;
    static double* make_1d(int n) { return allocate_double_1d(n); }
    static double** make_2d(int n1, int n2) { return allocate_double_2d(n1, n2); }
    static double*** make_3d(int n1, int n2, int n3) { return allocate_double_3d(n1, n2, n3); }
    static void free_1d(double* a) { release_double_1d(a); }
    static void free_2d(double** a) { release_double_2d(a); }
    static void free_3d(double*** a) { release_double_3d(a); }
};

template <class Family>
class AllocationLayout : public ::testing::Test {};

using Families = ::testing::Types<IntFamily, DoubleFamily>;
TYPED_TEST_SUITE(AllocationLayout, Families);

TYPED_TEST(AllocationLayout, OneDimensionalBlockHoldsEveryElement)
{
    using T = typename TypeParam::Element;
    T* a = TypeParam::make_1d(37);
    for (int i = 0; i < 37; ++i) {
        a[i] = static_cast<T>(i);
    }
    EXPECT_EQ(a[36], static_cast<T>(36));
    TypeParam::free_1d(a);
}

TYPED_TEST(AllocationLayout, TwoDimensionalRowsFollowEachOtherWithoutGaps)
{
    using T = typename TypeParam::Element;
    struct Shape {
        int n1, n2;
    };
    for (const Shape s : {Shape{8, 16}, Shape{1, 5}, Shape{1, 1}, Shape{3, 1}}) {
        SCOPED_TRACE(::testing::Message() << s.n1 << " x " << s.n2);
        T** a = TypeParam::make_2d(s.n1, s.n2);
        for (int i = 0; i < s.n1; ++i) {
            EXPECT_EQ(a[i], a[0] + i * s.n2) << "row " << i;
        }
        // Row-major over one block: a[0] is the whole array.
        for (int k = 0; k < s.n1 * s.n2; ++k) {
            a[0][k] = static_cast<T>(k);
        }
        EXPECT_EQ(a[s.n1 - 1][s.n2 - 1], static_cast<T>(s.n1 * s.n2 - 1));
        TypeParam::free_2d(a);
    }
}

TYPED_TEST(AllocationLayout, ThreeDimensionalTablesPointIntoOneBlock)
{
    using T = typename TypeParam::Element;
    T*** a = TypeParam::make_3d(2, 3, 4);
    T* block = a[0][0];
    EXPECT_EQ(a[1], a[0] + 3);   // top entry i -> middle entry 3i
    EXPECT_EQ(a[0][5], block + 20); // middle entry 5 -> element 5*4
    EXPECT_EQ(&a[1][2][3], block + 23);
    for (int k = 0; k < 24; ++k) {
        block[k] = static_cast<T>(k);
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(a[i][j][k], static_cast<T>((i * 3 + j) * 4 + k));
            }
        }
    }
    TypeParam::free_3d(a);

    T*** single = TypeParam::make_3d(1, 1, 1);
    single[0][0][0] = static_cast<T>(7);
    EXPECT_EQ(single[0][0][0], static_cast<T>(7));
    TypeParam::free_3d(single);
}

// ---- running out of memory -------------------------------------------------------
//
// Each case asks for a few kilobytes or megabytes first (where it makes
// earlier requests) and then for at least 4 GiB, which must fail: the child
// process is capped at 1 GiB of address space.
//
// AddressSanitizer reserves terabytes of shadow memory, so an address-space
// limit cannot be used there, and by default it aborts on a failed malloc
// instead of returning null. In that build the death test runs as a fresh
// process ("threadsafe" style re-executes this binary for the one test) with
// ASAN_OPTIONS extended for that child only: allocations above 1 GiB fail
// and return null; the leak check is off because the process deliberately
// ends without giving back the blocks it already holds; and the sanitizer's
// own log (its note on the refused request) goes to a file instead of
// standard error, which must hold our message and nothing else. The options
// are read once at start-up, so the running test binary and every other test
// keep the configured behaviour; the variable is restored after the test.

struct FailingRequest {
    const char* name;
    void (*request)();
};

void PrintTo(const FailingRequest& r, std::ostream* os) { *os << r.name; }

constexpr rlim_t kAddressSpaceCap = rlim_t{1} << 30;

void with_capped_address_space(void (*request)())
{
#if !defined(NUMCORE_TEST_ASAN)
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max < kAddressSpaceCap ? limit.rlim_max : kAddressSpaceCap;
    setrlimit(RLIMIT_AS, &limit);
#endif
    request();
}

class AllocationFailureDeathTest : public ::testing::TestWithParam<FailingRequest> {
protected:
#if defined(NUMCORE_TEST_ASAN)
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
            return; // the re-executed child: its options are already in force
        }
        std::string dir_name = "numcore_allocation_death_";
        dir_name += std::to_string(getpid());
        dir_name += '_';
        dir_name += GetParam().name;
        log_dir_ = std::filesystem::path(::testing::TempDir()) / dir_name;
        std::filesystem::create_directories(log_dir_);
        const char* current = std::getenv("ASAN_OPTIONS");
        if (current != nullptr) {
            saved_ = current;
        }
        std::string options = saved_ ? *saved_ + ":" : std::string();
        options += "allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=0:log_path=";
        options += (log_dir_ / "asan").string();
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }

    void TearDown() override
    {
        if (saved_) {
            setenv("ASAN_OPTIONS", saved_->c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
        std::error_code ignored;
        std::filesystem::remove_all(log_dir_, ignored);
    }

    // The child's sanitizer log, all files concatenated.
    std::string sanitizer_log() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(log_dir_)) {
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

private:
    std::filesystem::path log_dir_;
    std::optional<std::string> saved_;
#endif
};

TEST_P(AllocationFailureDeathTest, PrintsTheMessageAndExitsWithStatusOne)
{
    // Exact match on everything the child wrote to standard error.
    const ::testing::Matcher<const std::string&> exactly(std::string("Allocation Failure!\n"));
    EXPECT_EXIT(with_capped_address_space(GetParam().request), ::testing::ExitedWithCode(1), exactly);
#if defined(NUMCORE_TEST_ASAN)
    // The request was refused by the allocator's size cap, not by some other fault.
    EXPECT_NE(sanitizer_log().find("failed to allocate"), std::string::npos);
#endif
}

const FailingRequest kFailingRequests[] = {
    {"Int1d", [] { (void)allocate_int_1d(1 << 30); }},
    {"Double1d", [] { (void)allocate_double_1d(1 << 29); }},
    {"Double2dRowTable", [] { (void)allocate_double_2d(1 << 29, 1); }},
    {"Double2dElementBlock", [] { (void)allocate_double_2d(1024, 1 << 20); }},
    {"Int2dElementBlock", [] { (void)allocate_int_2d(1024, 1 << 20); }},
    {"Double3dMiddleTable", [] { (void)allocate_double_3d(2, 1 << 28, 1); }},
    {"Int3dElementBlock", [] { (void)allocate_int_3d(16, 64, 1 << 20); }},
    {"Double3dElementBlock", [] { (void)allocate_double_3d(16, 64, 1 << 20); }},
};

INSTANTIATE_TEST_SUITE_P(Requests, AllocationFailureDeathTest, ::testing::ValuesIn(kFailingRequests),
                         [](const ::testing::TestParamInfo<FailingRequest>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace numcore
