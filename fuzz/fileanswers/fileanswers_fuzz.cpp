// The file layer against a server whose answers come from the input: an
// open's IDF, RT and LN against the bytes its reads then serve, read
// answers shorter or longer than asked or refused, ids that name another
// file or none. The client opens, reads, seeks, closes and hints four files
// (two plain, two in a container) as the input says. Whatever the server
// says, nothing crashes or hangs; an open stands only on an answer with a
// file id, RT 1 and a length, and has that length; a read gives no more
// than was asked and the file holds, each byte the one the server serves
// at that offset under the id the open was given; a read that fails leaves
// the offset where it was; a seek moves within the length only.
//
// Input: 4 bytes per file (the bytes the server has, then what its opens
// and its reads are answered with), then operations of 3 bytes each.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/Checksums.h"
#include "base/TextUtils.h"
#include "ehdd/TEHDDCache.h"
#include "ehdd/TEHDDClient.h"
#include "platform/MessageBox.h"
#include "tests/ehdd/fake_peer.h"

namespace {

constexpr int kFiles = 4;
constexpr const char* kPaths[kFiles] = {"D:\\A.BIN", "D:\\B.BIN", "C:\\X.BIN", "C:\\Y.BIN"};
constexpr const char* kStore[kFiles] = {"data/A.BIN", "data/B.BIN", "data/c#/X.BIN",
                                        "data/c#/Y.BIN"};

// What the server does with one file.
struct Politica {
  uint32_t real = 0;  // bytes it has
  int idf = 0;        // 0 its own id, 1-3 the id of file (i + idf) % 4, 4 no file's, 5 none
  int rt = 0;         // 0 "1", 1 "0", 2 none, 3 "x"
  int ln = 0;         // 0 real, 1 real + d, 2 real - d, 3 "-1", 4 "4294967296", 5 none, 6 "12x"
  int rd = 0;         // its reads: 0 what there is, 1 d fewer, 2 d more, 3 none, 4 refused
  uint32_t d = 0;

  bool Valida() const { return idf != 5 && rt == 0 && ln <= 2; }
  uint32_t Longitud() const {
    return ln == 0 ? real : ln == 1 ? real + d : real - std::min(real, d);
  }
};

std::string Id(int file) {
  return CacheName(kStore[file]);
}

// Byte k of file j as the server serves it, inside what it has or past it.
unsigned char Content(int j, uint64_t k) {
  uint32_t x = static_cast<uint32_t>(k) * 2246822519u ^ static_cast<uint32_t>(j + 1) * 0x9E3779B9u;
  x ^= x >> 13;
  return static_cast<unsigned char>(x);
}

int FileOfId(const std::string& id) {
  for (int j = 0; j < kFiles; ++j) {
    if (Id(j) == id) return j;
  }
  return -1;
}

// The server's answer to a request, the files being as `files` says.
std::string Answer(const Politica* files, const std::string& id, const std::string& command) {
  std::map<std::string, std::string> kv;
  ParseKeyValues(command.data(), command.size(), kv, '&', '=');
  if (kv["CM"] == "OP") {
    int i = 0;
    while (i < kFiles && kStore[i] != kv["FN"]) ++i;
    if (i == kFiles) return FakePeer::Ok(id, "RT=0");
    const Politica& p = files[i];
    std::string text;
    if (p.idf < 4) text += "IDF=" + Id((i + p.idf) % kFiles) + "&";
    if (p.idf == 4) text += "IDF=ZZ&";
    if (p.rt != 2) text += std::string("RT=") + (p.rt == 0 ? "1" : p.rt == 1 ? "0" : "x") + "&";
    if (p.ln <= 2) text += "LN=" + std::to_string(p.Longitud());
    if (p.ln == 3) text += "LN=-1";
    if (p.ln == 4) text += "LN=4294967296";
    if (p.ln == 6) text += "LN=12x";
    return FakePeer::Ok(id, text);
  }
  if (kv["CM"] == "RD") {
    const int j = FileOfId(kv["ID"]);
    if (j < 0) return FakePeer::Ok(id, "");
    const Politica& p = files[j];
    if (p.rd == 4) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    const uint64_t of = std::strtoull(kv["OF"].c_str(), nullptr, 10);
    const uint64_t asked = std::strtoull(kv["BS"].c_str(), nullptr, 10) *
                           std::min<uint64_t>(std::strtoull(kv["NB"].c_str(), nullptr, 10), 64);
    uint64_t n = of < p.real ? std::min<uint64_t>(asked, p.real - of) : 0;
    if (p.rd == 1) n -= std::min<uint64_t>(n, p.d);
    if (p.rd == 2) n += p.d;
    if (p.rd == 3) n = 0;
    std::string data(n, '\0');
    for (uint64_t k = 0; k < n; ++k) data[k] = static_cast<char>(Content(j, of + k));
    return FakePeer::Ok(id, data);
  }
  return FakePeer::Ok(id, kv["CM"] == "OS" ? "IS=S1&RT=1" : "RET=0");
}

struct Abierto {
  TFicheroEHDD* file = nullptr;
  int store = -1;  // the file of the server its bytes come from (-1: none)
};

void Cerrar(TEHDDClient& client, Abierto& slot) {
  if (slot.file == nullptr) return;
  try {
    client.Cerrar(slot.file);
  } catch (const std::string&) {
  }
  slot = Abierto{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool set_up = [] {
    setenv("LECTORIA_REGISTRY_DIR", "/nonexistent-registry", 1);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    platform::SetMessageSink([](const std::string&, const std::string&, unsigned) { return 1; });
    return true;
  }();
  (void)set_up;
  if (size < kFiles * 4) return 0;
  Politica files[kFiles];
  for (int i = 0; i < kFiles; ++i) {
    const uint8_t* b = data + 4 * i;
    Politica& p = files[i];
    p.real = b[0] * 211u;
    p.idf = b[1] % 6;
    p.rt = (b[1] / 6) % 4;
    p.ln = b[2] % 7;
    p.rd = (b[2] / 7) % 5;
    p.d = b[3] * 37u + 1;
  }
  FakePeer server([&files](const FakePeer::Request& r) {
    FakePeer::Answer a;
    a.bytes = Answer(files, r.id, r.command);
    return a;
  });
  TEHDDCache::Destroy();
  {
    TEHDDClient client;
    client.SetTimeout(10);
    client.Mount("data", 'D');
    client.Mount("data\\c.dat", 'C');
    try {
      client.Conectar("127.0.0.1", "alumno", server.port());
    } catch (const std::string&) {
      std::abort();  // the server always answers the session
    }
    Abierto slots[4];
    std::vector<unsigned char> buffer;
    const size_t ops = std::min<size_t>((size - kFiles * 4) / 3, 48);
    for (size_t op = 0; op < ops; ++op) {
      const uint8_t* b = data + kFiles * 4 + 3 * op;
      Abierto& slot = slots[b[1] % 4];
      switch (b[0] % 5) {
        case 0: {  // open file b[2] into the slot
          Cerrar(client, slot);
          const int i = b[2] % kFiles;
          const Politica& p = files[i];
          try {
            slot.file = client.Abrir(kPaths[i], 0);
          } catch (const std::string&) {
            std::abort();  // no stop holds here
          }
          if ((slot.file != nullptr) != p.Valida()) std::abort();
          if (slot.file == nullptr) break;
          uint32_t length = 0, remaining = 0;
          client.Size(slot.file, length, remaining);
          if (length != p.Longitud() || remaining != length) std::abort();
          slot.store = p.idf < 4 ? (i + p.idf) % kFiles : -1;
          break;
        }
        case 1: {  // read b[2] * 331 bytes
          if (slot.file == nullptr) break;
          uint32_t length = 0, remaining = 0;
          client.Size(slot.file, length, remaining);
          const uint32_t at = client.Posicion(slot.file);
          const uint32_t asked = b[2] * 331u;
          buffer.assign(asked + 1, 0xA5);
          uint32_t got = 0;
          try {
            got = client.Leer(buffer.data(), 1, asked, slot.file);
          } catch (const std::string&) {
            if (client.Posicion(slot.file) != at) std::abort();
            break;
          }
          if (got > std::min(asked, remaining) || buffer[asked] != 0xA5) std::abort();
          if (client.Posicion(slot.file) != at + got) std::abort();
          if (got > 0 && slot.store < 0) std::abort();  // nothing is served under that id
          for (uint32_t k = 0; k < got; ++k) {
            if (buffer[k] != Content(slot.store, uint64_t{at} + k)) std::abort();
          }
          break;
        }
        case 2: {  // seek to b[2] * 211
          if (slot.file == nullptr) break;
          uint32_t length = 0, remaining = 0;
          client.Size(slot.file, length, remaining);
          const uint32_t at = client.Posicion(slot.file);
          const uint32_t to = b[2] * 211u;
          const int32_t r = client.Posicionar(slot.file, to, 0);
          if (r != (to > length ? -1 : 0)) std::abort();
          if (client.Posicion(slot.file) != (r == 0 ? to : at)) std::abort();
          break;
        }
        case 3:
          Cerrar(client, slot);
          break;
        case 4:
          client.Anticipar({kPaths[b[1] % kFiles], kPaths[b[2] % kFiles]});
          break;
      }
    }
    for (Abierto& slot : slots) Cerrar(client, slot);
  }
  TEHDDCache::Destroy();
  return 0;
}
