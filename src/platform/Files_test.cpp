/*
 * Tests the file helpers against real files in a temporary folder. The inputs include FIFOs, a
 * link to a device, relative and dangling links, name collisions, back-dated temporary files and
 * permission bits.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/testing/TestMain.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// A failed read yields its message in angle brackets, so a failed comparison shows why.
std::string contents(const fs::path& p) {
  auto t = readTextFile(p);
  return t ? *t : "<" + t.error().message + ">";
}

TEST(Files, ReadsOnlyRegularFilesUpToTheLimit) {
  kv::testing::TempDir dir;
  const fs::path fifo = dir.path() / "fifo.jpeg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir.path() / "zero.jpeg";
  fs::create_symlink("/dev/zero", zero);
  const fs::path big = dir.path() / "big.jpeg";
  std::ofstream(big) << std::string(1000, 'x');

  // A FIFO without a writer would block an ordinary open; a device would be read without end.
  for (const fs::path& p : {fifo, zero, dir.path()}) {
    auto r = readFile(p);
    ASSERT_FALSE(r) << p;
    EXPECT_NE(r.error().message.find("not a regular file"), std::string::npos) << p;
  }
  auto limited = readFile(big, 999);
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().message.find("larger than 999 bytes"), std::string::npos);
  ASSERT_TRUE(readFile(big, 1000));
  EXPECT_EQ(readFile(big, 1000)->size(), 1000u);
}

TEST(Files, WritesThroughLinksAndNeverReplacesWhatIsNotARegularFile) {
  kv::testing::TempDir dir;
  const fs::path target = dir.path() / "t.jpg";
  std::ofstream(target) << "old";
  const fs::path link = dir.path() / "l.jpg";
  // The link stays a link after the write, and the new content lands in its target.
  fs::create_symlink("t.jpg", link);  // relative, as `ln -s t.jpg l.jpg` makes it
  ASSERT_TRUE(writeFileAtomically(link, std::string_view("new")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(target), "new");

  // A dangling link makes its target.
  const fs::path dangling = dir.path() / "d.jpg";
  fs::create_symlink("made.jpg", dangling);
  ASSERT_TRUE(writeFileAtomically(dangling, std::string_view("x")));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(contents(dir.path() / "made.jpg"), "x");

  const fs::path fifo = dir.path() / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path fifoLink = dir.path() / "fifo-link";
  fs::create_symlink(fifo, fifoLink);
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  for (const fs::path& p : {fifo, fifoLink, folder}) {
    Status s = writeFileAtomically(p, std::string_view("data"));
    ASSERT_FALSE(s) << p;
    EXPECT_NE(s.error().message.find("not a regular file"), std::string::npos) << p;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
  // Nothing left behind by the refused writes.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // t.jpg, l.jpg, d.jpg, made.jpg, out.fifo, fifo-link and folder: seven entries, so no temporary
  // file was left behind.
  EXPECT_EQ(entries, 7);
}

TEST(Files, NewFileNeverReplacesAnExistingOne) {
  kv::testing::TempDir dir;
  std::ofstream(dir.path() / "panorama-1.jpg") << "first";
  const std::string second = "second";
  auto written = writeNewFileAtomically(
      dir.path(), "panorama-1", "jpg",
      std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size()));
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->filename(), "panorama-1-2.jpg");
  EXPECT_EQ(contents(dir.path() / "panorama-1.jpg"), "first");
  EXPECT_EQ(contents(*written), "second");
  // An empty span still creates a file, under the first free name.
  auto free = writeNewFileAtomically(dir.path(), "panorama-2", "jpg", {});
  ASSERT_TRUE(free);
  EXPECT_EQ(free->filename(), "panorama-2.jpg");
}

TEST(Files, StaleTemporaryFilesAreRemovedAndNothingElse) {
  kv::testing::TempDir dir;
  // Two hours back, which is older than the default age of 3600 seconds.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {".panorama-3.jpg.tmp123", ".defaults.json.tmp9", ".recent.jpg.tmp7",
                           "panorama-3.jpg", ".hidden", ".x.tmp", ".notes.tmpfile"}) {
    std::ofstream(dir.path() / name) << "x";
    if (std::string(name) != ".recent.jpg.tmp7") fs::last_write_time(dir.path() / name, old);
  }
  // Only the two back-dated names that pass the name filter are removed. ".recent.jpg.tmp7" is too
  // young, and the others fail the filter.
  EXPECT_EQ(removeStaleTemporaryFiles(dir.path()), 2);
  EXPECT_FALSE(fs::exists(dir.path() / ".panorama-3.jpg.tmp123"));
  EXPECT_FALSE(fs::exists(dir.path() / ".defaults.json.tmp9"));
  for (const char* kept :
       {".recent.jpg.tmp7", "panorama-3.jpg", ".hidden", ".x.tmp", ".notes.tmpfile"}) {
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  }
}

TEST(Files, PrivateFilesAndAppendedLogsAreTheOwnersOnly) {
  kv::testing::TempDir dir;
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  const fs::path existing = dir.path() / "service.sqlite";
  std::ofstream(existing) << "data";
  // The existing file starts at 0644 and must be narrowed to 0600 with its content kept. The
  // missing one must be created empty.
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  const fs::path fresh = dir.path() / "store.sqlite";
  for (const fs::path& p : {existing, fresh}) {
    ASSERT_TRUE(makePrivateFile(p)) << p;
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, ownerOnly) << p;
  }
  EXPECT_EQ(contents(existing), "data");
  EXPECT_EQ(fs::file_size(fresh), 0u);

  const fs::path log = dir.path() / "app.jsonl";
  ASSERT_TRUE(appendToFile(log, "one\n"));
  // The second append adds to the end of the file. The file created by the first append gets the
  // default 0600 mode.
  ASSERT_TRUE(appendToFile(log, "two\n"));
  EXPECT_EQ(contents(log), "one\ntwo\n");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, ownerOnly);
}

}  // namespace
}  // namespace kv::platform
