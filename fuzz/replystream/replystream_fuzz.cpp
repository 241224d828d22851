// The whole reply stream as the transaction engine reads it: one or more
// replies (heads, reply blocks, data, error bodies, proxy handshakes) arrive
// through a socket pair, cut anywhere, while requests are on the wire; then
// the peer hangs up and the engine stops. Every request must end exactly
// once, with no more data than it was given room for; a request answered only by
// whole replies made for it gets exactly the bytes of one of them, and a
// request nothing answered is not completed.
//
// Input: byte 0 says how many requests go out (1 + bits 0-2), whether they
// give their own receive buffers (bit 3) and how the stream is cut (bits
// 4-7: pieces of 1 to 128 bytes, or all at once). The rest is the stream;
// "$0" to "$7" and the 12 bytes after them stand for the id of that
// request, its comma and blanks up to those 14 bytes, so a reply block
// keeps its length; "#0" to "#7" and 5 hexadecimal digits stand for a whole
// 200 reply to that request carrying that many bytes (at most 64 KiB + 1)
// derived from it (past 16 KiB they go straight into their buffer). A long
// stream is cut into at most 4096 pieces.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ehdd/TEHDDReply.h"
#include "ehdd/TSocketTCP.h"
#include "ehdd/TTransaccionHTTP.h"
#include "platform/MessageBox.h"
#include "tests/ehdd/fake_peer.h"

namespace {

constexpr int kMaxRequests = 8;
constexpr uint32_t kBufferSize = 20000;
constexpr uint32_t kMaxData = 1 << 16;

struct Request {
  std::string id;
  unsigned char buffer[kBufferSize] = {};
  // What may answer it: raw bytes of the input (a "$" token), or replies
  // made for it of these lengths.
  bool raw = false;
  std::vector<uint32_t> made;
};

Request g_requests[kMaxRequests];
int g_count = 0;
bool g_own_buffers = false;
std::mutex g_mutex;
std::vector<std::string> g_ended;  // the id of every request ended, in order

// Byte k of the data of a reply made for request n.
unsigned char Derived(int n, uint32_t k) {
  uint32_t x = k * 2654435761u ^ static_cast<uint32_t>(n + 1) * 0x9E3779B9u;
  x ^= x >> 15;
  return static_cast<unsigned char>(x);
}

// Exactly the digits of text, read as a hexadecimal number.
bool Hex(const std::string& text, uint32_t& value) {
  value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

void Done(TRespuestaHTTP& r) {
  if (r.status == 0) {
    if (r.data == nullptr) std::abort();
    if (g_own_buffers && r.length > kBufferSize) std::abort();
    if (!g_own_buffers && (r.length > kMaxData || r.data[r.length] != 0)) std::abort();
    // Every byte handed over is there to be read.
    volatile unsigned sum = 0;
    for (uint32_t k = 0; k < r.length; ++k) sum = sum + r.data[k];
    int n = 0;
    while (n < g_count && g_requests[n].id != r.id) ++n;
    if (n == g_count) std::abort();  // no such request
    const Request& q = g_requests[n];
    if (g_own_buffers && r.data != q.buffer) std::abort();
    if (!q.raw) {
      // Only replies made for it could answer it: one of them, byte for byte.
      if (std::find(q.made.begin(), q.made.end(), r.length) == q.made.end()) std::abort();
      for (uint32_t k = 0; k < r.length; ++k) {
        if (r.data[k] != Derived(n, k)) std::abort();
      }
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_ended.push_back(r.id);
}

// How many requests have ended; aborts when one ended twice or one that
// was never sent ended.
int Ended() {
  std::lock_guard<std::mutex> lock(g_mutex);
  int ended = 0;
  for (int i = 0; i < g_count; ++i) {
    const auto n = std::count(g_ended.begin(), g_ended.end(), g_requests[i].id);
    if (n > 1) std::abort();
    ended += static_cast<int>(n);
  }
  if (static_cast<size_t>(ended) != g_ended.size()) std::abort();
  return ended;
}

// Sends the bytes and waits (briefly) until the engine has taken them in
// and done what they ask, so the next piece arrives in a read of its own.
void Deliver(int fd, const char* bytes, size_t n, const TTransaccionHTTP& engine) {
  const uint64_t turn = engine.turns();
  size_t sent = 0;
  while (sent < n) {
    const ssize_t w = send(fd, bytes + sent, n - sent, MSG_NOSIGNAL);
    if (w <= 0) return;  // the engine hung up
    sent += static_cast<size_t>(w);
  }
  for (int i = 0; i < 200; ++i) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // A turn that took them in has ended.
  for (int i = 0; i < 200 && engine.turns() == turn; ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Takes in the requests the engine writes, so it never blocks on them.
void DrainRequests(int fd) {
  char sink[4096];
  while (recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    platform::SetMessageSink([](const std::string&, const std::string&, unsigned) { return 1; });
    return true;
  }();
  (void)quiet;
  const uint8_t control = size > 0 ? data[0] : 0;
  const std::string input(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                          size > 0 ? size - 1 : 0);
  g_count = 1 + (control & 7);
  g_own_buffers = (control & 8) != 0;
  const int cut = control >> 4;  // 0: all at once; else pieces of 1 << (cut - 1) bytes, at most 128
  const size_t piece = cut == 0 ? input.size() + 1 : size_t{1} << std::min(cut - 1, 7);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  {
    TSocketTCP socket;
    socket.SetTimeouts(1000, 2000);
    socket.Adopt(pair[0]);
    TTransaccionHTTP engine;
    engine.SetServer("ehdd.example", 80);
    engine.SetSocket(&socket);
    engine.SetTimeout(30);
    engine.SetWindow(g_count);
    engine.SetCallback(&Done);
    engine.Launch();
    for (int i = 0; i < 500 && engine.running.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < g_count; ++i) g_requests[i].id.clear();
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_ended.clear();
    }
    for (int i = 0; i < g_count; ++i) {
      Request& q = g_requests[i];
      std::string id;
      const std::string command = "CM=RD&OF=0&BS=4000&NB=1&ID=" + std::to_string(i) + "&IS=s";
      engine.Submit(command, nullptr, 0, id, nullptr, g_own_buffers ? q.buffer : nullptr,
                    g_own_buffers ? kBufferSize : kMaxData);
      q.id = id;
    }
    DrainRequests(pair[1]);
    for (int i = 0; i < g_count; ++i) {
      g_requests[i].raw = false;
      g_requests[i].made.clear();
    }
    // The stream, its ids and replies filled in.
    constexpr size_t kToken = 14;
    constexpr size_t kReply = 7;
    std::string stream;
    for (size_t i = 0; i < input.size(); ++i) {
      const int n = i + 1 < input.size() ? input[i + 1] - '0' : -1;
      uint32_t length = 0;
      if (input[i] == '$' && i + kToken <= input.size() && n >= 0 && n < g_count) {
        std::string id = g_requests[n].id + ",";
        id.resize(kToken, ' ');
        stream += id;
        g_requests[n].raw = true;
        i += kToken - 1;
      } else if (input[i] == '#' && i + kReply <= input.size() && n >= 0 && n < g_count &&
                 Hex(input.substr(i + 2, 5), length)) {
        length = std::min(length, kMaxData + 1);  // one past every bound is enough
        std::string made(length, '\0');
        for (uint32_t k = 0; k < length; ++k) made[k] = static_cast<char>(Derived(n, k));
        stream += FakePeer::Ok(g_requests[n].id, made);
        g_requests[n].made.push_back(length);
        i += kReply - 1;
      } else {
        stream += input[i];
      }
    }
    // A long stream goes in at most 4096 pieces.
    const size_t step = std::max(piece, (stream.size() + 4095) / 4096);
    for (size_t at = 0; at < stream.size(); at += step) {
      Deliver(pair[1], stream.data() + at, std::min(step, stream.size() - at), engine);
      DrainRequests(pair[1]);
    }
    // The peer hangs up, and the engine is stopped: whatever is still open
    // ends with it (a peer that hangs up is only taken as gone after seconds
    // of refused dials).
    shutdown(pair[1], SHUT_RDWR);
    engine.StopAndJoin();
  }
  // Every request ended, none twice.
  if (Ended() != g_count) std::abort();
  close(pair[1]);
  return 0;
}
