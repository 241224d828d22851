// Unit 1 of the sample course walked by lectoria-drive from ehdd-server,
// once directly and once through a real squid that asks for NTLM: the same
// pages, the same files drawn, the same requests at the server, and no
// box. Skipped, with the reason, where squid or its NTLM helper is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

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
};

// A fresh copy of the course served by its own ehdd-server, walked with the
// proxy given (none when empty).
Walk WalkUnitOne(const fs::path& course, const fs::path& root, const std::string& proxy_url) {
  Walk w;
  fs::create_directories(root / "course");
  fs::copy(course / "data", root / "course/data", fs::copy_options::recursive);
  fs::create_directories(root / "registry");
  fs::create_directories(root / "tmp");
  TestServer server(root / "course", root / "server.log");
  if (server.port() == 0) return w;
  // The registry has no Internet settings: the proxy comes from the
  // environment, and nothing there may bypass it.
  const std::string command =
      "env -u no_proxy -u NO_PROXY -u http_proxy -u HTTP_PROXY " +
      (proxy_url.empty() ? std::string() : "http_proxy=" + proxy_url + " ") +
      "LECTORIA_REGISTRY_DIR=" + (root / "registry").string() +
      " TMPDIR=" + (root / "tmp").string() + " " + kBin + "/lectoria-drive --course " +
      (root / "course").string() + " --unit 1 --server 127.0.0.1:" + std::to_string(server.port()) +
      " --out " + (root / "out").string() + " > " + (root / "stdout").string() + " 2> " +
      (root / "stderr").string();
  const int status = std::system(command.c_str());
  w.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  w.out = Read(root / "stdout");
  w.err = Read(root / "stderr");
  server.Kill();
  w.server_log = Read(root / "server.log");
  return w;
}

TEST(DriveThroughProxy, UnitOneWalksThroughAnNtlmSquidAsItDoesDirectly) {
  const fs::path course = fs::path(LECTORIA_SOURCE_DIR) / "build" / "course";
  ASSERT_TRUE(fs::is_directory(course / "data"))
      << course.string()
      << " is missing: build the sample course first (course/build build/course, as "
         "scripts/test and scripts/run do)";
  SquidProxy squid(SquidProxy::Auth::kNtlm);
  if (!squid.why_not().empty()) GTEST_SKIP() << squid.why_not();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lectoria-drive-proxy-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;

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

}  // namespace
