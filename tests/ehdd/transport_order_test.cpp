// The transaction engine's promises to its callers that a peer can break:
// requests that were on a lost connection go out again ahead of the ones
// still waiting for room in the window, and a reply never reaches past the
// size a caller gave for its buffer, whatever room the buffer really has.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ehdd/TEHDDClient.h"
#include "ehdd/TEHDDReply.h"
#include "ehdd/TSocketTCP.h"
#include "ehdd/TTransaccionHTTP.h"
#include "tests/ehdd/fake_peer.h"

namespace {

struct Engine {
  explicit Engine(uint16_t port) {
    socket.Connect("127.0.0.1", port);
    engine.SetServer("ehdd.example", 80);
    engine.SetSocket(&socket);
    engine.SetTimeout(10);
    engine.SetCallback(&TEHDDClient::OnRequestDone);
    engine.Launch();
    for (int i = 0; i < 500 && engine.running.load() == 0; ++i) Dormir(10);
  }
  ~Engine() { engine.StopAndJoin(); }
  TSocketTCP socket;
  TTransaccionHTTP engine;
};

// A window of two with five requests: two on the wire, three waiting. The
// first connection reads what comes and drops without an answer; on the
// next one the two that were out go first, then the waiting three, all in
// the order they were submitted.
TEST(TransportOrder, RequestsLostWithTheConnectionGoAgainAheadOfTheWaitingOnes) {
  const std::vector<std::string> commands = {"CM=OP&MD=1&FN=a&IS=s",
                                             "CM=RD&OF=0&BS=4000&NB=1&ID=a&IS=s", "CM=CF&ID=a&IS=s",
                                             "CM=OP&MD=1&FN=b&IS=s", "CM=CF&ID=b&IS=s"};
  std::mutex mutex;
  std::vector<std::string> first_connection;
  std::vector<std::string> again;
  FakePeer peer([&](const FakePeer::Request& r) {
    FakePeer::Answer a;
    std::lock_guard<std::mutex> lock(mutex);
    if (r.connection == 1) {
      first_connection.push_back(r.command);
      // The first request's answer is held back, then the line drops.
      a.delay_ms = first_connection.size() == 1 ? 300 : 0;
      a.close = true;
      return a;
    }
    again.push_back(r.command);
    a.bytes = FakePeer::Ok(r.id, "RET=0");
    return a;
  });
  Engine e(peer.port());
  e.engine.SetWindow(2);
  std::vector<std::unique_ptr<TEHDDReply>> replies;
  for (const std::string& command : commands) {
    replies.push_back(std::make_unique<TEHDDReply>());
    std::string id;
    e.engine.Submit(command, nullptr, 0, id, replies.back().get(), nullptr, 0);
  }
  EXPECT_EQ(e.engine.outstanding(), 2);
  EXPECT_EQ(e.engine.waiting(), 3u);
  for (auto& reply : replies) {
    ASSERT_TRUE(reply->semaphore.WaitFor(10000));
    EXPECT_EQ(reply->status, 0);
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(first_connection.empty());
  EXPECT_EQ(first_connection[0], commands[0]);
  EXPECT_EQ(again, commands);
}

// The caller's buffer has 64 bytes but gives 16 as its size: a reply of 16
// fills exactly those, one of 17 fails that request alone, and the bytes
// past 16 are never written either way. The stream stays in step for the
// request after.
TEST(TransportOrder, AReplyNeverReachesPastTheSizeTheCallerGave) {
  constexpr uint32_t kGiven = 16;
  constexpr size_t kRoom = 64;
  FakePeer peer([](const FakePeer::Request& r) {
    FakePeer::Answer a;
    size_t n = 8;
    if (r.command.find("NB=1&") != std::string::npos) n = kGiven;
    if (r.command.find("NB=2&") != std::string::npos) n = kGiven + 1;
    if (r.command.find("NB=3&") != std::string::npos) n = kRoom;
    a.bytes = FakePeer::Ok(r.id, std::string(n, 'd'));
    return a;
  });
  Engine e(peer.port());
  e.engine.SetWindow(4);
  unsigned char at[kRoom], past[kRoom], far[kRoom], after[kRoom];
  for (unsigned char* b : {at, past, far, after}) std::memset(b, 0xA5, kRoom);
  TEHDDReply r_at, r_past, r_far, r_after;
  // As the client does: the reply knows the buffer is the caller's.
  for (auto [r, b] : {std::pair{&r_at, at}, {&r_past, past}, {&r_far, far}, {&r_after, after}}) {
    r->receive = b;
    r->receive_size = kGiven;
  }
  std::string id;
  e.engine.Submit("CM=RD&NB=1&IS=s", nullptr, 0, id, &r_at, at, kGiven);
  e.engine.Submit("CM=RD&NB=2&IS=s", nullptr, 0, id, &r_past, past, kGiven);
  e.engine.Submit("CM=RD&NB=3&IS=s", nullptr, 0, id, &r_far, far, kGiven);
  e.engine.Submit("CM=RD&NB=4&IS=s", nullptr, 0, id, &r_after, after, kGiven);
  for (TEHDDReply* r : {&r_at, &r_past, &r_far, &r_after}) ASSERT_TRUE(r->semaphore.WaitFor(10000));

  EXPECT_EQ(r_at.status, 0);
  EXPECT_EQ(r_at.length, kGiven);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at), kGiven), std::string(kGiven, 'd'));
  EXPECT_EQ(r_past.status, 1) << "a reply one byte larger than the size given";
  EXPECT_EQ(r_far.status, 1) << "a reply as large as the buffer's real room";
  EXPECT_EQ(r_after.status, 0);
  EXPECT_EQ(r_after.length, 8u);
  for (unsigned char* b : {at, past, far, after}) {
    for (size_t i = kGiven; i < kRoom; ++i) ASSERT_EQ(b[i], 0xA5) << "byte " << i << " written";
  }
}

}  // namespace
