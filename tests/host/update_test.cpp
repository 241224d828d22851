// The update at start-up: installed whole or not at all, names kept inside
// the program folder, cut manifests refused, the restart only once the
// manifest is gone, and the velarno-update tool over the same steps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "host/qorSettings.h"
#include "host/qorUpdate.h"
#include "host/qorUtils.h"
#include "platform/FileIo.h"
#include "platform/MessageBox.h"

// environ is handed to posix_spawn so the child gets this process's environment.
extern char** environ;
namespace fs = std::filesystem;
using Outcome = UpdateReport::Outcome;

namespace {

// CRC-32 of the whole string, starting from 0.
uint32_t Crc(const std::string& b) {
  return Crc32Update(0, b.data(), static_cast<uint32_t>(b.size()));
}
// Upper-case hex without leading zeros, as the manifest lists a CRC.
std::string CrcOf(const std::string& bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(Crc(bytes)));
  return text;
}
// x as four little-endian bytes.
std::string Le32(uint32_t x) {
  return {static_cast<char>(x), static_cast<char>(x >> 8), static_cast<char>(x >> 16),
          static_cast<char>(x >> 24)};
}

// data and four bytes that give it the wanted CRC-32: for a fixed length the
// CRC is affine in the appended bits, so solve over GF(2).
std::string WithCrc(const std::string& data, uint32_t wanted) {
  // base is the CRC with four zero bytes appended; each pass below measures how setting one
  // appended bit j changes it.
  const uint32_t base = Crc(data + Le32(0));
  uint32_t rows[32] = {}, combos[32] = {};
  // Gaussian elimination over GF(2): rows[b] keeps a reduced change whose top set bit is b, and
  // combos[b] keeps the appended bits that produce it.
  for (int j = 0; j < 32; ++j) {
    uint32_t v = Crc(data + Le32(1u << j)) ^ base, c = 1u << j;
    for (int b = 31; b >= 0 && v != 0; --b) {
      if (!(v >> b & 1)) continue;
      if (rows[b] == 0) {
        // No pivot for this top bit yet, so the reduced vector becomes one.
        rows[b] = v, combos[b] = c;
        break;
      }
      v ^= rows[b], c ^= combos[b];
    }
  }
  // The wanted change from base is cleared from the top bit down, one pivot row at a time; the
  // bits collected in x give that change once appended.
  uint32_t t = wanted ^ base, x = 0;
  for (int b = 31; b >= 0; --b)
    if (t >> b & 1) t ^= rows[b], x ^= combos[b];
  return data + Le32(x);
}

// root_ is a fresh folder per test, and prog_ is the program folder inside it, ending in '/' so
// names can be appended directly.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lectoria-update-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    prog_ = root_ + "/prog/";
  }
  void TearDown() override {
    // Hooks are reset first so a failed test leaves no fake file operations or exit hook behind.
    platform::SetFileOpsForTesting(nullptr);
    platform::SetExitHook({});
    // Immutable files cannot be removed, so their flag is cleared before remove_all.
    for (const std::string& path : immutable_) SetImmutable(path, false);
    fs::remove_all(root_);
  }
  // Makes a file immutable as chattr +i does (needs CAP_LINUX_IMMUTABLE and a
  // file system that keeps the flag); false when it cannot be.
  bool SetImmutable(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read first so that only the immutable bit changes.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    // Recorded so TearDown can clear the flag again.
    if (done && on) immutable_.push_back(path);
    return done;
  }
  static void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path.c_str(), mode);
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return in ? s.str() : "<none>";
  }
  // Puts new bytes for NAME in upd; gives its manifest line.
  std::string Offer(const std::string& name, const std::string& bytes) {
    std::string path = name;
    // Manifest names use backslashes; the file placed under upd uses slashes.
    std::replace(path.begin(), path.end(), '\\', '/');
    Put(prog_ + "upd/" + path, bytes);
    // Gives the manifest line "name=CRC\r\n" for these bytes.
    return name + "=" + CrcOf(bytes) + "\r\n";
  }
  void List(const std::string& manifest) { Put(prog_ + "upd/manifest.qor", manifest); }
  // Runs the install alone, with no restart step.
  UpdateReport Install() { return ProcessPendingUpdate(prog_, UpdateMode::kInstall); }
  // Every entry under the test's folder with its mode and bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> all;
    // Maps each full path to its mode plus, for regular files, its bytes, so any change in content
    // or mode, or any new entry, shows in a comparison.
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      struct stat info {};
      // lstat describes links themselves rather than their targets.
      lstat(e.path().c_str(), &info);
      all[e.path()] = std::to_string(info.st_mode) + (S_ISREG(info.st_mode) ? Get(e.path()) : "");
    }
    return all;
  }
  // Three files of a program: two replaced, one new; gives the manifest.
  std::string ThreeFiles(const std::string& extra = "") {
    // Mode 0700 lets later checks confirm that an install keeps the replaced file's mode.
    Put(prog_ + "a", "old a", 0700);
    Put(prog_ + "sub/b", "old b");
    return Offer("a", "new a, longer") + Offer("c", "new c") + Offer("sub\\b", "new b") + extra;
  }
  // Every entry of the program folder but upd, with its mode and bytes.
  std::map<std::string, std::string> Program() const {
    std::map<std::string, std::string> all = Snapshot();
    // Drops upd and everything under it.
    std::erase_if(all, [&](const auto& e) { return e.first.starts_with(prog_ + "upd"); });
    return all;
  }
  std::string root_, prog_;
  std::vector<std::string> immutable_;
};

TEST_F(Update, TheManifestReaderCountsLinesWithoutEqualsAndStopsAtItsByteLimit) {
  const std::string text = "a=1\r\nnoequals\r\n\r\nb\r\nc=3";
  Put(root_ + "/m", text);
  qorSettings s;
  s.SetFile(root_ + "/m");
  // The limit equals the text's size, so the text fits.
  s.SetMaxBytes(text.size());
  EXPECT_EQ(s.Load(), 1);
  EXPECT_EQ(s.ignored_lines(), 2);  // the empty line is not counted
  EXPECT_EQ(s.entries().size(), 2u);
  EXPECT_FALSE(s.over_max_bytes());
  // One byte under the text's size: the reader marks it over the limit and keeps no entries, even
  // though Load still returns 1.
  s.SetMaxBytes(text.size() - 1);
  EXPECT_EQ(s.Load(), 1);
  EXPECT_TRUE(s.over_max_bytes());
  EXPECT_TRUE(s.entries().empty());
}

TEST_F(Update, RestartAloneCopiesNothingAndStartsTheProgramOnceTheManifestIsGone) {
  Put(prog_ + "velarno", "#!/bin/sh\n", 0755);
  // An "@RST@" line alone asks for a restart with no files to install.
  List("@RST@=anything\r\n");
  std::vector<std::string> started;
  auto restarter = [&](const std::string& path) {
    // Each start is recorded, marked "too early" if the manifest still exists, so the expected
    // list proves the restart comes only after the manifest is removed.
    started.push_back(path + (PathExists(prog_ + "upd/manifest.qor") ? " too early" : ""));
    return path.ends_with("velarno");
  };
  // The exit hook throws instead of ending the test process; after a successful restart the update
  // exits with code 1.
  platform::SetExitHook([](int code) { throw platform::ExitRequested(code); });
  try {
    ApplyPendingUpdate(prog_, restarter);
    ADD_FAILURE() << "no exit";
  } catch (const platform::ExitRequested& exit) {
    EXPECT_EQ(exit.code, 1);
  }
  EXPECT_FALSE(PathExists(prog_ + "upd"));
  // Without a velarno file the running executable is started; when that
  // fails, start-up goes on.
  fs::remove(prog_ + "velarno");
  List("@RST@=1\r\n");
  // The restarter refuses /proc/self/exe, so there is no exit, and the report still says a restart
  // was asked for.
  EXPECT_TRUE(ApplyPendingUpdate(prog_, restarter).restart);
  EXPECT_EQ(started,
            (std::vector<std::string>{prog_ + "velarno", fs::read_symlink("/proc/self/exe")}));
  EXPECT_FALSE(StartDetached(root_ + "/no-such-program"));
}

TEST_F(Update, TheDefaultRestarterPassesOnlyThePathAndKeepsTheEnvironment) {
  const std::string marker = root_ + "/marker";
  // The script writes its path, argument count and variable to a temporary file and then renames
  // it, so the marker only ever appears complete.
  Put(prog_ + "velarno",
      "#!/bin/sh\necho \"$0 $# $UPDATE_TEST\" >" + marker + ".t; mv " + marker + ".t " + marker +
          "\n",
      0755);
  setenv("UPDATE_TEST", "kept", 1);
  ASSERT_TRUE(StartDetached(prog_ + "velarno"));
  // Waits at most 1000 rounds of 10 ms.
  for (int i = 0; i < 1000 && !PathExists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Get(marker), prog_ + "velarno 0 kept\n");
}

TEST_F(Update, TheCrcTextIsUpperCaseHexWithoutLeadingZerosAndUnlistedFilesGo) {
  // Forcing a CRC of 0x0000ABCD makes the leading zeros matter.
  const std::string bytes = WithCrc("payload", 0x0000ABCD);
  ASSERT_EQ(CrcOf(bytes), "ABCD");
  Put(prog_ + "f", "old");
  Put(prog_ + "upd/f", bytes);
  // Both the zero-padded and the lower-case forms are refused: the listed text must match exactly,
  // and a refusal leaves f old.
  for (const std::string listed : {"0000ABCD", "abcd"}) {
    List("f=" + listed + "\r\n");
    EXPECT_EQ(Install().reason, "\"f\": CRC is ABCD, listed as " + listed);
    EXPECT_EQ(Get(prog_ + "f"), "old");
  }
  List("f=ABCD\r\n");
  // A file in upd that the manifest does not name is not installed, and is removed along with upd.
  Put(prog_ + "upd/unlisted", "stray");
  EXPECT_EQ(Install().outcome, Outcome::kDone);
  EXPECT_EQ(Get(prog_ + "f"), bytes);
  EXPECT_FALSE(PathExists(prog_ + "unlisted"));
  EXPECT_FALSE(PathExists(prog_ + "upd"));
}

TEST_F(Update, ARefusalNamesTheEntryAndChangesNothingAnywhere) {
  Put(root_ + "/x", "outside");
  Put(prog_ + "data/y", "old");
  fs::create_directories(prog_ + "folder");
  const std::string good = Offer("data\\y", "new");
  // upd/link is a symbolic link, which is refused as not a regular file.
  symlink("/etc/hostname", (prog_ + "upd/link").c_str());
  const std::string empty_part = "name with an empty, \".\" or \"..\" component";
  // Every case follows a good entry with a bad one; the whole manifest is refused, so even data/y
  // keeps "old".
  const std::pair<std::string, std::string> cases[] = {
      {good + Offer("..\\x", "a"), "\"..\\x\": " + empty_part},
      {good + Offer("../x", "a"), "\"../x\": " + empty_part},
      {good + Offer("data\\..\\..\\x", "a"), "\"data\\..\\..\\x\": " + empty_part},
      {good + "a\\\\b=1\r\n", "\"a\\\\b\": " + empty_part},
      {good + "/abs/x=1\r\n", "\"/abs/x\": absolute name"},
      {good + "\\x=1\r\n", "\"\\x\": absolute name"},
      {good + "C:\\x=1\r\n", "\"C:\\x\": name with a drive prefix"},
      {good + "=ABC\r\n", "\"\": empty name"},
      {good + std::string("n\0l=1\r\n", 7), "\"n\\x00l\": name holds a NUL byte"},
      {good + "missing=1\r\n", "\"missing\": not in upd"},
      {good + "link=1\r\n", "\"link\": upd/link is not a regular file"},
      {good + Offer("folder", "a"), "\"folder\": folder is not a regular file"},
      {good + Offer("no/z", "a"), "\"no/z\": the folder of no/z does not exist"},
      {good + "noequals\r\n", "upd/manifest.qor: 1 line without '='"},
      {"\r\n", "upd/manifest.qor: no entry"},
      {good + std::string(kMaxManifestBytes - good.size() + 1, '\n'),
       "upd/manifest.qor: over 1048576 bytes"},
  };
  for (const auto& [manifest, reason] : cases) {
    List(manifest);
    // The snapshot covers all of root_, including x outside the program folder.
    const auto before = Snapshot();
    EXPECT_EQ(Install().reason, reason);
    EXPECT_EQ(Snapshot(), before) << reason;
  }
  // Exactly kMaxManifestBytes is accepted, where one byte more was refused above. Check mode
  // reports done without installing anything.
  List(good + std::string(kMaxManifestBytes - good.size(), '\n'));  // at the limit
  EXPECT_EQ(ProcessPendingUpdate(prog_, UpdateMode::kCheck).outcome, Outcome::kDone);
  fs::remove(prog_ + "upd/manifest.qor");
  // A folder in the manifest's place is refused.
  fs::create_directories(prog_ + "upd/manifest.qor");
  EXPECT_EQ(Install().reason, "upd/manifest.qor: not a regular file");
}

TEST_F(Update, EveryPrefixOfAManifestInstallsNothingOrItsWholeEntries) {
  std::string manifest;
  std::vector<std::pair<size_t, size_t>> lines;  // where each name=value starts and ends
  for (const char* n : {"a", "b", "c"}) {
    // Each value ends two bytes after its line starts (a one-character name and '='), plus the CRC
    // text; the CR LF comes after that end.
    lines.emplace_back(manifest.size(), manifest.size() + 2 + CrcOf(n).size());
    manifest += n + ("=" + CrcOf(n)) + "\r\n";
  }
  // Tries every cut from the empty manifest to the full one.
  for (size_t cut = 0; cut <= manifest.size(); ++cut) {
    fs::remove_all(prog_);
    for (const char* n : {"a", "b", "c"}) Put(prog_ + n, "old"), Put(prog_ + "upd/" + n, n);
    List(manifest.substr(0, cut));
    size_t whole = 0;
    bool inside_line = false;
    for (const auto& [start, end] : lines) {
      // A line counts as whole once its value is complete, even if its CR or LF is cut off. A cut
      // strictly inside name=value marks the manifest as truncated.
      whole += end <= cut;
      inside_line = inside_line || (start < cut && cut < end);
    }
    const auto before = Snapshot();
    const UpdateReport report = Install();
    // A cut inside an entry, or one before any whole entry, refuses the install and changes
    // nothing.
    if (inside_line || whole == 0) {
      EXPECT_EQ(report.outcome, Outcome::kRefused) << cut;
      EXPECT_EQ(Snapshot(), before) << cut;
      continue;
    }
    EXPECT_EQ(report.outcome, Outcome::kDone) << cut;
    // Only the whole entries are installed: with two, a and b are new and c is still "old".
    EXPECT_EQ(Get(prog_ + "a") + Get(prog_ + "b") + Get(prog_ + "c"),
              std::string("abc").substr(0, whole) + (whole == 1   ? "oldold"
                                                     : whole == 2 ? "old"
                                                                  : ""))
        << cut;
  }
}

// Fails the N-th call of one kind of file operation with EIO; "kill" stops
// the install at the N-th call of any, leaving its files as a killed process
// does. Without links no file takes a second name, as on vfat or exFAT.
struct FaultyOps {
  // Thrown to stop the install at once, as a killed process would.
  struct Killed {};
  FaultyOps(const std::string& kind, int fail_at, bool links = true) : fail_at(fail_at) {
    const platform::FileOps& real = platform::SystemFileOps();
    ops = real;
    // Wraps an operation so that on the fail_at-th call, counted by Step, it returns -1 cast to
    // that operation's return type, with errno set to EIO.
    auto fail = [this](auto op) {
      return [this, op](auto... args) { return Step() ? op(args...) : decltype(op(args...))(-1); };
    };
    // Replaces op in place. One counter is shared by every wrapped operation, so the kill lands at
    // the fail_at-th file call of any kind.
    auto die = [this](auto& op) {
      op = [this, real = op](auto&&... args) {
        if (++calls == this->fail_at) throw Killed{};
        return real(args...);
      };
    };
    if (kind == "copy") ops.write_at = fail(real.write_at);
    if (kind == "flush") ops.fsync = fail(real.fsync), ops.fsync_folder = fail(real.fsync_folder);
    if (kind == "rename") ops.rename = fail(real.rename);
    if (kind == "delete")
      ops.unlink = fail(real.unlink), ops.remove_folder = fail(real.remove_folder);
    // Without links every link call fails with EPERM, as on file systems without hard links.
    if (!links) ops.link = [](const std::string&, const std::string&) { return errno = EPERM, -1; };
    if (kind == "kill") {
      die(ops.open), die(ops.open_temporary), die(ops.read_at), die(ops.write_at), die(ops.chmod);
      die(ops.fsync), die(ops.rename), die(ops.unlink), die(ops.fsync_folder), die(ops.close);
      die(ops.remove_folder), die(ops.link);
    }
  }
  bool Step() {
    if (++calls != fail_at) return true;
    errno = EIO;
    return false;
  }
  int fail_at, calls = 0;
  platform::FileOps ops;
};

TEST_F(Update, AFaultAtAnyStepLeavesEachFileOldOrNewAndTheUpdateToFinishLater) {
  const std::map<std::string, std::pair<std::string, std::string>> files = {
      {"a", {"old a", "new a, longer"}}, {"sub/b", {"old b", "new b"}}, {"c", {"<none>", "new c"}}};
  // Lists entries that are neither the program's files nor "sub" nor under upd, such as copies or
  // backups left behind.
  const auto beside = [&] {  // what stands beside the program's files and upd
    std::vector<std::string> extra;
    for (const auto& e : fs::recursive_directory_iterator(prog_)) {
      const std::string rel = fs::relative(e.path(), prog_);
      if (rel != "sub" && !rel.starts_with("upd") && !files.count(rel)) extra.push_back(rel);
    }
    return extra;
  };
  const char* const kinds[] = {"copy", "flush", "rename", "delete", "kill"};
  // Passes 0 to 4 run each kind with links, and passes 5 to 9 without.
  for (int pass = 0; pass < 10; ++pass) {  // each kind with links, then without
    const std::string kind = kinds[pass % 5];
    const bool links = pass < 5;
    // n grows until the fault lies past the install's last call of that kind.
    for (int n = 1;; ++n) {
      fs::remove_all(prog_);
      std::string manifest = "@RST@=1\r\n";
      for (const auto& [name, bytes] : files) {
        if (bytes.first != "<none>") Put(prog_ + name, bytes.first, 0700);
        manifest += Offer(name, bytes.second);
      }
      List(manifest);
      FaultyOps faulty(kind, n, links);
      platform::SetFileOpsForTesting(&faulty.ops);
      int restarts = 0;
      UpdateReport report;
      try {
        report = ApplyPendingUpdate(prog_, [&](const std::string&) {
          // A restart while the manifest still exists adds 100, so a premature restart shows in
          // the count.
          restarts += PathExists(prog_ + "upd/manifest.qor") ? 100 : 1;
          return false;
        });
      } catch (const FaultyOps::Killed&) {
        // A kill is treated as a failed outcome.
        report.outcome = Outcome::kFailed;
      }
      platform::SetFileOpsForTesting(nullptr);
      const std::string at = kind + " " + std::to_string(n) + (links ? "" : " without links");
      for (const auto& [name, bytes] : files) {
        const std::string now = Get(prog_ + name);
        EXPECT_TRUE(now == bytes.first || now == bytes.second) << at << " " << name;
      }
      const bool done = report.outcome == Outcome::kDone;
      if (kind != "kill") {
        EXPECT_EQ(PathExists(prog_ + "upd/manifest.qor"), !done) << at;
        EXPECT_EQ(restarts, done ? 1 : 0) << at;  // only once the manifest is gone
      }
      // No copy left behind, but for a backup whose delete failed: it holds
      // its old file, and the update is done all the same, and says so. A
      // kill leaves its files to the next start.
      for (const std::string& rel : kind == "kill" ? std::vector<std::string>{} : beside()) {
        // Strips a ".upd-" suffix to find the program file a leftover belongs to.
        const auto file = files.find(rel.substr(0, rel.find(".upd-")));
        EXPECT_TRUE(kind == "delete" && rel.ends_with(".old") && file != files.end() &&
                    Get(prog_ + rel) == file->second.first)
            << at << rel;
        EXPECT_TRUE(done && report.unclean.find("backup") != std::string::npos) << at;
      }
      // Fewer calls than n means the fault was never reached, so the install ran unharmed.
      if (faulty.calls < n) {
        EXPECT_TRUE(done) << at;
        EXPECT_GT(n, 3) << at;  // each kind was met at least three times
        break;
      }
      const bool pending = PathExists(prog_ + "upd/manifest.qor");
      // Whatever the fault, the next start completes the update: every file is new, a keeps 0700,
      // and the new c gets 0644.
      EXPECT_NE(Install().outcome, Outcome::kRefused) << at;
      for (const auto& [name, bytes] : files) EXPECT_EQ(Get(prog_ + name), bytes.second) << at;
      EXPECT_EQ(fs::status(prog_ + "a").permissions(), fs::perms::owner_all) << at;
      EXPECT_EQ(fs::status(prog_ + "c").permissions(), static_cast<fs::perms>(0644)) << at;
      // The start that finishes an update cut short leaves nothing beside.
      if (pending) {
        EXPECT_EQ(beside(), std::vector<std::string>{}) << at;
      }
    }
  }
}

TEST_F(Update, AFileThatChangesAfterItsCheckIsNotInstalled) {
  Put(prog_ + "f", "old");
  List(Offer("f", "checked bytes"));
  platform::FileOps ops = platform::SystemFileOps();
  // Flips the first byte of every read, so the copy's CRC no longer matches the CRC checked
  // earlier.
  ops.read_at = [](int fd, void* buffer, size_t n, off_t at) {
    const ssize_t got = platform::SystemFileOps().read_at(fd, buffer, n, at);
    if (got > 0) static_cast<char*>(buffer)[0] ^= 1;  // rewritten by the delivery meanwhile
    return got;
  };
  platform::SetFileOpsForTesting(&ops);
  EXPECT_EQ(Install().reason.rfind("\"f\": the copy's CRC is ", 0), 0u);
  EXPECT_EQ(Get(prog_ + "f"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(prog_), {}), 2);  // f and upd: no copy left
}

TEST_F(Update, ARenameThatFailsPartWayPutsEveryReplacedFileBack) {
  // The n-th rename of the commit fails as over an immutable or mounted-over
  // target: the files renamed before it are old again, from their links or
  // their copies, the new one is gone, and their folder is flushed after.
  for (int pass = 0; pass < 6; ++pass) {
    // n runs from 1 to 3 twice; from pass 3 on, links fail with EXDEV, so backups are copies.
    const int n = pass % 3 + 1;
    fs::remove_all(prog_);
    List(ThreeFiles("@RST@=1\r\n"));
    const auto before = Program();
    int calls = 0;
    std::vector<std::string> put_back;
    platform::FileOps ops = platform::SystemFileOps();
    ops.rename = [&](const std::string& from, const std::string& to) {
      // Renames after the failing one are put-backs, so their targets are recorded.
      if (calls >= n) put_back.push_back(to);
      if (++calls != n) return platform::SystemFileOps().rename(from, to);
      errno = EPERM;
      return -1;
    };
    ops.fsync_folder = [&](const std::string& folder) {
      put_back.push_back("flush " + folder);
      return platform::SystemFileOps().fsync_folder(folder);
    };
    if (pass >= 3)
      ops.link = [](const std::string&, const std::string&) { return errno = EXDEV, -1; };
    platform::SetFileOpsForTesting(&ops);
    int restarts = 0;
    const UpdateReport report = ApplyPendingUpdate(prog_, [&](const std::string&) {
      ++restarts;
      return false;
    });
    platform::SetFileOpsForTesting(nullptr);
    // Renames follow manifest order (a, c, sub\b), so the n-th failure names that entry.
    const char* failed[] = {"\"a\"", "\"c\"", "\"sub\\b\""};
    EXPECT_EQ(report.outcome, Outcome::kFailed) << n;
    EXPECT_EQ(report.reason.rfind(std::string(failed[n - 1]) + ": cannot rename", 0), 0u)
        << report.reason;
    const std::vector<std::string> flushed = {prog_ + "a", "flush " + root_ + "/prog"};
    // When n is 1 nothing was renamed yet. Otherwise only a has an old file to rename back, since
    // c was new and has no backup. The program folder is flushed after.
    EXPECT_EQ(put_back, n == 1 ? std::vector<std::string>{} : flushed) << pass;
    // A successful put-back is not mentioned in the reason.
    EXPECT_EQ(report.reason.find("put back"), std::string::npos) << report.reason;
    EXPECT_EQ(Program(), before) << n;  // old bytes, old modes, no copy or backup left
    EXPECT_EQ(restarts, 0);
    ASSERT_TRUE(PathExists(prog_ + "upd/manifest.qor"));
    EXPECT_EQ(Install().outcome, Outcome::kDone) << n;  // the next start installs it whole
    EXPECT_EQ(Get(prog_ + "a") + Get(prog_ + "sub/b") + Get(prog_ + "c"),
              "new a, longernew bnew c");
  }

  // A file that cannot be put back either stays under its backup's name,
  // which the reason gives, whole.
  fs::remove_all(prog_);
  List(ThreeFiles());
  int calls = 0;
  platform::FileOps ops = platform::SystemFileOps();
  // The first rename succeeds; every later one fails with EBUSY, including the rename that would
  // put a back.
  ops.rename = [&](const std::string& from, const std::string& to) {
    if (++calls < 2) return platform::SystemFileOps().rename(from, to);
    errno = EBUSY;
    return -1;
  };
  platform::SetFileOpsForTesting(&ops);
  const UpdateReport report = Install();
  platform::SetFileOpsForTesting(nullptr);
  EXPECT_EQ(report.outcome, Outcome::kFailed);
  const size_t kept = report.reason.find(
      "a could not be put back (Device or resource busy): the "
      "old file is kept as " +
      prog_ + "a.");
  ASSERT_NE(kept, std::string::npos) << report.reason;
  // The backup's path is the last word of the reason.
  const std::string backup = report.reason.substr(report.reason.rfind(' ') + 1);
  EXPECT_EQ(Get(backup), "old a");
  EXPECT_EQ(Get(prog_ + "c"), "<none>");  // the new file went all the same
}

TEST_F(Update, ATargetThatCannotTakeASecondNameIsBackedUpByAFlushedCopy) {
  // Where the link fails (no hard links, as on vfat), a copy is the backup,
  // flushed before it is closed; one that cannot be made either refuses the
  // update before anything is renamed.
  const platform::FileOps& real = platform::SystemFileOps();
  int links = 0;
  bool full = true, closed_unflushed = false;
  std::set<int> unflushed;  // open backup copies
  platform::FileOps ops = real;
  ops.link = [&](const std::string& existing, const std::string& name) {
    // Only the first link succeeds; later ones fail with EMLINK, so later backups must be copies.
    return ++links < 2 ? real.link(existing, name) : (errno = EMLINK, -1);
  };
  ops.open = [&](const std::string& path, int flags, mode_t mode) {
    // While full is set, creating any ".old" copy fails with ENOSPC.
    if (full && path.ends_with(".old")) return errno = ENOSPC, -1;
    const int fd = real.open(path, flags, mode);
    // Open backup copies are tracked: fsync removes a descriptor from the set, and closing one
    // still in the set sets closed_unflushed.
    if (fd >= 0 && path.ends_with(".old")) unflushed.insert(fd);
    return fd;
  };
  ops.fsync = [&](int fd) { return unflushed.erase(fd), real.fsync(fd); };
  ops.close = [&](int fd) { return closed_unflushed |= unflushed.erase(fd) > 0, real.close(fd); };
  List(ThreeFiles());
  const auto before = Program();
  platform::SetFileOpsForTesting(&ops);
  UpdateReport report = Install();
  // a was backed up by its link and c is new, so sub/b is the first target that can have no
  // backup; the update is refused before any rename.
  EXPECT_EQ(report.reason,
            "\"sub\\b\": cannot keep a backup of sub/b (no second name: Too many links; cannot "
            "create a copy of sub/b: No space left on device)");
  EXPECT_EQ(Program(), before);
  // The second attempt can make copies, and counts links from zero again.
  full = closed_unflushed = false;
  links = 0;
  EXPECT_EQ(Install().outcome, Outcome::kDone);
  platform::SetFileOpsForTesting(nullptr);
  EXPECT_FALSE(closed_unflushed);
  EXPECT_EQ(Get(prog_ + "a") + Get(prog_ + "sub/b") + Get(prog_ + "c"), "new a, longernew bnew c");
  EXPECT_EQ(Program().size(), 5u);  // prog, a, c, sub, sub/b: no backup left

  // A real immutable target takes no link; its copy is made, the rename over
  // it fails, and every file is put back.
  List(ThreeFiles());
  const auto old = Program();
  if (!SetImmutable(prog_ + "sub/b", true))
    GTEST_SKIP() << "the file system or the user cannot make a file immutable here";
  report = Install();
  EXPECT_EQ(report.outcome, Outcome::kFailed);
  EXPECT_EQ(report.reason,
            "\"sub\\b\": cannot rename the copy over sub/b: Operation not permitted");
  EXPECT_EQ(Program(), old);
}

TEST_F(Update, AStartTakesForLeftoversOnlyTheNamesItGivesBesideListedFiles) {
  // The last is listed itself; sub/c was missing when the install was cut.
  const std::vector<std::string> kept = {"a.upd-Ab12C", "a.upd-Ab_2Cd", "b.upd-Ab12Cd",
                                         "a.upd-Ab12Cd.older", "a.upd-Ab12Cd"};
  // None of these names is taken as a leftover, and each keeps its bytes.
  for (const std::string& name : kept) Put(prog_ + name, "kept");
  // a.upd-xY3456 and its ".old" are leftovers beside the listed a, and are removed.
  for (const char* name : {"a", "a.upd-xY3456", "a.upd-xY3456.old"}) Put(prog_ + name, "a");
  // A backup whose file is missing is put back as sub/c.
  Put(prog_ + "sub/c.upd-Zz9999.old", "old c");
  List("a=1\r\na.upd-Ab12Cd=1\r\nsub\\c=1\r\n");
  // The manifest is refused because a is not in upd, yet the leftovers are still handled.
  EXPECT_EQ(Install().reason, "\"a\": not in upd");
  for (const std::string& name : kept) EXPECT_EQ(Get(prog_ + name), "kept") << name;
  EXPECT_FALSE(PathExists(prog_ + "a.upd-xY3456") || PathExists(prog_ + "a.upd-xY3456.old"));
  EXPECT_EQ(Get(prog_ + "sub/c"), "old c");
}

TEST_F(Update, AManifestThatCannotBeDeletedIsDoneOnceAndNeverInstalledAgain) {
  // The first run fakes the failing unlink; the second uses a truly immutable manifest.
  for (const bool real : {false, true}) {
    fs::remove_all(prog_);
    List(ThreeFiles("@RST@=1\r\n"));
    const std::string manifest = prog_ + "upd/manifest.qor";
    int copies = 0;
    platform::FileOps ops = platform::SystemFileOps();
    // Counts temporary copies: one per installed file.
    ops.open_temporary = [&](std::string& name) {
      ++copies;
      return platform::SystemFileOps().open_temporary(name);
    };
    ops.unlink = [&](const std::string& path) {
      // The fake refuses only the unlink of the manifest.
      if (!real && path == manifest) {
        errno = EPERM;
        return -1;
      }
      return platform::SystemFileOps().unlink(path);
    };
    if (real && !SetImmutable(manifest, true))
      GTEST_SKIP() << "the file system or the user cannot make a file immutable here";
    platform::SetFileOpsForTesting(&ops);
    int restarts = 0;
    auto restarter = [&](const std::string&) {
      ++restarts;
      return false;
    };
    testing::internal::CaptureStderr();
    const UpdateReport first = ApplyPendingUpdate(prog_, restarter);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.outcome, Outcome::kDone) << real;
    EXPECT_FALSE(first.already_installed);
    EXPECT_EQ(first.unclean, "upd/manifest.qor cannot be deleted: Operation not permitted");
    EXPECT_EQ(restarts, 1);  // as for any installed update
    EXPECT_EQ(copies, 3);
    EXPECT_EQ(said.rfind("velarno: update installed, but upd could not be cleaned: "
                         "upd/manifest.qor cannot be deleted",
                         0),
              0u)
        << said;
    // The word "clean" appears only once in what is printed.
    EXPECT_EQ(said.find("clean", said.find("clean") + 5), std::string::npos) << said;  // once
    ASSERT_TRUE(PathExists(manifest));
    EXPECT_FALSE(PathExists(prog_ + "upd/a"));  // the rest of upd went

    // Every later start finds it done: nothing copied, no restart, no word.
    for (int start = 0; start < 2; ++start) {
      testing::internal::CaptureStderr();
      // Later starts find every listed file matching and report already installed, copying
      // nothing.
      const UpdateReport later = ApplyPendingUpdate(prog_, restarter);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(later.outcome, Outcome::kDone);
      EXPECT_TRUE(later.already_installed);
      EXPECT_TRUE(later.files.empty());
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(copies, 3);
    EXPECT_EQ(Get(prog_ + "a") + Get(prog_ + "sub/b") + Get(prog_ + "c"),
              "new a, longernew bnew c");

    // A file changed since is no match: the update is installed again only
    // when its files are all still in upd; here they are not.
    Put(prog_ + "c", "changed");
    // Changed bytes in c break the match, and the files are gone from upd, so the manifest is
    // refused at its first entry.
    EXPECT_EQ(Install().reason, "\"a\": not in upd");
    Put(prog_ + "c", "new c");
    platform::SetFileOpsForTesting(nullptr);
    if (real) SetImmutable(manifest, false);
    // Everything matches again and the unlink works, so the manifest is finally removed.
    EXPECT_TRUE(Install().already_installed);  // and now it is cleaned
    EXPECT_FALSE(PathExists(manifest));
  }
}

TEST_F(Update, ARunningProgramIsReplacedNotWritten) {
  // A copy of /bin/sleep that runs for 60 seconds.
  const std::string program = Get("/bin/sleep");
  std::string path = prog_ + "sleepy";
  Put(path, program, 0755);
  char* argv[] = {path.data(), const_cast<char*>("60"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  List(Offer("sleepy", program + "trailing bytes"));
  // Linux refuses writes to a running executable with ETXTBSY; the install renames a new file over
  // it instead.
  EXPECT_EQ(Install().outcome, Outcome::kDone);
  EXPECT_EQ(Get(path), program + "trailing bytes");
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still running
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(Update, FolderFilesAndTreesGoWithoutFollowingLinks) {
  Put(root_ + "/keep/file", "kept");
  Put(prog_ + "t/a/b/f", "x");
  // Links to a folder and to a file outside the tree; their targets must survive.
  symlink((root_ + "/keep").c_str(), (prog_ + "t/a/b/dirlink").c_str());
  symlink((root_ + "/keep/file").c_str(), (prog_ + "t/a/b/filelink").c_str());
  // true when something was deleted; the second call finds nothing and returns false.
  EXPECT_TRUE(DeleteFolderFiles(prog_ + "t/a/b"));
  EXPECT_FALSE(DeleteFolderFiles(prog_ + "t/a/b"));  // nothing left
  EXPECT_FALSE(DeleteFolderFiles(prog_ + "none"));
  EXPECT_EQ(Get(root_ + "/keep/file"), "kept");
  // Either separator is accepted. With 0 only t/a/b goes; with 3 the whole chain up to t is
  // removed, as the checks show.
  EXPECT_TRUE(RemoveFolderTree(prog_, "t\\a/b", 0));
  EXPECT_FALSE(PathExists(prog_ + "t/a/b"));
  Put(prog_ + "t/a/b/f", "x");
  EXPECT_TRUE(RemoveFolderTree(prog_, "t/a\\b", 3));
  EXPECT_FALSE(PathExists(prog_ + "t"));
}

TEST_F(Update, TheToolWritesChecksAndAppliesManifests) {
  auto run = [&](const std::string& args, std::string& out, std::string& err) {
    const std::string command =
        LECTORIA_BIN_DIR "/velarno-update " + args + " >" + root_ + "/out 2>" + root_ + "/err";
    const int status = std::system(command.c_str());
    out = Get(root_ + "/out"), err = Get(root_ + "/err");
    // The tool's exit code, taken from the wait status that system returns.
    return WEXITSTATUS(status);
  };
  std::string out, err;
  Put(prog_ + "upd/sub/deep/b", "bee");
  Put(prog_ + "upd/a", "ay");
  Put(prog_ + "sub/deep/b", "old");
  // The manifest lists upd's files with backslash names and their CRCs, and --restart appends
  // "@RST@=1".
  ASSERT_EQ(run("manifest " + prog_ + "upd --restart", out, err), 0) << err;
  EXPECT_EQ(Get(prog_ + "upd/manifest.qor"),
            "a=" + CrcOf("ay") + "\r\nsub\\deep\\b=" + CrcOf("bee") + "\r\n@RST@=1\r\n");
  const std::string lines = "install a\ninstall sub\\deep\\b\nrestart\n";
  // check prints the planned steps and changes nothing, exiting with 0.
  EXPECT_EQ(run("check " + prog_, out, err), 0);
  EXPECT_EQ(out + Get(prog_ + "sub/deep/b"), lines + "old");
  EXPECT_EQ(run("apply " + prog_, out, err), 0);
  EXPECT_EQ(out + Get(prog_ + "sub/deep/b"), lines + "bee");
  // With nothing pending, check exits with 3.
  EXPECT_EQ(run("check " + prog_, out, err), 3);
  EXPECT_EQ(out, "no pending update\n");
  Put(prog_ + "upd/a", "ay");  // delivered again: every file is in place already
  List("a=" + CrcOf("ay") + "\r\n@RST@=1\r\n");
  // When every listed file already matches, apply says "already installed" and removes the
  // manifest.
  EXPECT_EQ(run("apply " + prog_, out, err), 0);
  EXPECT_EQ(out + err, "already installed\n");
  EXPECT_FALSE(PathExists(prog_ + "upd/manifest.qor"));
  List("gone=1\r\n");
  // A refusal exits with 1 and prints the reason.
  EXPECT_EQ(run("apply " + prog_, out, err), 1);
  EXPECT_EQ(out + err, "velarno-update: refused: \"gone\": not in upd\n");
  Put(prog_ + "upd/a=b", "x");
  // A file name holding '=' cannot be written into a manifest.
  EXPECT_EQ(run("manifest " + prog_ + "upd", out, err), 1);
  EXPECT_EQ(err, "velarno-update: a=b: a name may not hold '=', CR or LF\n");
  for (const std::string& bad :
       std::vector<std::string>{"", "check", "check a b", "fetch " + prog_, "apply " + prog_ + "a",
                                "manifest " + prog_ + "upd --reboot"}) {
    // Every usage error exits with 2 and prints the usage text.
    EXPECT_EQ(run(bad, out, err), 2) << bad;
    EXPECT_EQ(err.rfind("usage: velarno-update", 0), 0u) << bad;
  }
}

}  // namespace
