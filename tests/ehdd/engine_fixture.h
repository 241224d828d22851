// A transaction engine of its own for the transport tests: on its own
// socket, connected to a peer on 127.0.0.1, stopped with the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/TThreadOSAL.h"
#include "ehdd/TEHDDClient.h"
#include "ehdd/TEHDDReply.h"
#include "ehdd/TSocketTCP.h"
#include "ehdd/TTransaccionHTTP.h"
#include "platform/MessageBox.h"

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
  // Submits and waits (10 s at most) for the end: the status, -1 when it
  // never ended.
  int32_t Call(const std::string& command) {
    TEHDDReply reply;
    Submit(command, reply);
    return reply.semaphore.WaitFor(10000) ? reply.status : -1;
  }
  TSocketTCP socket;
  TTransaccionHTTP engine;
};

// Every box asked for, in order; answered at once, or (held) kept open
// until the test closes it.
class BoxSink {
 public:
  explicit BoxSink(bool held = false) : closed_(!held) {
    platform::SetMessageSink([this](const std::string& text, const std::string& caption, unsigned) {
      std::unique_lock<std::mutex> lock(mutex_);
      boxes_.push_back(caption + "|" + text);
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(10), [this] { return closed_; });
      return platform::kIdOk;
    });
  }
  ~BoxSink() {
    Close();
    platform::SetMessageSink(nullptr);
  }
  BoxSink(const BoxSink&) = delete;
  BoxSink& operator=(const BoxSink&) = delete;
  bool WaitOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !boxes_.empty(); });
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> boxes_;
  bool closed_;
};

}  // namespace engine_test
