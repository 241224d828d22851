// A transaction engine of its own for the transport tests: on its own
// socket, connected to a peer on 127.0.0.1, stopped with the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/TThreadOSAL.h"
#include "ehdd/TEHDDClient.h"
#include "ehdd/TEHDDReply.h"
#include "ehdd/TSocketTCP.h"
#include "ehdd/TTransaccionHTTP.h"

namespace engine_test {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Engine {
  Engine(uint16_t port, int32_t timeout_s, int32_t window = 1) {
    socket.Connect("127.0.0.1", port);
    engine.SetServer("ehdd.example", 80);
    engine.SetSocket(&socket);
    engine.SetTimeout(timeout_s);
    engine.SetWindow(window);
    engine.SetCallback(&TEHDDClient::OnRequestDone);
    engine.Launch();
    for (int i = 0; i < 500 && engine.running.load() == 0; ++i) Dormir(10);
  }
  ~Engine() { engine.StopAndJoin(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  void Submit(const std::string& command, TEHDDReply& reply) {
    std::string id;
    engine.Submit(command, nullptr, 0, id, &reply, nullptr, 0);
  }
  TSocketTCP socket;
  TTransaccionHTTP engine;
};

}  // namespace engine_test
