// An eHDD peer on 127.0.0.1 run inside the test: it reads requests off
// each connection and lets the test decide, request by request, what goes
// back (a reply, nothing for a while, bytes one at a time, a closed
// connection, every connection dropped and new ones refused for a while).
// With Forward it relays to a real server. Every wait ends when the peer is
// destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakePeer {
 public:
  struct Request {
    int connection = 0;   // 1 for the first connection accepted
    std::string head;     // request line and headers
    std::string id;       // empty for a request without the 32-byte prefix
    std::string command;  // the command text (a write's data follow in `data`)
    std::string data;
    std::string body;  // as it came
  };
  struct Answer {
    std::string bytes;   // sent back as they are
    int delay_ms = 0;    // wait before sending
    int trickle_ms = 0;  // wait before each byte
    bool close = false;  // close the connection after sending
    // Before sending: every connection is dropped (this one once the bytes
    // are sent) and new ones are refused for this long.
    int refuse_ms = 0;
  };
  using Handler = std::function<Answer(const Request&)>;

  explicit FakePeer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = Listen(0, &port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~FakePeer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (int fd : connections_) shutdown(fd, SHUT_RDWR);
      if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    }
    cv_.notify_all();
    acceptor_.join();
    for (auto& t : servers_) t.join();
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  uint16_t port() const { return port_; }
  int connections() const { return accepted_.load(); }
  std::vector<std::string> Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

  // A 200 reply carrying the reply block for the id and the data.
  static std::string Ok(const std::string& id, const std::string& data) {
    char block[64];
    std::snprintf(block, sizeof(block), "RET0%08X %s,", static_cast<unsigned>(data.size()),
                  id.c_str());
    std::string body(block);
    body.resize(32, ' ');
    body += data;
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // What the session and open commands are answered with by default.
  static std::string Session(const Request& r) { return Ok(r.id, "IS=S1&RT=1"); }
  static std::string Opened(const Request& r, size_t length) {
    return Ok(r.id, "IDF=F1&RT=1&LN=" + std::to_string(length));
  }

  // Passes a request (its head and body as they came) on to the server on
  // 127.0.0.1:port over `upstream` (connected on first use) and gives its
  // whole reply; empty when the server is gone or sent no whole reply.
  static std::string Forward(int& upstream, uint16_t port, const std::string& request) {
    if (upstream < 0) {
      upstream = socket(AF_INET, SOCK_STREAM, 0);
      timeval bound{10, 0};  // a server that never answers ends the forward
      setsockopt(upstream, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      if (connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return "";
    }
    if (send(upstream, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return "";
    std::string reply;
    char c;
    while (reply.size() < 65536) {
      if (recv(upstream, &c, 1, 0) != 1) return "";
      reply += c;
      if (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    const size_t cl = reply.find("Content-Length: ");
    const size_t n =
        cl == std::string::npos ? 0 : std::strtoul(reply.c_str() + cl + 16, nullptr, 10);
    const size_t head = reply.size();
    reply.resize(head + n);
    return RecvAll(upstream, reply.data() + head, n) ? reply : "";
  }

  // Sleeps up to ms; false when the peer is being destroyed.
  bool Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  }

 private:
  // A listening socket on 127.0.0.1:port (0: any port, given back).
  static int Listen(uint16_t port, uint16_t* bound) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (bound != nullptr) *bound = ntohs(a.sin_port);
    listen(fd, 8);
    return fd;
  }

  void Accept() {
    for (;;) {
      int fd = accept(listen_fd_, nullptr, nullptr);
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) {
        if (fd >= 0) close(fd);
        return;
      }
      if (fd < 0) {
        if (refuse_until_ == std::chrono::steady_clock::time_point{}) return;
        // Refusing: nothing listens on the port until the time is up.
        close(listen_fd_);
        listen_fd_ = -1;
        if (cv_.wait_until(lock, refuse_until_, [this] { return stopping_; })) return;
        refuse_until_ = {};
        listen_fd_ = Listen(port_, nullptr);
        continue;
      }
      const int one = 1;  // each answer goes out as it is sent
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      connections_.push_back(fd);
      const int number = ++accepted_;
      servers_.emplace_back([this, fd, number] { Serve(fd, number); });
    }
  }

  static bool RecvAll(int fd, char* out, size_t n) {
    for (size_t done = 0; done < n;) {
      ssize_t got = recv(fd, out + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  void Serve(int fd, int number) {
    for (;;) {
      Request r;
      r.connection = number;
      char c;
      while (r.head.size() < 65536) {
        if (recv(fd, &c, 1, 0) != 1) return Close(fd);
        r.head += c;
        if (r.head.size() >= 4 && r.head.compare(r.head.size() - 4, 4, "\r\n\r\n") == 0) break;
      }
      const size_t cl = r.head.find("Content-Length: ");
      const size_t length =
          cl == std::string::npos ? 0 : std::strtoul(r.head.c_str() + cl + 16, nullptr, 10);
      std::string body(length, '\0');
      if (length > 0 && !RecvAll(fd, body.data(), length)) return Close(fd);
      r.body = body;
      if (length >= 32 && body.compare(0, 3, "QOR") == 0) {
        const size_t c1 = body.find(','), c2 = body.find(',', c1 + 1);
        if (c1 < 32 && c2 < 32) r.id = body.substr(c1 + 1, c2 - c1 - 1);
        r.command = body.substr(32);
        const size_t wbd = r.command.find("&WBD=");
        if (r.command.compare(0, 5, "CM=WR") == 0 && wbd != std::string::npos) {
          r.data = r.command.substr(wbd + 5);
          r.command = r.command.substr(0, wbd + 5);
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(r.command);
      }
      const Answer answer = handler_(r);
      if (answer.delay_ms > 0 && !Wait(answer.delay_ms)) return Close(fd);
      if (answer.refuse_ms > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_until_ =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(answer.refuse_ms);
        if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
        for (int other : connections_)
          if (other != fd) shutdown(other, SHUT_RDWR);
      }
      if (answer.trickle_ms > 0) {
        for (char byte : answer.bytes) {
          if (!Wait(answer.trickle_ms) || send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return Close(fd);
        }
      } else if (!answer.bytes.empty()) {
        send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
      }
      if (answer.close || answer.refuse_ms > 0) return Close(fd);
    }
  }

  void Close(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown(fd, SHUT_RDWR);
    close(fd);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (*it == fd) {
        connections_.erase(it);
        break;
      }
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> servers_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point refuse_until_{};
  std::vector<int> connections_;
  std::vector<std::string> commands_;
  std::atomic<int> accepted_{0};
};
