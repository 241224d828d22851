// Unit 1 of the sample course walked by lectoria-drive from ehdd-server,
// once directly and once through a real squid that asks for NTLM: the same
// pages, the same files drawn, the same requests at the server, and no
// box. Skipped, with the reason, where squid or its NTLM helper is missing.
// Then through a relay that drops the connection at one request of the walk
// and refuses dials for 300 ms: the same pages, no box, and the session's
// audit in the store.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "tests/ehdd/fake_peer.h"
#include "tests/support/SquidProxy.h"
#include "tests/support/TestServer.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = LECTORIA_BIN_DIR;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Every PNG drawn, by name.
std::map<std::string, std::string> Pages(const fs::path& folder) {
  std::map<std::string, std::string> pages;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".png") pages[e.path().filename().string()] = Read(e.path());
  return pages;
}

struct Walk {
  int code = -1;
  std::string out, err, server_log;
  bool dropped = false;
};

// An upstream connection of the relay below, closed with the relayed
// connection whose thread holds it.
struct Upstream {
  int fd = -1;
  ~Upstream() {
    if (fd >= 0) close(fd);
  }
};

// A fresh copy of the course served by its own ehdd-server, walked with the
// proxy given (none when empty), or through a relay that drops at drop_at.
Walk WalkUnitOne(const fs::path& course, const fs::path& root, const std::string& proxy_url,
                 const std::string& drop_at = "") {
  Walk w;
  fs::create_directories(root / "course");
  fs::copy(course / "data", root / "course/data", fs::copy_options::recursive);
  fs::create_directories(root / "registry");
  fs::create_directories(root / "tmp");
  TestServer server(root / "course", root / "server.log");
  if (server.port() == 0) return w;
  // Between the walk and the server: a relay that passes every request on
  // and, at the first whose command holds drop_at, lets the server answer
  // it but drops the connection before the answer comes back, and refuses
  // dials for 300 ms.
  std::atomic<bool> dropped{false};
  std::optional<FakePeer> relay;
  if (!drop_at.empty()) {
    relay.emplace([&, to = server.port()](const FakePeer::Request& r) {
      thread_local Upstream upstream;  // each relayed connection has a thread of its own
      const bool drop = r.command.find(drop_at) != std::string::npos && !dropped.exchange(true);
      FakePeer::Answer a;
      a.bytes = FakePeer::Forward(upstream.fd, to, r.head + r.body);
      if (drop || a.bytes.empty()) {
        a.bytes.clear();
        a.refuse_ms = drop ? 300 : 0;
        a.close = true;
      }
      return a;
    });
  }
  const uint16_t port = relay ? relay->port() : server.port();
  // The registry has no Internet settings: the proxy comes from the
  // environment, and nothing there may bypass it.
  const std::string command =
      "env -u no_proxy -u NO_PROXY -u http_proxy -u HTTP_PROXY " +
      (proxy_url.empty() ? std::string() : "http_proxy=" + proxy_url + " ") +
      "LECTORIA_REGISTRY_DIR=" + (root / "registry").string() +
      " TMPDIR=" + (root / "tmp").string() + " " + kBin + "/lectoria-drive --course " +
      (root / "course").string() + " --unit 1 --server 127.0.0.1:" + std::to_string(port) +
      " --out " + (root / "out").string() + " > " + (root / "stdout").string() + " 2> " +
      (root / "stderr").string();
  const int status = std::system(command.c_str());
  w.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  w.out = Read(root / "stdout");
  w.err = Read(root / "stderr");
  relay.reset();
  w.dropped = dropped;
  server.Kill();
  w.server_log = Read(root / "server.log");
  return w;
}

fs::path SampleCourse() {
  return fs::path(LECTORIA_SOURCE_DIR) / "build" / "course";
}

fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

TEST(DriveThroughProxy, UnitOneWalksThroughAnNtlmSquidAsItDoesDirectly) {
  const fs::path course = SampleCourse();
  ASSERT_TRUE(fs::is_directory(course / "data"))
      << course.string()
      << " is missing: build the sample course first (course/build build/course, as "
         "scripts/test and scripts/run do)";
  SquidProxy squid(SquidProxy::Auth::kNtlm);
  if (!squid.why_not().empty()) GTEST_SKIP() << squid.why_not();
  const fs::path root = Scratch("lectoria-drive-proxy");
  ASSERT_FALSE(root.empty());

  const Walk direct = WalkUnitOne(course, root / "direct", "");
  ASSERT_EQ(direct.code, 0) << direct.err;
  const Walk proxied = WalkUnitOne(course, root / "proxied", squid.Url());
  ASSERT_EQ(proxied.code, 0) << proxied.err << squid.CacheLog();
  squid.Stop();

  EXPECT_EQ(proxied.out, direct.out);
  EXPECT_GT(Lines(direct.out), 0u);
  const auto direct_pages = Pages(root / "direct/out");
  EXPECT_FALSE(direct_pages.empty());
  EXPECT_TRUE(Pages(root / "proxied/out") == direct_pages);
  // The server saw the same requests, and the proxy really stood between.
  EXPECT_EQ(Lines(proxied.server_log), Lines(direct.server_log));
  int asked = 0, passed = 0;
  for (const std::string& line : squid.Requests()) {
    asked += line.find("/407 ") != std::string::npos;
    passed += line.find("/200 ") != std::string::npos;
  }
  EXPECT_GE(asked, 2);  // at least one log-on: the request, then the type 1
  EXPECT_GE(static_cast<size_t>(passed), Lines(direct.server_log));
  // No box: the handshake's steps are no error.
  EXPECT_EQ(proxied.err.find("box"), std::string::npos) << proxied.err;
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Where the walk's connection is dropped: the first request whose command
// holds the text.
struct DropPoint {
  const char* name;
  const char* command;
};

void PrintTo(const DropPoint& point, std::ostream* os) {
  *os << point.name;
}

class DriveThroughADrop : public testing::TestWithParam<DropPoint> {};

TEST_P(DriveThroughADrop, GivesTheSamePagesNoBoxAndTheAuditInTheStore) {
  const fs::path course = SampleCourse();
  ASSERT_TRUE(fs::is_directory(course / "data")) << course.string() << " is missing";
  const fs::path root = Scratch("lectoria-drive-drop");
  ASSERT_FALSE(root.empty());
  const Walk direct = WalkUnitOne(course, root / "direct", "");
  ASSERT_EQ(direct.code, 0) << direct.err;
  const Walk dropped = WalkUnitOne(course, root / "dropped", "", GetParam().command);
  ASSERT_EQ(dropped.code, 0) << dropped.err;
  EXPECT_TRUE(dropped.dropped);
  EXPECT_EQ(dropped.out, direct.out);
  EXPECT_GT(Lines(direct.out), 0u);
  EXPECT_TRUE(Pages(root / "dropped/out") == Pages(root / "direct/out"));
  EXPECT_EQ(dropped.err.find("box"), std::string::npos) << dropped.err;
  // This session's audit reached the store whole, both files.
  const fs::path work = "course/userdata/work/C001";
  const std::string audit = Read(root / "dropped" / work / "AUDIT.ALU");
  EXPECT_EQ(audit.rfind("ALUMNOVe1.0", 0), 0u);
  EXPECT_EQ(audit.size(), Read(root / "direct" / work / "AUDIT.ALU").size());
  EXPECT_EQ(Read(root / "dropped" / work / "AUDIT.BKP"), audit);
  std::error_code ec;
  fs::remove_all(root, ec);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DriveThroughADrop,
    testing::Values(DropPoint{"TheSession", "CM=OS"},
                    DropPoint{"TheFirstDocumentsOpen", "CLA001SI.TAE"},
                    DropPoint{"AReadPastAFilesFirstBlocks", "CM=RD&OF=64000"},
                    DropPoint{"TheLoadsAuditOpen", "MD=1&FN=userdata/work/C001/AUDIT.ALU"},
                    DropPoint{"TheBackupsWriteOpen", "MD=2&FN=userdata/work/C001/AUDIT.BKP"},
                    DropPoint{"TheAuditsWrite", "CM=WR"}),
    [](const testing::TestParamInfo<DropPoint>& info) { return info.param.name; });

}  // namespace
