// One output file written whole or not at all: two writers of one name at
// once never share a temporary file, the last to finish wins with its whole
// text, an abandoned write leaves nothing behind, and a device is written
// straight.
#include "host/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Files in `folder` besides `keep`.
int Others(const fs::path& folder, const fs::path& keep) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != keep.filename()) ++count;
    return count;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("se_atomic_file_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        target = (folder / "out.csv").string();
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
    std::string target;
};

TEST_F(AtomicFileTest, TwoWritersOfOneNameDoNotCollide) {
    WriteText(target, "old");
    sehost::AtomicFile first, second;
    std::string error;
    ASSERT_TRUE(first.Begin(target, &error)) << error;
    ASSERT_TRUE(second.Begin(target, &error)) << error;
    EXPECT_NE(first.write_path(), second.write_path());
    EXPECT_EQ(first.target(), target);
    WriteText(first.write_path(), "first, whole");
    WriteText(second.write_path(), "second, whole");
    EXPECT_EQ(ReadText(target), "old");  // nothing replaced before a commit
    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(ReadText(target), "first, whole");
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(ReadText(target), "second, whole");
    EXPECT_EQ(Others(folder, target), 0);
}

TEST_F(AtomicFileTest, AnUnfinishedWriteLeavesTheOldFileAndNoTemporary) {
    WriteText(target, "old");
    {
        sehost::AtomicFile file;
        std::string error;
        ASSERT_TRUE(file.Begin(target, &error)) << error;
        WriteText(file.write_path(), "half");
        EXPECT_EQ(Others(folder, target), 1);
    }  // an error unwinds past it
    EXPECT_EQ(ReadText(target), "old");
    EXPECT_EQ(Others(folder, target), 0);

    // A folder in the way is refused before anything is written.
    sehost::AtomicFile file;
    std::string error;
    EXPECT_FALSE(file.Begin(folder.string(), &error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
}

#if !defined(_WIN32)
TEST_F(AtomicFileTest, ADeviceIsWrittenStraight) {
    sehost::AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Begin("/dev/null", &error)) << error;
    EXPECT_TRUE(file.device());
    EXPECT_EQ(file.write_path(), "/dev/null");
    WriteText(file.write_path(), "gone");
    EXPECT_TRUE(file.Commit());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
#endif

}  // namespace
