// The host's tokenizer, its key/value files and the units.alu table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/qorSettings.h"
#include "host/qorStringTokenizer.h"
#include "host/qorUnitsManager.h"
#include "platform/FileIo.h"

namespace fs = std::filesystem;

namespace {

// Drains the tokenizer into a vector so a test can compare every token at once; the loop ends as
// soon as HasMoreTokens reports false.
std::vector<std::string> Tokens(const std::string& text, char sep) {
  qorStringTokenizer t(text, sep);
  std::vector<std::string> out;
  while (t.HasMoreTokens()) out.push_back(t.NextToken());
  return out;
}

// Leading, trailing and doubled separators give no empty tokens: "::a::b:" yields only "a" and
// "b", and input made of separators alone yields nothing.
TEST(HostTokenizer, NeverEmptyTokens) {
  EXPECT_EQ(Tokens("::a::b:", ':'), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Tokens("1:2::3", ':'), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(Tokens("", ':').empty());
  EXPECT_TRUE(Tokens(":::", ':').empty());
  qorStringTokenizer done("a", ':');
  // The first call takes "a"; the second finds nothing left and must return an empty string rather
  // than fail.
  done.NextToken();
  EXPECT_EQ(done.NextToken(), "");
}

// Each test gets a fresh folder under /tmp, made by mkdtemp and removed whole in TearDown, with
// helpers that write and read files byte for byte.
class HostFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/lectoria-host-XXXXXX";
    // An ASSERT in SetUp ends the test before dir_ is used if the folder cannot be made.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode lets CR LF pairs reach the file unchanged; the full path is returned so it can go
  // straight to SetFile, Load or Save.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Returns the file's raw bytes; a missing file gives an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path dir_;
};

TEST_F(HostFilesTest, SettingsLines) {
  qorSettings s;
  // "a=1\r\nb=2" gives two entries: the last line counts even without a closing CR LF. Load
  // returns 1 on success.
  s.SetFile(Write("a.txt", "a=1\r\nb=2"));
  EXPECT_EQ(s.Load(), 1);
  EXPECT_EQ(s.entries().size(), 2u);

  // Only the first '=' splits a line, so "x=y=z" gives "y=z". The line "2,3" after "list=1," joins
  // that value as "1,2,3". For the duplicate key k the first value is kept.
  s.SetFile(Write(
      "b.txt", "x=y=z\r\nlist=1,\r\n2,3\r\nk=first\r\nk=second\r\nB=up\r\na=low\r\nnoequals\r\n"));
  ASSERT_EQ(s.Load(), 1);
  std::string v;
  ASSERT_TRUE(s.Get("x", v));
  EXPECT_EQ(v, "y=z");
  ASSERT_TRUE(s.Get("list", v));
  EXPECT_EQ(v, "1,2,3");
  ASSERT_TRUE(s.Get("k", v));
  EXPECT_EQ(v, "first");
  // Entries are sorted by byte value, so "B" (0x42) comes before "a" (0x61) and every other
  // lower-case key.
  EXPECT_EQ(s.entries().begin()->first, "B");  // byte order: upper case first
  // Lookups are case-sensitive: "K" misses even though "k" exists.
  EXPECT_FALSE(s.Get("K", v));
  EXPECT_EQ(v, "first");  // unchanged on a miss

  s.SetFile(Write("lf.txt", "p=1\nq=2\n"));
  ASSERT_EQ(s.Load(), 1);
  ASSERT_TRUE(s.Get("p", v));
  // The LF bytes are dropped and the two lines merge into one value, so q never becomes a key of
  // its own.
  EXPECT_EQ(v, "1q=2");  // LF alone ends nothing
  s.SetFile((dir_ / "none").string());
  // A missing file makes Load return 0 and clears the entries of the earlier load.
  EXPECT_EQ(s.Load(), 0);
  EXPECT_TRUE(s.entries().empty());
}

TEST_F(HostFilesTest, UnitsTableLoadAndSave) {
  qorUnitsManager units;
  const std::string path = (dir_ / "units.alu").string();
  // With no file yet Load reports false; Save still writes the default table.
  EXPECT_FALSE(units.Load(path));
  ASSERT_TRUE(units.Save(path));
  std::string saved = Read(path);
  // The first line is unit 1 with its six values at zero, ended by CR LF. 144 LF bytes means one
  // line per unit.
  EXPECT_EQ(saved.substr(0, 15), "1:0:0:0:0:0:0\r\n");
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 144);

  // Units 200 and 0 are out of range and ignored. Short lines such as "7:1:2" leave their missing
  // fields at 0, and the second line for unit 7 replaces the first.
  Write("units.alu",
        "5:1:20:3:0:45:80\r\n200:1:2:3:4:5:6\r\n0:9:9\r\n7:1:2\r\n7:1:3\r\n9:99999999999:-"
        "99999999999\r\n");
  ASSERT_TRUE(units.Load(path));
  // The fields after the unit number are read in this order: flag, answers, errors, hours,
  // minutes, percent. Unit 5's hours field is the 0.
  const qorUnit* five = units.Entry(5);
  EXPECT_EQ(five->flag, 1);
  EXPECT_EQ(five->answers, 20);
  EXPECT_EQ(five->errors, 3);
  EXPECT_EQ(five->minutes, 45);
  EXPECT_EQ(five->percent, 80);
  EXPECT_EQ(units.Entry(7)->answers, 3);  // the later line wins
  EXPECT_EQ(units.Entry(7)->errors, 0);
  // 99999999999 is above INT32_MAX (2147483647), so it is clamped to the bound rather than
  // wrapped; the negative value goes to INT32_MIN.
  EXPECT_EQ(units.Entry(9)->flag, INT32_MAX);  // clamped, not wrapped
  EXPECT_EQ(units.Entry(9)->answers, INT32_MIN);
  // Entry accepts unit numbers 1 to 144 only; any other number gives nullptr.
  EXPECT_EQ(units.Entry(0), nullptr);
  EXPECT_EQ(units.Entry(145), nullptr);
  ASSERT_TRUE(units.Save(path));
  saved = Read(path);
  // Searching with CR LF on both sides proves unit 5 is saved as a whole line between its
  // neighbours.
  EXPECT_NE(saved.find("\r\n5:1:20:3:0:45:80\r\n"), std::string::npos);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 144);

  // LF-only files are one line: only its first fields count.
  qorUnitsManager lf;
  Write("lf.alu", "3:1:2:3:4:5:6\n4:1:1:1:1:1:1\n");
  ASSERT_TRUE(lf.Load((dir_ / "lf.alu").string()));
  EXPECT_EQ(lf.Entry(3)->percent, 64);  // "6" and the next line's "4" run together
  // The rest of the text never starts a line of its own, so unit 4 keeps its default 0.
  EXPECT_EQ(lf.Entry(4)->flag, 0);
}

TEST_F(HostFilesTest, AFailedSaveKeepsTheOldTable) {
  qorUnitsManager units;
  const std::string path = (dir_ / "units.alu").string();
  units.Entry(1)->percent = 50;
  ASSERT_TRUE(units.Save(path));
  const std::string before = Read(path);
  // The temporary file cannot be made: the save fails and the table stays.
  platform::FileOps no_temporary = platform::SystemFileOps();
  // Fails the way a full disk would, before any byte of the new table is written.
  no_temporary.open_temporary = [](std::string&) {
    errno = ENOSPC;
    return -1;
  };
  // The override is process-wide and must be reset with nullptr before the plain file reads that
  // follow.
  platform::SetFileOpsForTesting(&no_temporary);
  units.Entry(1)->percent = 99;
  EXPECT_FALSE(units.Save(path));
  platform::SetFileOpsForTesting(nullptr);
  // The file still holds percent 50 for unit 1, not 99.
  EXPECT_EQ(Read(path), before);
  // A folder that does not exist makes Save fail rather than be created.
  EXPECT_FALSE(units.Save((dir_ / "no" / "units.alu").string()));
}

// LoadFailed tells a table that exists but could not be read apart from one that is simply absent.
TEST_F(HostFilesTest, ATableThatCouldNotBeReadIsToldFromAMissingOne) {
  qorUnitsManager units;
  const std::string path = (dir_ / "units.alu").string();
  EXPECT_FALSE(units.Load(path));
  EXPECT_FALSE(units.LoadFailed());  // missing: created at the close as before
  // A read error part way: what came before it is kept, and it is told.
  std::string text;
  // 144 valid lines, each giving its unit's answers the unit's own number, followed by 200 KiB of
  // spaces so reading takes more than one read_at call.
  for (int n = 1; n <= 144; ++n)
    text += std::to_string(n) + ":0:" + std::to_string(n) + ":0:0:0:50\r\n";
  text += std::string(200 * 1024, ' ');
  Write("units.alu", text);
  platform::FileOps ops = platform::SystemFileOps();
  int reads = 0;
  // Only the second read fails, with EIO. The lines delivered by the first read stay loaded, which
  // the check on unit 144 confirms.
  ops.read_at = [&](int fd, void* b, size_t n, off_t at) -> ssize_t {
    if (++reads == 2) return errno = EIO, -1;
    return platform::SystemFileOps().read_at(fd, b, n, at);
  };
  platform::SetFileOpsForTesting(&ops);
  EXPECT_FALSE(units.Load(path));
  platform::SetFileOpsForTesting(nullptr);
  EXPECT_TRUE(units.LoadFailed());
  EXPECT_EQ(units.Entry(144)->answers, 144);
  // Refused at the open: told as well, the table as it was.
  ops.open = [](const std::string&, int, mode_t) { return errno = EACCES, -1; };
  qorUnitsManager refused;
  platform::SetFileOpsForTesting(&ops);
  EXPECT_FALSE(refused.Load(path));
  platform::SetFileOpsForTesting(nullptr);
  EXPECT_TRUE(refused.LoadFailed());
  EXPECT_EQ(refused.Entry(144)->answers, 0);
  // A later load that reads it whole clears it.
  EXPECT_TRUE(refused.Load(path));
  EXPECT_FALSE(refused.LoadFailed());
}

TEST_F(HostFilesTest, AClosePastTheTablesLockKeepsItsChangesForTheNextStart) {
  const std::string path = (dir_ / "units.alu").string();
  qorUnitsManager base;
  base.Entry(5)->percent = 20;
  ASSERT_TRUE(base.Save(path));
  // This window studied units 5 and 7 ...
  qorUnitsManager window;
  ASSERT_TRUE(window.Load(path));
  window.Entry(5)->percent = 30;
  window.Entry(7)->percent = 40;
  // ... while another holds the table past the wait, then saves unit 5
  // further and unit 9.
  platform::FileLock held;
  // Taking the ".lck" file beside the table stands in for another window holding it. SaveChanges
  // then gives up after its wait, reports "kept for the next start" on stderr, and leaves the
  // table untouched.
  ASSERT_EQ(held.Take(path + ".lck"), platform::FileLock::Result::kTaken);
  const std::string before = Read(path);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(window.SaveChanges(path));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kept for the next start"),
            std::string::npos);
  EXPECT_EQ(Read(path), before) << "written without the lock";
  // Another writer then sets unit 5 to 60 and adds unit 9 before the lock is released.
  qorUnitsManager other;
  ASSERT_TRUE(other.Load(path));
  other.Entry(5)->percent = 60;
  other.Entry(9)->percent = 90;
  ASSERT_TRUE(other.Save(path));
  held.Release();
  // A third window is writing its kept changes meanwhile (its temporary
  // file, not renamed yet).
  const std::string writing =
      Write("units.alu.kept-99999-1.Ab12Cd", "11:0:0:0:0:0:70=11:0:0:0:0:0:0\r\n");
  // The next start shows this window's changes over the entries still as
  // they were; the later save of unit 5 wins.
  qorUnitsManager next;
  // Load merges the kept changes. Unit 7 takes this window's 40, while unit 5 keeps the other
  // writer's 60 over the kept 30, because that save came later.
  ASSERT_TRUE(next.Load(path));
  EXPECT_EQ(next.Entry(7)->percent, 40);
  EXPECT_EQ(next.Entry(5)->percent, 60);
  EXPECT_EQ(next.Entry(9)->percent, 90);
  EXPECT_EQ(next.Entry(11)->percent, 0) << "a kept file read while it was written";
  // Its close writes them, and the kept changes go.
  ASSERT_TRUE(next.SaveChanges(path));
  qorUnitsManager after;
  ASSERT_TRUE(after.Load(path));
  EXPECT_EQ(after.Entry(7)->percent, 40);
  EXPECT_EQ(after.Entry(9)->percent, 90);
  // After SaveChanges, no ".kept-" file remains except the one still being written.
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path() == writing) continue;
    EXPECT_EQ(e.path().filename().string().find(".kept-"), std::string::npos) << e.path();
  }
  EXPECT_TRUE(fs::exists(writing)) << "removed under the window writing it";
}

TEST_F(HostFilesTest, TheSaveKeepsTheFilesMode) {
  qorUnitsManager units;
  const std::string path = (dir_ / "units.alu").string();
  ASSERT_TRUE(units.Save(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A file that Save creates gets mode 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // a new file
  for (mode_t mode : {mode_t{0600}, mode_t{0440}, mode_t{0664}}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    // Storing the mode as percent makes each Save write different bytes, and lets the saved line
    // be checked: 0600 is 384, giving "1:0:0:0:0:0:384".
    units.Entry(1)->percent = static_cast<int32_t>(mode);
    ASSERT_TRUE(units.Save(path));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_NE(Read(path).find("1:0:0:0:0:0:" + std::to_string(mode) + "\r\n"), std::string::npos);
  }
}

TEST_F(HostFilesTest, UnitNumbersAndLevelsAtTheirBounds) {
  qorUnitsManager units;
  ASSERT_NE(units.Entry(144), nullptr);
  EXPECT_EQ(units.Entry(144)->number, 144);
  EXPECT_EQ(units.Entry(1)->number, 1);
  EXPECT_EQ(units.Entry(145), nullptr);
  EXPECT_EQ(units.Entry(0), nullptr);
  // Levels up to 5 exist; 6 gives nullptr.
  ASSERT_NE(units.Level(5), nullptr);
  EXPECT_EQ(units.Level(6), nullptr);
  units.SetUnitName("last", 144);
  units.SetUnitName("past", 145);
  // Unit 144 lands at index 23 of level 5's titles; the name given for 145 changes nothing.
  EXPECT_EQ(units.Level(5)->titles[23], "last");

  // A line numbered 145 is ignored, so unit 144 keeps the values from the line before it.
  units.SetEntryFromLine("144:1:2:3:4:5:6");
  units.SetEntryFromLine("145:9:9:9:9:9:9");
  EXPECT_EQ(units.Entry(144)->percent, 6);
  // 32-bit values at the bound stay, one past it is clamped.
  units.SetEntryFromLine("1:2147483647:-2147483648:2147483648:-2147483649");
  EXPECT_EQ(units.Entry(1)->flag, INT32_MAX);
  EXPECT_EQ(units.Entry(1)->answers, INT32_MIN);
  EXPECT_EQ(units.Entry(1)->errors, INT32_MAX);
  EXPECT_EQ(units.Entry(1)->hours, INT32_MIN);
  const std::string path = (dir_ / "units.alu").string();
  ASSERT_TRUE(units.Save(path));
  const std::string saved = Read(path);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 144);
  EXPECT_NE(saved.find("\r\n144:1:2:3:4:5:6\r\n"), std::string::npos);
  // Out-of-range lines never reach the saved file.
  EXPECT_EQ(saved.find("145:"), std::string::npos);
}

}  // namespace
