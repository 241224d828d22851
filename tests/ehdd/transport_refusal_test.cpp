// The transaction engine against refusals and lost servers: a proxy that
// offers only Basic, a portal that answers 403 to everything, a proxy that
// refuses our log-on, a working NTLM proxy, a server that drops every reply
// halfway and a server that is gone. Each refusal costs one box and a
// bounded number of requests and connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "ehdd/TEHDDClient.h"
#include "ehdd/TEHDDReply.h"
#include "ehdd/TSocketTCP.h"
#include "ehdd/TTransaccionHTTP.h"
#include "platform/MessageBox.h"
#include "tests/ehdd/engine_fixture.h"
#include "tests/ehdd/fake_peer.h"
#include "tests/support/TestServer.h"

namespace {

using engine_test::Clock;
using engine_test::Engine;
using engine_test::SecondsSince;

// Every box asked for, answered at once.
class BoxCount {
 public:
  BoxCount() {
    platform::SetMessageSink([this](const std::string& text, const std::string& caption, unsigned) {
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back(caption + "|" + text);
      return platform::kIdOk;
    });
  }
  ~BoxCount() { platform::SetMessageSink(nullptr); }
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> boxes_;
};

// The NTLM message a request carries, decoded; empty when there is none.
std::vector<uint8_t> NtlmMessage(const std::string& head) {
  const size_t at = head.find("Proxy-Authorization: NTLM ");
  if (at == std::string::npos) return {};
  const std::string b64 = head.substr(at + 26, head.find("\r\n", at) - at - 26);
  std::vector<uint8_t> m(b64.size());
  m.resize(Base64Decode(m.data(), m.size(), b64.data(), b64.size()));
  return m;
}

std::string Challenge(uint32_t flags) {
  std::vector<uint8_t> t2(48, 0);
  std::memcpy(t2.data(), "NTLMSSP", 8);
  t2[8] = 2;
  for (int i = 0; i < 4; ++i) t2[20 + i] = static_cast<uint8_t>(flags >> (8 * i));
  for (int i = 0; i < 8; ++i) t2[24 + i] = static_cast<uint8_t>(0x11 * i);
  std::string enc(Base64EncodedSize(t2.size()) + 1, '\0');
  enc.resize(Base64Encode(enc.data(), enc.size(), t2.data(), t2.size()));
  return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + enc +
         "\r\nContent-Length: 0\r\n\r\n";
}

const char* const kOfferNtlm =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
    "Content-Length: 11\r\n\r\nlog on now.";

TEST(TransportRefusal, AProxyOfferingOnlyBasicGetsOneRequestAndShowsOneBox) {
  std::atomic<int> requests{0};
  FakePeer proxy([&](const FakePeer::Request& r) {
    ++requests;
    FakePeer::Answer a;
    a.bytes =
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"aula\"\r\nContent-Length: 20\r\n\r\n"
        "<html>denied</html>\n";
    (void)r;
    return a;
  });
  BoxCount boxes;
  Engine e(proxy.port(), 2);
  const auto start = Clock::now();
  TEHDDReply first, second;
  e.Submit("CM=OS&OW=a", first);
  e.Submit("CM=CF&ID=1&IS=s", second);  // waits behind the refused one
  // Until the refused request's age: no handshake, no second connection,
  // the queued request still waiting.
  Dormir(1700);
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(proxy.connections(), 1);
  ASSERT_TRUE(first.semaphore.WaitFor(10000));
  ASSERT_TRUE(second.semaphore.WaitFor(10000));
  // Both fail by their age, not before: the refused request stayed sent.
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(second.status, 1);
  EXPECT_GE(SecondsSince(start), 1.9);
  // Submitted a moment later, the queued one may still be young when the
  // first is failed, and then goes out once on a new connection.
  EXPECT_LE(requests.load(), 2);
  EXPECT_LE(proxy.connections(), 2);
  EXPECT_EQ(boxes.Boxes(),
            (std::vector<std::string>{"ERROR |HTTP/1.1 407 Proxy Authentication Required"}));
}

TEST(TransportRefusal, APortalRefusingEveryRequestOnTheWireShowsOneBox) {
  for (const std::string status : {"403 Forbidden", "404 Not Found", "400 Bad Request"}) {
    std::atomic<int> requests{0};
    FakePeer portal([&](const FakePeer::Request&) {
      ++requests;
      FakePeer::Answer a;
      a.bytes = "HTTP/1.1 " + status + "\r\nContent-Length: 9\r\n\r\nlog in!\r\n";
      return a;
    });
    BoxCount boxes;
    Engine e(portal.port(), 1, 4);
    std::vector<std::unique_ptr<TEHDDReply>> replies;
    for (int i = 0; i < 10; ++i) {
      replies.push_back(std::make_unique<TEHDDReply>());
      e.Submit("CM=RD&OF=0&BS=4000&NB=1&ID=" + std::to_string(i) + "&IS=s", *replies.back());
    }
    for (auto& r : replies) {
      ASSERT_TRUE(r->semaphore.WaitFor(10000));
      EXPECT_EQ(r->status, 1);
    }
    // The window's worth went out once; the rest failed waiting (or, those
    // a moment younger, went out once more when the first were given up).
    EXPECT_GE(requests.load(), 4) << status;
    EXPECT_LE(requests.load(), 8) << status;
    EXPECT_LE(portal.connections(), 2) << status;
    EXPECT_EQ(boxes.Boxes(), (std::vector<std::string>{"ERROR |HTTP/1.1 " + status}));
  }
}

TEST(TransportRefusal, ARefusedLogOnIsNotTriedAgainAndShowsOneBox) {
  std::atomic<int> type3{0}, requests{0};
  FakePeer proxy([&](const FakePeer::Request& r) {
    FakePeer::Answer a;
    const std::vector<uint8_t> m = NtlmMessage(r.head);
    if (m.size() > 8 && m[8] == 1) {
      a.bytes = Challenge(kNtlmNegotiateOem);
    } else if (m.size() > 8 && m[8] == 3) {
      ++type3;
      a.bytes = kOfferNtlm;  // refused; the proxy hangs up, as squid does
      a.close = true;
    } else {
      ++requests;
      a.bytes = kOfferNtlm;
    }
    return a;
  });
  BoxCount boxes;
  Engine e(proxy.port(), 3);
  TEHDDReply reply;
  e.Submit("CM=OS&OW=a", reply);
  ASSERT_TRUE(reply.semaphore.WaitFor(10000));
  EXPECT_EQ(reply.status, 1);
  EXPECT_EQ(type3.load(), 1);
  // The dropped connection is dialled again (the request goes again), each
  // time later than the one before: a handful in 3 s, not thousands.
  EXPECT_GE(requests.load(), 2);
  EXPECT_LE(requests.load(), 8);
  EXPECT_LE(proxy.connections(), 8);
  EXPECT_EQ(boxes.Boxes(),
            (std::vector<std::string>{"ERROR |HTTP/1.1 407 Proxy Authentication Required"}));
}

TEST(TransportRefusal, AWorkingNtlmProxyShowsNoBox) {
  std::atomic<int> type3{0};
  FakePeer proxy([&](const FakePeer::Request& r) {
    FakePeer::Answer a;
    const std::vector<uint8_t> m = NtlmMessage(r.head);
    if (m.size() > 8 && m[8] == 1) {
      a.bytes = Challenge(kNtlmNegotiateUnicode);
    } else if (m.size() > 8 && m[8] == 3) {
      ++type3;
      a.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    } else if (type3.load() == 0) {
      a.bytes = kOfferNtlm;
    } else {
      a.bytes = FakePeer::Ok(r.id, "IS=S1&RT=1");
    }
    return a;
  });
  BoxCount boxes;
  Engine e(proxy.port(), 5);
  for (int i = 0; i < 3; ++i) {
    TEHDDReply reply;
    e.Submit("CM=OS&OW=a", reply);
    ASSERT_TRUE(reply.semaphore.WaitFor(10000));
    EXPECT_EQ(reply.status, 0);
  }
  EXPECT_EQ(type3.load(), 1);
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(TransportRefusal, AServerDroppingEveryReplyHalfwayIsDialledEverMoreSlowly) {
  std::atomic<int> requests{0};
  FakePeer peer([&](const FakePeer::Request& r) {
    ++requests;
    FakePeer::Answer a;
    const std::string whole = FakePeer::Ok(r.id, std::string(200, 'd'));
    a.bytes = whole.substr(0, whole.size() / 2);
    a.close = true;
    return a;
  });
  BoxCount boxes;
  Engine e(peer.port(), 3);
  TEHDDReply reply;
  e.Submit("CM=RD&OF=0&BS=4000&NB=1&ID=1&IS=s", reply);
  ASSERT_TRUE(reply.semaphore.WaitFor(10000));
  EXPECT_EQ(reply.status, 1);
  // Dialled again after 0, 0.1, 0.2, 0.4, 0.8, 1, 1 s...: the request went
  // out again each time, some 6 times in 3 s.
  EXPECT_GE(requests.load(), 3);
  EXPECT_LE(requests.load(), 8);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(TransportRefusal, ADroppedConnectionSendsItsRequestsAgainAndTheBackOffEndsWithAnAnswer) {
  std::atomic<int> requests{0};
  FakePeer peer([&](const FakePeer::Request& r) {
    FakePeer::Answer a;
    // Every other request is dropped unanswered.
    if (++requests % 2 == 1) {
      a.close = true;
    } else {
      a.bytes = FakePeer::Ok(r.id, "RT=1");
    }
    return a;
  });
  Engine e(peer.port(), 30);
  const auto start = Clock::now();
  for (int i = 0; i < 6; ++i) {
    TEHDDReply reply;
    e.Submit("CM=CF&ID=1&IS=s", reply);
    ASSERT_TRUE(reply.semaphore.WaitFor(10000));
    EXPECT_EQ(reply.status, 0);
  }
  EXPECT_EQ(requests.load(), 12);
  // Each answer ended the back-off: every drop was dialled again at once.
  EXPECT_LT(SecondsSince(start), 2.0);
}

TEST(TransportRefusal, AServerThatIsGoneFailsWhatWaitsAtOnceNotAtItsAge) {
  auto peer = std::make_unique<FakePeer>([](const FakePeer::Request& r) {
    FakePeer::Answer a;
    if (r.command.rfind("CM=RD", 0) == 0) {
      a.delay_ms = 60000;  // held until the peer goes
    } else {
      a.bytes = FakePeer::Ok(r.id, "RT=1");
    }
    return a;
  });
  Engine e(peer->port(), 30);  // the product's time-out
  TEHDDReply answered;
  e.Submit("CM=CF&ID=1&IS=s", answered);
  ASSERT_TRUE(answered.semaphore.WaitFor(5000));
  ASSERT_EQ(answered.status, 0);
  TEHDDReply held, queued;
  e.Submit("CM=RD&OF=0&BS=4000&NB=1&ID=1&IS=s", held);
  e.Submit("CM=CF&ID=2&IS=s", queued);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  peer.reset();  // the server goes, and its port with it
  ASSERT_TRUE(held.semaphore.WaitFor(5000));
  ASSERT_TRUE(queued.semaphore.WaitFor(5000));
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(queued.status, 1);
  EXPECT_LT(SecondsSince(start), 2.0);
  // A later request finds nobody either, and says so at once.
  TEHDDReply later;
  const auto later_start = Clock::now();
  e.Submit("CM=CF&ID=3&IS=s", later);
  ASSERT_TRUE(later.semaphore.WaitFor(5000));
  EXPECT_EQ(later.status, 1);
  EXPECT_LT(SecondsSince(later_start), 2.0);
}

TEST(TransportRefusal, TheRealServerClosingMidReplyIsNotDialledAtFullSpeed) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lectoria-midreply-XXXXXX";
  std::vector<char> dir(templ.begin(), templ.end());
  dir.push_back('\0');
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::filesystem::path root(dir.data());
  {
    TestServer server(root, root / "requests.log", {"--close-mid-reply"});
    ASSERT_NE(server.port(), 0);
    Engine e(server.port(), 3);
    TEHDDReply reply;
    e.Submit("CM=OS&OW=a", reply);
    ASSERT_TRUE(reply.semaphore.WaitFor(10000));
    EXPECT_EQ(reply.status, 1);
  }
  // Every session request the server saw is a line of its log.
  std::FILE* log = std::fopen((root / "requests.log").c_str(), "r");
  int lines = 0;
  if (log != nullptr) {
    for (int c; (c = std::fgetc(log)) != EOF;) lines += c == '\n';
    std::fclose(log);
  }
  EXPECT_GE(lines, 3);
  EXPECT_LE(lines, 8);
  std::filesystem::remove_all(root);
}

}  // namespace
