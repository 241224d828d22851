// The transaction engine against refusals and lost servers: a proxy that
// offers only Basic, a portal that answers 403 to everything, a proxy that
// refuses our log-on, working NTLM proxies, a server that drops every reply
// halfway, one that refuses dials for a moment and one that is gone. A
// refusal costs one box and fails its request as soon as the box has been
// shown, nothing sent again; a moment's refused dials cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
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

using engine_test::BoxSink;
using engine_test::Clock;
using engine_test::Engine;
using engine_test::SecondsSince;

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

TEST(TransportRefusal, AProxyOfferingOnlyBasicFailsEachRequestOnceItsBoxIsShown) {
  std::atomic<int> requests{0};
  FakePeer proxy([&](const FakePeer::Request&) {
    ++requests;
    FakePeer::Answer a;
    a.bytes =
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"aula\"\r\nContent-Length: 20\r\n\r\n"
        "<html>denied</html>\n";
    return a;
  });
  BoxSink boxes(true);
  Engine e(proxy.port(), 30);  // the product's time-out
  const auto start = Clock::now();
  TEHDDReply first, second;
  e.Submit("CM=OS&OW=a", first);
  e.Submit("CM=CF&ID=1&IS=s", second);  // waits behind the refused one
  // While the box is up the refused request waits for it.
  ASSERT_TRUE(boxes.WaitOpen());
  EXPECT_FALSE(first.semaphore.WaitFor(300));
  boxes.Close();
  // Then it fails at once, and the queued one goes out, is refused in
  // turn and fails with no box of its own.
  ASSERT_TRUE(first.semaphore.WaitFor(5000));
  ASSERT_TRUE(second.semaphore.WaitFor(5000));
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(second.status, 1);
  EXPECT_LT(SecondsSince(start), 10.0);  // far from their age
  // No handshake, nothing sent twice, one connection.
  EXPECT_EQ(requests.load(), 2);
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_EQ(boxes.Boxes(),
            (std::vector<std::string>{"ERROR |HTTP/1.1 407 Proxy Authentication Required"}));
}

// Until a request is answered a run of refusals shows one box, also once
// the line has emptied; an answer ends the run.
TEST(TransportRefusal, APortalShowsOneBoxPerRunOfRefusalsAndFailsThemAtOnce) {
  for (const std::string status : {"403 Forbidden", "404 Not Found", "400 Bad Request"}) {
    std::atomic<int> requests{0};
    FakePeer portal([&](const FakePeer::Request& r) {
      ++requests;
      FakePeer::Answer a;
      a.bytes = r.command.find("ID=ok") != std::string::npos
                    ? FakePeer::Ok(r.id, "RET=0")
                    : "HTTP/1.1 " + status + "\r\nContent-Length: 9\r\n\r\nlog in!\r\n";
      return a;
    });
    BoxSink boxes;
    Engine e(portal.port(), 30, 4);
    const auto start = Clock::now();
    auto run = [&](const std::vector<std::string>& ids) {
      std::vector<std::unique_ptr<TEHDDReply>> replies;
      for (const std::string& id : ids) {
        replies.push_back(std::make_unique<TEHDDReply>());
        e.Submit("CM=CF&ID=" + id + "&IS=s", *replies.back());
      }
      std::string statuses;
      for (auto& r : replies) {
        if (!r->semaphore.WaitFor(10000)) return std::string("never ended");
        statuses += std::to_string(r->status);
      }
      return statuses;
    };
    EXPECT_EQ(run({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}), "1111111111") << status;
    // The line is empty, nothing has been answered: the run goes on.
    EXPECT_EQ(run({"10"}), "1") << status;
    EXPECT_EQ(boxes.Boxes().size(), 1u) << status;
    EXPECT_EQ(run({"ok", "11"}), "01") << status;
    EXPECT_LT(SecondsSince(start), 10.0) << status;
    // Each went out once, on the one connection.
    EXPECT_EQ(requests.load(), 13) << status;
    EXPECT_EQ(portal.connections(), 1) << status;
    EXPECT_EQ(boxes.Boxes(), (std::vector<std::string>(2, "ERROR |HTTP/1.1 " + status)));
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
  BoxSink boxes;
  Engine e(proxy.port(), 30);
  const auto start = Clock::now();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(e.Call("CM=OS&OW=a"), 1);
  EXPECT_LT(SecondsSince(start), 10.0);
  // The first request was refused with our log-on and not sent again; the
  // second, on a new connection, is refused without one.
  EXPECT_EQ(type3.load(), 1);
  EXPECT_EQ(requests.load(), 2);
  EXPECT_EQ(proxy.connections(), 2);
  EXPECT_EQ(boxes.Boxes(),
            (std::vector<std::string>{"ERROR |HTTP/1.1 407 Proxy Authentication Required"}));
}

// The proxy takes the log-on, and the server answers the empty request
// that carried it `after_type3`: a refusal shows a box, and the request
// that waited for the log-on fails. The proxy hangs up after two answers
// and asks the next connection to log on again: only a 407 to the type 3
// blocks that. Five session requests end with `statuses`.
void LogOnTwice(const std::string& after_type3, const std::string& statuses, int boxes) {
  std::atomic<int> type3{0}, answered{0};
  std::mutex mutex;
  std::vector<int> logged_on;  // connections
  FakePeer proxy([&](const FakePeer::Request& r) {
    FakePeer::Answer a;
    const std::vector<uint8_t> m = NtlmMessage(r.head);
    std::lock_guard<std::mutex> lock(mutex);
    if (m.size() > 8 && m[8] == 1) {
      a.bytes = Challenge(kNtlmNegotiateUnicode);
    } else if (m.size() > 8 && m[8] == 3) {
      ++type3;
      logged_on.push_back(r.connection);
      a.bytes = "HTTP/1.1 " + after_type3 + "\r\nContent-Length: 0\r\n\r\n";
    } else if (std::find(logged_on.begin(), logged_on.end(), r.connection) == logged_on.end()) {
      a.bytes = kOfferNtlm;
    } else {
      a.bytes = FakePeer::Ok(r.id, "IS=S1&RT=1");
      a.close = ++answered == 2;
    }
    return a;
  });
  BoxSink sink;
  Engine e(proxy.port(), 5);
  std::string ended;
  for (int i = 0; i < 5; ++i) ended += std::to_string(e.Call("CM=OS&OW=a"));
  EXPECT_EQ(ended, statuses);
  EXPECT_EQ(type3.load(), 2);
  EXPECT_EQ(proxy.connections(), 2);
  EXPECT_EQ(sink.Boxes(), std::vector<std::string>(boxes, "ERROR |HTTP/1.1 " + after_type3));
}

TEST(TransportRefusal, AWorkingNtlmProxyShowsNoBox) {
  LogOnTwice("200 OK", "00000", 0);
}

TEST(TransportRefusal, AnAcceptedLogOnLeavesLaterLogOnsFree) {
  LogOnTwice("404 Not Found", "10010", 2);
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
  BoxSink boxes;
  Engine e(peer.port(), 3);
  EXPECT_EQ(e.Call("CM=RD&OF=0&BS=4000&NB=1&ID=1&IS=s"), 1);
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
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e.Call("CM=CF&ID=1&IS=s"), 0);
  EXPECT_EQ(requests.load(), 12);
  // Each answer ended the back-off: every drop was dialled again at once.
  EXPECT_LT(SecondsSince(start), 2.0);
}

// A peer that drops the connection and refuses dials for 3 s, twice with
// an answer between: what was on the wire and what came meanwhile go again
// once a dial works. A peer that is gone: once it has refused every dial
// for kServidorPerdidoMs, what waits fails, and so does a later request at
// once, all long before their age.
TEST(TransportRefusal, RefusedDialsAreABlipUntilTheyHaveLastedSeconds) {
  std::atomic<int> drops{0};
  auto peer = std::make_unique<FakePeer>([&](const FakePeer::Request& r) {
    FakePeer::Answer a;
    // The first arrival of each: its resend is answered.
    if (r.command.find("ID=drop" + std::to_string(drops.load())) != std::string::npos) {
      ++drops;
      a.refuse_ms = 3000;
    } else if (r.command.rfind("CM=RD", 0) == 0) {
      a.delay_ms = 60000;  // held until the peer goes
    } else {
      a.bytes = FakePeer::Ok(r.id, "RT=1");
    }
    return a;
  });
  Engine e(peer->port(), 30);  // the product's time-out
  BoxSink boxes;
  for (int d = 0; d < 2; ++d) {
    const auto start = Clock::now();
    TEHDDReply dropped, meanwhile;
    e.Submit("CM=CF&ID=drop" + std::to_string(d) + "&IS=s", dropped);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    e.Submit("CM=CF&ID=2&IS=s", meanwhile);
    ASSERT_TRUE(dropped.semaphore.WaitFor(15000));
    ASSERT_TRUE(meanwhile.semaphore.WaitFor(15000));
    EXPECT_EQ(dropped.status, 0) << d;
    EXPECT_EQ(meanwhile.status, 0) << d;
    EXPECT_GE(SecondsSince(start), 2.9) << d;
  }
  EXPECT_EQ(drops.load(), 2);

  TEHDDReply held, queued;
  e.Submit("CM=RD&OF=0&BS=4000&NB=1&ID=1&IS=s", held);
  e.Submit("CM=CF&ID=3&IS=s", queued);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  peer.reset();  // the server goes, and its port with it
  ASSERT_TRUE(held.semaphore.WaitFor(15000));
  ASSERT_TRUE(queued.semaphore.WaitFor(15000));
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(queued.status, 1);
  const double failed_after = SecondsSince(start);
  EXPECT_GE(failed_after, TTransaccionHTTP::kServidorPerdidoMs / 1000.0 - 0.1);
  EXPECT_LT(failed_after, 15.0);
  // A later request finds nobody either, and says so at once.
  TEHDDReply later;
  const auto later_start = Clock::now();
  e.Submit("CM=CF&ID=4&IS=s", later);
  ASSERT_TRUE(later.semaphore.WaitFor(5000));
  EXPECT_EQ(later.status, 1);
  EXPECT_LT(SecondsSince(later_start), 2.0);
  EXPECT_TRUE(boxes.Boxes().empty());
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
    EXPECT_EQ(e.Call("CM=OS&OW=a"), 1);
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
