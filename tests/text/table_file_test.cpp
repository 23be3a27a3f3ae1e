// Table files: exact bytes, truncation, and failures reported with the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "numcore/text/table_file.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TableFile : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("numcore-table-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(TableFile, WritesEveryLineWithOneNewlineEmptyLinesIncluded)
{
    const fs::path p = dir_ / "t.dat";
    EXPECT_FALSE(numcore::write_table_file(p, {"#\ta", "1 2", "", "x"}).has_value());
    EXPECT_EQ(slurp(p), "#\ta\n1 2\n\nx\n");
}

TEST_F(TableFile, TruncatesALongerExistingFile)
{
    const fs::path p = dir_ / "t.dat";
    std::ofstream(p) << std::string(10000, 'z') << "\n";
    EXPECT_FALSE(numcore::write_table_file(p, {"short"}).has_value());
    EXPECT_EQ(slurp(p), "short\n");
}

TEST_F(TableFile, ReportsAPathThatIsADirectory)
{
    fs::create_directory(dir_ / "t.dat");
    const auto failure = numcore::write_table_file(dir_ / "t.dat", {"a"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Is a directory");
}

TEST_F(TableFile, ReportsAMissingDirectory)
{
    const auto failure = numcore::write_table_file(dir_ / "missing" / "t.dat", {"a"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "No such file or directory");
}

TEST_F(TableFile, ReportsAWriteFailure)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is not available on this system";
    }
    const auto failure = numcore::write_table_file("/dev/full", {"a", "b"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "No space left on device");
}

} // namespace
