/*
 * Tests that both panorama writers keep files already on disk. The documents-folder writer moves
 * an earlier file to the next free kept name, and the pictures copy takes another name beside the
 * user's file. Each test runs in its own temporary folder.
 */
#include "app/PanoramaFiles.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv::app {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened reads as empty.
  return {std::istreambuf_iterator<char>(in), {}};
}

class PanoramaFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process ID, so separate test processes do not share it; a
    // leftover from an earlier run is removed first.
    dir_ = fs::temp_directory_path() / ("kv-panorama-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
  fs::path dir_;
};

// A store that was lost numbers its panoramas from 1 again: the earlier files are kept, the new
// record gets its own name (which the file cleaner removes with it), and nothing is overwritten.
TEST_F(PanoramaFilesTest, ANewPanoramaKeepsAnEarlierFileOfTheSameName) {
  std::ofstream(dir_ / "panorama-1.jpg") << "first store";
  std::ofstream(dir_ / "panorama-1-kept.jpg") << "older still";
  auto written = writePanoramaImage(dir_, 1, bytes("second store"));
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, panoramaImagePath(dir_, 1));
  EXPECT_EQ(contents(dir_ / "panorama-1.jpg"), "second store");
  EXPECT_EQ(contents(dir_ / "panorama-1-kept.jpg"), "older still");
  // panorama-1-kept.jpg was already taken, so the first store's file moved to the second candidate
  // name instead.
  EXPECT_EQ(contents(dir_ / "panorama-1-kept-2.jpg"), "first store");
}

TEST_F(PanoramaFilesTest, ThePicturesCopyNeverReplacesTheUsersFile) {
  fs::create_directories(dir_ / "Kelvora");
  std::ofstream(dir_ / "Kelvora" / "Kelvora-1.jpg") << "the user's";
  auto copy = savePanoramaToPictures(dir_, 1, bytes("new"));
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_NE(*copy, dir_ / "Kelvora" / "Kelvora-1.jpg");
  EXPECT_EQ(contents(dir_ / "Kelvora" / "Kelvora-1.jpg"), "the user's");
  EXPECT_EQ(contents(*copy), "new");
}

}  // namespace
}  // namespace kv::app
