// The eHDD client through a real squid in front of ehdd-server: open, NTLM
// with any user accepted, NTLM with every log-on refused, Basic only, and
// everything refused with 403. A refusal costs one box and ends the session
// request as soon as it has been shown, nothing sent again; a working NTLM
// proxy costs none. Skipped, with the reason, where squid or its helper is
// missing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ehdd/ProxyDiscovery.h"
#include "ehdd/TEHDDClient.h"
#include "platform/MessageBox.h"
#include "tests/support/SquidProxy.h"
#include "tests/support/TestServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kProxyAuthBox = "ERROR |HTTP/1.1 407 Proxy Authentication Required";

class ThroughSquid : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lectoria-squidsrv-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "files");
    server_ = std::make_unique<TestServer>(root_ / "files", root_ / "server.log");
    ASSERT_NE(server_->port(), 0);
    platform::SetMessageSink([this](const std::string& text, const std::string& caption, unsigned) {
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back(caption + "|" + text);
      return platform::kIdOk;
    });
  }
  void TearDown() override {
    platform::SetMessageSink(nullptr);
    SetInternetSettings(nullptr);
    server_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The proxy as the user's Internet settings name it.
  void UseProxy(uint16_t port) {
    settings_.has_user = true;
    settings_.user.has_enable = true;
    settings_.user.proxy_enable = 1;
    settings_.user.has_server = true;
    settings_.user.proxy_server = "127.0.0.1:" + std::to_string(port);
    SetInternetSettings(&settings_);
  }
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  // Connects, which opens a session on the server; false when the client
  // gave up.
  bool Session(int32_t timeout_s) {
    TEHDDClient client;
    client.SetTimeout(timeout_s);
    try {
      client.Conectar("127.0.0.1", "alumno", server_->port());
    } catch (const std::string&) {
      return false;
    }
    return !client.session_id().empty();
  }

  // At the product's own time-out of 30 s, through a squid that refuses
  // it: the session request fails once the box is shown, long before its
  // age, and goes out once; squid logs it and any log-on, `requests` lines.
  void ExpectRefusal(SquidProxy::Auth auth, size_t requests, const std::string& box) {
    SquidProxy squid(auth);
    if (!squid.why_not().empty()) GTEST_SKIP() << squid.why_not();
    UseProxy(squid.port());
    const auto start = Clock::now();
    EXPECT_FALSE(Session(30));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    squid.Stop();
    EXPECT_EQ(squid.Requests().size(), requests);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{box}));
  }

  struct FixedSettings : InternetSettings {
    InternetSettingsValues user;
    bool has_user = false;
    bool Read(SettingsRoot root, InternetSettingsValues& values) override {
      values = root == SettingsRoot::kCurrentUser ? user : InternetSettingsValues{};
      return root == SettingsRoot::kCurrentUser && has_user;
    }
  };

  fs::path root_;
  std::unique_ptr<TestServer> server_;
  FixedSettings settings_;
  std::mutex mutex_;
  std::vector<std::string> boxes_;
};

TEST_F(ThroughSquid, AnOpenProxyCarriesTheSession) {
  SquidProxy squid(SquidProxy::Auth::kNone);
  if (!squid.why_not().empty()) GTEST_SKIP() << squid.why_not();
  UseProxy(squid.port());
  EXPECT_TRUE(Session(5));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ThroughSquid, AnNtlmProxyTakesOurLogOnWithoutABox) {
  SquidProxy squid(SquidProxy::Auth::kNtlm);
  if (!squid.why_not().empty()) GTEST_SKIP() << squid.why_not();
  UseProxy(squid.port());
  const auto start = Clock::now();
  EXPECT_TRUE(Session(30)) << squid.CacheLog();
  // The handshake's last request is answered by the server at once.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(squid.CacheLog().find("bad unicode"), std::string::npos) << squid.CacheLog();
  squid.Stop();
  // Asked for the log-on (407 for the request and the type 1), then let
  // the type 3's request and the session through.
  int refused = 0, passed = 0;
  for (const std::string& line : squid.Requests()) {
    refused += line.find("/407 ") != std::string::npos;
    passed += line.find("/200 ") != std::string::npos;
  }
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(passed, 2);
}

TEST_F(ThroughSquid, ARefusedLogOnIsTriedOnceAndShowsOneBox) {
  // The session request, the type 1 and the type 3.
  ExpectRefusal(SquidProxy::Auth::kNtlmRefused, 3, kProxyAuthBox);
}

TEST_F(ThroughSquid, AProxyOfferingOnlyBasicGetsNoHandshakeAndShowsOneBox) {
  ExpectRefusal(SquidProxy::Auth::kBasic, 1, kProxyAuthBox);
}

TEST_F(ThroughSquid, AProxyRefusingEverythingCostsOneBoxAtTheProductsTimeOut) {
  ExpectRefusal(SquidProxy::Auth::kDeny, 1, "ERROR |HTTP/1.1 403 Forbidden");
}

}  // namespace
