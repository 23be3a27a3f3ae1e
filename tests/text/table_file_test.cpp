// Table files: exact bytes, truncation, and failures reported with the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "numcore/text/table_file.hpp"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that newline bytes reach the comparison untranslated. A file that cannot
// be opened yields the same empty string as an empty file.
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
        // Process id plus test name keeps test processes running side by side out of each other's
        // directory; the removal below clears what an earlier run with the same id may have left.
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
    // The returned optional is empty on success and otherwise holds the reason as text.
    EXPECT_FALSE(numcore::write_table_file(p, {"#\ta", "1 2", "", "x"}).has_value());
    EXPECT_EQ(slurp(p), "#\ta\n1 2\n\nx\n");
}

TEST_F(TableFile, TruncatesALongerExistingFile)
{
    const fs::path p = dir_ / "t.dat";
    // The temporary stream is destroyed at the end of this statement, so its 10001 bytes are
    // flushed and closed before the writer opens the path. Without truncation 9995 old bytes would
    // follow "short\n".
    std::ofstream(p) << std::string(10000, 'z') << "\n";
    EXPECT_FALSE(numcore::write_table_file(p, {"short"}).has_value());
    EXPECT_EQ(slurp(p), "short\n");
}

TEST_F(TableFile, ReportsAPathThatIsADirectory)
{
    // A directory of the same name makes the open itself fail, before any line is written.
    fs::create_directory(dir_ / "t.dat");
    const auto failure = numcore::write_table_file(dir_ / "t.dat", {"a"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Is a directory");
}

TEST_F(TableFile, ReportsAMissingDirectory)
{
    // The parent is deliberately not created: the writer has to report it, not make it.
    const auto failure = numcore::write_table_file(dir_ / "missing" / "t.dat", {"a"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "No such file or directory");
}

TEST_F(TableFile, ReportsAWriteFailure)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is not available on this system";
    }
    // The device opens normally and refuses the data, so this reaches the failure path after a
    // successful open, unlike the two tests above.
    const auto failure = numcore::write_table_file("/dev/full", {"a", "b"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "No space left on device");
}

// While line i is being made, the file already holds lines 0 .. i - 1 whole:
// a reader of a table that is still being written never sees half a line.
TEST_F(TableFile, EveryLineIsInTheFileBeforeTheNextIsMade)
{
    const fs::path p = dir_ / "t.dat";
    const std::vector<std::string> lines{"#\tkx\tky", "0 0 (1,2)", "", "0.785398 0 (-3,4e-005)"};
    std::string expected_so_far;
    int checked = 0;
    const auto failure = numcore::write_table_file(p, static_cast<int>(lines.size()),
                                                   [&](int index, std::string& line) {
                                                       // The line arrives empty for each index, so the
                                                       // callback may append to it, and the writer adds the
                                                       // newline itself.
                                                       EXPECT_TRUE(line.empty());
                                                       // Compared before line index is appended to the
                                                       // expectation: at index 1 the file must hold exactly
                                                       // "#\tkx\tky\n".
                                                       EXPECT_EQ(slurp(p), expected_so_far) << "line " << index;
                                                       ++checked;
                                                       line += lines[index];
                                                       expected_so_far += lines[index] + "\n";
                                                   });
    EXPECT_FALSE(failure.has_value());
    // Guards against a callback that is never run, in which case the expectations inside it would
    // pass unseen.
    EXPECT_EQ(checked, 4);
    EXPECT_EQ(slurp(p), "#\tkx\tky\n0 0 (1,2)\n\n0.785398 0 (-3,4e-005)\n");
}

} // namespace
