// Proxy discovery rules, and the eHDD connection through a fake NTLM proxy
// on 127.0.0.1 that asks for the handshake and then answers the session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "ehdd/ProxyDiscovery.h"
#include "ehdd/TEHDDClient.h"
#include "ehdd/TTransaccionHTTP.h"
#include "platform/MessageBox.h"
#include "platform/registry/Registry.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/ehdd/fake_peer.h"
#include "tests/support/TestServer.h"

namespace {

class FixedSettings : public InternetSettings {
 public:
  InternetSettingsValues user, machine;
  bool has_user = false, has_machine = false;
  bool Read(SettingsRoot root, InternetSettingsValues& values) override {
    values = root == SettingsRoot::kCurrentUser ? user : machine;
    return root == SettingsRoot::kCurrentUser ? has_user : has_machine;
  }
};

TEST(ProxyDiscovery, ListAndBypassRules) {
  std::string host;
  int port = 0;
  ASSERT_TRUE(ChooseProxy("ftp=a:21;http=b:8080", "", "srv", host, port));
  EXPECT_EQ(host, "b");
  EXPECT_EQ(port, 8080);
  ASSERT_TRUE(ChooseProxy("c:3128;http=b:8080", "", "srv", host, port));
  EXPECT_EQ(host, "c");
  EXPECT_EQ(port, 3128);
  EXPECT_FALSE(ChooseProxy("c:3128", "x;srv", "srv", host, port));
  EXPECT_TRUE(ChooseProxy("c:3128", "SRV", "srv", host, port));  // exact, case-sensitive
  ASSERT_TRUE(ChooseProxy("noport", "", "srv", host, port));
  EXPECT_EQ(port, 80);
  EXPECT_FALSE(ChooseProxy("ftp=a:21", "", "srv", host, port));

  FixedSettings settings;
  SetInternetSettings(&settings);
  settings.has_user = true;
  settings.user.auto_config_url =
      "http://wpad/wpad.dat";  // finds nothing here: the manual values follow
  settings.user.has_enable = true;
  settings.user.proxy_enable = 0;
  settings.has_machine = true;
  settings.machine.has_enable = true;
  settings.machine.proxy_enable = 1;
  settings.machine.has_server = true;
  settings.machine.proxy_server = "m:3128";
  ASSERT_TRUE(FindServerProxy("srv", 80, host, port));
  EXPECT_EQ(host, "m");
  SetInternetSettings(nullptr);
}

// One connection at a time: 407 with the NTLM offer, then a challenge for
// the type 1; a type 3 is taken and its request, like every later one, is
// forwarded to the upstream server (without the proxy's header), whose reply
// comes back as it is. Without an upstream, nothing is forwarded.
class FakeNtlmProxy {
 public:
  explicit FakeNtlmProxy(bool good_challenge, uint16_t upstream_port = 0)
      : good_(good_challenge), upstream_port_(upstream_port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        Serve(c);
        close(c);
      }
    });
  }
  ~FakeNtlmProxy() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::atomic<bool> saw_type3{false};
  std::atomic<int> forwarded{0};

 private:
  static bool ReadRequest(int c, std::string& head, std::string& body) {
    head.clear();
    char ch;
    while (head.size() < 65536) {
      if (recv(c, &ch, 1, 0) != 1) return false;
      head += ch;
      if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    size_t at = head.find("Content-Length: ");
    size_t n = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
    body.assign(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(c, body.data() + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  static void Send(int c, const std::string& text) {
    send(c, text.data(), text.size(), MSG_NOSIGNAL);
  }

  // Sends the request upstream on this client's own connection and relays
  // the reply; false when the upstream is gone or sends no whole reply.
  bool Forward(int c, int& upstream, std::string head, const std::string& body) {
    if (upstream_port_ == 0) return false;
    const size_t auth = head.find("Proxy-Authorization: ");
    if (auth != std::string::npos) head.erase(auth, head.find("\r\n", auth) + 2 - auth);
    const std::string reply = FakePeer::Forward(upstream, upstream_port_, head + body);
    if (reply.empty()) return false;
    ++forwarded;
    Send(c, reply);
    return true;
  }

  void Serve(int c) {
    std::string head, body, pending;
    bool authenticated = false;
    int upstream = -1;
    while (ReadRequest(c, head, body)) {
      const size_t auth = head.find("Proxy-Authorization: NTLM ");
      if (auth != std::string::npos) {
        const std::string b64 = head.substr(auth + 26, head.find("\r\n", auth) - auth - 26);
        std::vector<uint8_t> msg(b64.size());
        size_t n = Base64Decode(msg.data(), msg.size(), b64.data(), b64.size());
        if (n >= 12 && std::memcmp(msg.data(), "NTLMSSP", 8) == 0 && msg[8] == 1) {
          std::vector<uint8_t> t2(48, 0);
          std::memcpy(t2.data(), "NTLMSSP", 8);
          t2[8] = good_ ? 2 : 3;
          for (int i = 0; i < 8; ++i) t2[24 + i] = static_cast<uint8_t>(i);
          std::string enc(Base64EncodedSize(t2.size()) + 1, '\0');
          enc.resize(Base64Encode(enc.data(), enc.size(), t2.data(), t2.size()));
          Send(c, "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " + enc +
                      "\r\nContent-Length: 0\r\n\r\n");
        } else if (n >= 64 && std::memcmp(msg.data(), "NTLMSSP", 8) == 0 && msg[8] == 3) {
          saw_type3 = true;
          authenticated = true;
          // The request that carried the type 3 goes on to the server, as a
          // real proxy sends it: its answer is the handshake's 200.
          if (!Forward(c, upstream, head, body)) break;
        }
        continue;
      }
      if (!authenticated) {
        Send(
            c,
            "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=x\r\n"
            "Content-Length: 4\r\n\r\nnope");
        continue;
      }
      if (!Forward(c, upstream, head, body)) break;
    }
    if (upstream >= 0) close(upstream);
  }

  bool good_;
  uint16_t upstream_port_;
  int fd_;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(NtlmProxy, SessionThroughTheProxy) {
  // The real server behind the proxy: it answers the handshake's last,
  // empty request itself.
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lectoria-ntlmproxy-XXXXXX";
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  TestServer server(templ, "");
  ASSERT_NE(server.port(), 0);
  FakeNtlmProxy proxy(true, server.port());
  FixedSettings settings;
  settings.has_user = true;
  settings.user.has_enable = true;
  settings.user.proxy_enable = 1;
  settings.user.has_server = true;
  settings.user.proxy_server = "127.0.0.1:" + std::to_string(proxy.port());
  SetInternetSettings(&settings);
  std::atomic<int> boxes{0};
  platform::SetMessageSink([&](const std::string&, const std::string&, unsigned) {
    ++boxes;
    return 1;
  });
  TEHDDClient client;
  client.SetTimeout(5);
  const auto start = std::chrono::steady_clock::now();
  client.Conectar("ehdd.example", "alumno", 80);  // never resolved: the proxy is dialled
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(client.session_id().empty());
  EXPECT_TRUE(proxy.saw_type3.load());
  EXPECT_EQ(proxy.forwarded.load(), 2);  // the type 3's empty request, then the session
  // The handshake's steps are no error.
  EXPECT_EQ(boxes.load(), 0);
  // The handshake answers one request at a time: none overlap here.
  EXPECT_EQ(client.transaccion()->window(), 1);
  platform::SetMessageSink(nullptr);
  SetInternetSettings(nullptr);
  std::filesystem::remove_all(templ);
}

TEST(NtlmProxy, ABadChallengeFailsWithoutHanging) {
  FakeNtlmProxy proxy(false);
  FixedSettings settings;
  settings.has_user = true;
  settings.user.has_enable = true;
  settings.user.proxy_enable = 1;
  settings.user.has_server = true;
  settings.user.proxy_server = "127.0.0.1:" + std::to_string(proxy.port());
  SetInternetSettings(&settings);
  platform::SetMessageSink([](const std::string&, const std::string&, unsigned) { return 1; });
  TEHDDClient client;
  client.SetTimeout(1);
  EXPECT_THROW(client.Conectar("ehdd.example", "alumno", 80), std::string);
  platform::SetMessageSink(nullptr);
  SetInternetSettings(nullptr);
}

}  // namespace

namespace {

TEST(ProxyDiscovery, NoProxyFollowsTheLinuxConvention) {
  EXPECT_TRUE(NoProxyBypasses("*", "ehdd.example.com"));
  EXPECT_TRUE(NoProxyBypasses("intranet, *", "ehdd.example.com"));
  // An entry names the host and its subdomains, with or without a dot in
  // front, in any case; never a name that merely ends the same way.
  for (const char* entry : {"example.com", ".example.com", "EXAMPLE.com", "example.com:8080"}) {
    EXPECT_TRUE(NoProxyBypasses(entry, "example.com")) << entry;
    EXPECT_TRUE(NoProxyBypasses(entry, "ehdd.Example.com")) << entry;
    EXPECT_TRUE(NoProxyBypasses(entry, "a.b.example.com")) << entry;
    EXPECT_FALSE(NoProxyBypasses(entry, "badexample.com")) << entry;
    EXPECT_FALSE(NoProxyBypasses(entry, "example.com.evil")) << entry;
  }
  EXPECT_TRUE(NoProxyBypasses(" localhost ,\t127.0.0.1 ", "127.0.0.1"));
  EXPECT_FALSE(NoProxyBypasses("127.0.0.1", "127.0.0.10"));
  EXPECT_TRUE(NoProxyBypasses("[::1]:80", "::1"));
  EXPECT_FALSE(NoProxyBypasses("", "example.com"));
  EXPECT_FALSE(NoProxyBypasses(",,.,", "example.com"));
  EXPECT_FALSE(NoProxyBypasses("**", "example.com"));  // only a lone star is every host

  // Through discovery: the environment's no_proxy by those rules...
  setenv("LECTORIA_REGISTRY_DIR", "/nonexistent-registry", 1);
  setenv("http_proxy", "http://env-proxy:3128/", 1);
  setenv("no_proxy", "localhost,.example.com", 1);
  std::string host;
  int port = 0;
  EXPECT_FALSE(FindServerProxy("ehdd.example.com", 80, host, port));
  EXPECT_TRUE(FindServerProxy("ehdd.example.org", 80, host, port));
  EXPECT_EQ(host, "env-proxy");
  unsetenv("no_proxy");
  setenv("NO_PROXY", "*", 1);
  EXPECT_FALSE(FindServerProxy("ehdd.example.org", 80, host, port));
  unsetenv("NO_PROXY");
  unsetenv("http_proxy");
  unsetenv("LECTORIA_REGISTRY_DIR");

  // ...and ProxyOverride by its own: the exact host only.
  FixedSettings settings;
  settings.has_user = true;
  settings.user.has_enable = true;
  settings.user.proxy_enable = 1;
  settings.user.has_server = true;
  settings.user.proxy_server = "reg-proxy:8080";
  settings.user.has_override = true;
  settings.user.proxy_override = "example.com;*";
  SetInternetSettings(&settings);
  EXPECT_TRUE(FindServerProxy("ehdd.example.com", 80, host, port));
  EXPECT_FALSE(FindServerProxy("example.com", 80, host, port));
  SetInternetSettings(nullptr);
}

TEST(ProxyDiscovery, AUserAndPasswordInHttpProxyAreNeverSentAndSaidOnce) {
  setenv("LECTORIA_REGISTRY_DIR", "/nonexistent-registry", 1);
  setenv("http_proxy", "http://ana:secreto@proxy.aula:3128/x@y", 1);
  testing::internal::CaptureStderr();
  std::string host;
  int port = 0;
  ASSERT_TRUE(FindServerProxy("srv", 80, host, port));
  EXPECT_EQ(host, "proxy.aula");
  EXPECT_EQ(port, 3128);
  ASSERT_TRUE(FindServerProxy("srv", 80, host, port));
  const std::string said = testing::internal::GetCapturedStderr();
  const size_t first = said.find("http_proxy: the user and password");
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("http_proxy:", first + 1), std::string::npos) << said;
  EXPECT_EQ(said.find("secreto"), std::string::npos);
  unsetenv("http_proxy");
  unsetenv("LECTORIA_REGISTRY_DIR");
}

TEST(ProxyDiscovery, RegistrySettingsComeFirst) {
  char pattern[] = "/tmp/lectoria-proxyreg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("LECTORIA_REGISTRY_DIR", pattern, 1);
  setenv("http_proxy", "http://env-proxy:3128/", 1);
  std::string host;
  int port = 0;
  ASSERT_TRUE(FindServerProxy("srv", 80, host, port));  // no registry key: the environment
  EXPECT_EQ(host, "env-proxy");
  namespace reg = platform::registry;
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  ASSERT_TRUE(reg::CreateKey(reg::Root::kCurrentUser, key));
  reg::Value enable;
  enable.type = reg::Type::kDword;
  enable.dword = 1;
  reg::Value server;
  server.text = "http=reg-proxy:8080";
  ASSERT_TRUE(reg::SetValue(reg::Root::kCurrentUser, key, "ProxyEnable", enable));
  ASSERT_TRUE(reg::SetValue(reg::Root::kCurrentUser, key, "ProxyServer", server));
  ASSERT_TRUE(FindServerProxy("srv", 80, host, port));
  EXPECT_EQ(host, "reg-proxy");
  EXPECT_EQ(port, 8080);
  unsetenv("http_proxy");
  unsetenv("LECTORIA_REGISTRY_DIR");
  std::filesystem::remove_all(pattern);
}

}  // namespace
