// The eHDD client with several callers at once: readers of every store
// sharing one small cache, a file rewritten while reads of it are on their
// way, a server that names files its own way, and a worker whose stop cuts
// its wait for the server short while others wait on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Checksums.h"
#include "ehdd/TEHDDCache.h"
#include "ehdd/TEHDDClient.h"
#include "platform/MessageBox.h"
#include "tests/ehdd/fake_peer.h"
#include "tests/support/TestServer.h"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

// Bytes that differ from file to file and from block to block.
std::string Contenido(size_t n, unsigned semilla) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + semilla * 17 + i / 4000) % 251);
  return s;
}

void Escribir(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Fichero {
  std::string virtual_path;
  std::string bytes;
};

// Files of 3,999 B to about 1 MB: a plain file and a volume member each.
std::vector<size_t> Tamanos() {
  return {3999, 4000, 4001, 64000, 64001, 200000, 450123, 1000000};
}

// Eight threads read the files through one client, each in its own order,
// with random seeks and lengths (some whole files in one call, some a few
// bytes), and compare every byte. What went wrong is counted, not stopped
// at, so a run reports all of it.
struct Lectores {
  std::atomic<int> cortas{0};    // reads that came back short
  std::atomic<int> erroneas{0};  // bytes that were not the file's
  std::atomic<int> nulas{0};     // opens that failed
  std::atomic<int> lanzadas{0};  // reads that threw

  void Correr(TEHDDClient& client, const std::vector<Fichero>& ficheros, int rondas) {
    std::vector<std::thread> hilos;
    for (unsigned t = 0; t < 8; ++t) {
      hilos.emplace_back([&, t] {
        std::mt19937 azar(1234 + t);
        std::vector<char> buffer;
        for (int r = 0; r < rondas; ++r) {
          const Fichero& f = ficheros[azar() % ficheros.size()];
          TFicheroEHDD* h = client.Abrir(f.virtual_path.c_str(), 0);
          if (h == nullptr) {
            ++nulas;
            continue;
          }
          try {
            for (int k = 0; k < 6; ++k) {
              const uint32_t at = azar() % static_cast<uint32_t>(f.bytes.size());
              uint32_t largo = 0;
              switch (azar() % 3) {
                case 0:
                  largo = static_cast<uint32_t>(f.bytes.size()) - at;
                  break;  // to the end
                case 1:
                  largo = 1 + azar() % 200000;
                  break;
                default:
                  largo = 1 + azar() % 5000;
                  break;
              }
              const uint32_t espera = std::min<uint32_t>(largo, f.bytes.size() - at);
              buffer.assign(largo, '\0');
              if (client.Posicionar(h, at, 0) != 0) {
                ++erroneas;
                continue;
              }
              const uint32_t got = client.Leer(buffer.data(), 1, largo, h);
              if (got != espera) ++cortas;
              if (std::memcmp(buffer.data(), f.bytes.data() + at, std::min(got, espera)) != 0) {
                ++erroneas;
              }
            }
          } catch (const std::string&) {
            ++lanzadas;
          }
          client.Cerrar(h);
        }
      });
    }
    for (auto& h : hilos) h.join();
  }
  void Comprobar() const {
    EXPECT_EQ(cortas.load(), 0) << "reads that came back short";
    EXPECT_EQ(erroneas.load(), 0) << "reads with bytes not of the file";
    EXPECT_EQ(nulas.load(), 0);
    EXPECT_EQ(lanzadas.load(), 0);
  }
};

class LectoresLocales : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lectoria-readers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/";
    TEHDDCache::Destroy();
    unsigned semilla = 0;
    for (size_t n : Tamanos()) {
      const std::string name = "F" + std::to_string(n) + ".BIN";
      Fichero plano{"G:\\" + name, Contenido(n, ++semilla)};
      Escribir(root_ + "data/plain/" + name, plano.bytes);
      Fichero miembro{"V:\\" + name, Contenido(n, ++semilla)};
      Escribir(root_ + "src/" + name, miembro.bytes);
      ficheros_.push_back(std::move(plano));
      ficheros_.push_back(std::move(miembro));
    }
    const std::string build = std::string(LECTORIA_BIN_DIR) + "/ehdd-volume build " + root_ +
                              "src " + root_ + "data/vol > /dev/null";
    ASSERT_EQ(std::system(build.c_str()), 0);
    client_.SetLocalRoot(root_);
    client_.AddLocalLetter('G', "");
    client_.AddLocalLetter('V', "");
    client_.Mount("data\\plain", 'G');
    client_.Mount("data\\vol.dat", 'V');
  }
  void TearDown() override {
    TEHDDCache::Destroy();
    fs::remove_all(root_);
  }
  std::string root_;
  std::vector<Fichero> ficheros_;
  TEHDDClient client_;
};

TEST_P(LectoresLocales, EightThreadsGetEveryByteOfEveryFileTheyRead) {
  if (GetParam()) {
    // A small slot file: blocks pushed out of memory land there, and leave
    // it again as its ring turns.
    ASSERT_EQ(TEHDDCache::Instance()->Iniciar("lectores", 64, root_ + "eHDD"), 0);
    ASSERT_TRUE(TEHDDCache::Instance()->persistente());
  }
  Lectores lectores;
  lectores.Correr(client_, ficheros_, 40);
  lectores.Comprobar();
}

INSTANTIATE_TEST_SUITE_P(ConYSinFicheroDeSlots, LectoresLocales, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Slots" : "Memoria";
                         });

class ClienteYServidor : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lectoria-rewrite-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "root" / "data");
    TEHDDCache::Destroy();
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    setenv("LECTORIA_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    platform::SetMessageSink(
        [](const std::string&, const std::string&, unsigned) { return platform::kIdOk; });
  }
  void TearDown() override {
    platform::SetMessageSink(nullptr);
    unsetenv("LECTORIA_REGISTRY_DIR");
    TEHDDCache::Destroy();
    fs::remove_all(dir_);
  }
  void Conectar(TEHDDClient& client, uint16_t port) {
    client.Mount("data", 'D');
    client.Conectar("127.0.0.1", "alumno", port);
  }
  std::string LeerTodo(TEHDDClient& client, TFicheroEHDD* f) {
    uint32_t length = 0;
    uint32_t remaining = 0;
    client.Size(f, length, remaining);
    std::string out(length, '\0');
    uint32_t total = 0;
    while (total < length) {
      const uint32_t got = client.Leer(out.data() + total, 1, length - total, f);
      if (got == 0) break;
      total += got;
    }
    out.resize(total);
    return out;
  }
  fs::path dir_;
};

TEST_F(ClienteYServidor, EightThreadsReadingFromTheServerGetEveryByte) {
  std::vector<Fichero> ficheros;
  unsigned semilla = 100;
  for (size_t n : Tamanos()) {
    const std::string name = "S" + std::to_string(n) + ".BIN";
    ficheros.push_back({"D:\\" + name, Contenido(n, ++semilla)});
    Escribir(dir_ / "root" / "data" / name, ficheros.back().bytes);
  }
  TestServer server(dir_ / "root", "");
  ASSERT_NE(server.port(), 0);
  TEHDDClient client;
  Conectar(client, server.port());
  Lectores lectores;
  lectores.Correr(client, ficheros, 12);
  lectores.Comprobar();
}

// A file read on from its start has its next range on the way when it is
// written anew, and another open of it comes before that range lands: what
// the late range brings is the old file, and the new open reads none of it.
TEST_F(ClienteYServidor, AReadAheadAskedForBeforeARewriteLeavesNoOldBytes) {
  const std::string viejo = Contenido(200000, 1);
  const std::string nuevo = Contenido(200000, 2);
  Escribir(dir_ / "root" / "data" / "re.bin", viejo);
  TestServer server(dir_ / "root", "", {"--latency-ms", "20"});
  ASSERT_NE(server.port(), 0);
  TEHDDClient client;
  Conectar(client, server.port());
  TFicheroEHDD* antes = client.Abrir("D:\\re.bin", 0);
  ASSERT_NE(antes, nullptr);
  std::vector<char> buffer(64000);
  // The first range came with the open; fetching the second sends the
  // third ahead, answered with the file as it is now.
  ASSERT_EQ(client.Leer(buffer.data(), 1, 64000, antes), 64000u);
  ASSERT_EQ(client.Leer(buffer.data(), 1, 64000, antes), 64000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TFicheroEHDD* w = client.Crear("D:\\re.bin");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(client.Escribir(nuevo.data(), static_cast<uint32_t>(nuevo.size()), w), nuevo.size());
  client.Cerrar(w);
  TFicheroEHDD* despues = client.Abrir("D:\\re.bin", 0);
  ASSERT_NE(despues, nullptr);
  // The reader that opened before the rewrite takes its range (what the
  // server had when it was asked: the old file) ...
  ASSERT_EQ(client.Leer(buffer.data(), 1, 60000, antes), 60000u);
  EXPECT_TRUE(std::string(buffer.data(), 60000) == viejo.substr(128000, 60000));
  client.Cerrar(antes);
  // ... and the open after it reads the new file: where that range lies
  // first, then whole.
  ASSERT_EQ(client.Posicionar(despues, 128000, 0), 0);
  ASSERT_EQ(client.Leer(buffer.data(), 1, 64000, despues), 64000u);
  EXPECT_TRUE(std::string(buffer.data(), 64000) == nuevo.substr(128000, 64000))
      << "the new open read bytes of the old file";
  ASSERT_EQ(client.Posicionar(despues, 0, 0), 0);
  const std::string leido = LeerTodo(client, despues);
  EXPECT_EQ(leido.size(), nuevo.size());
  EXPECT_TRUE(leido == nuevo) << "the new open read bytes of the old file";
  client.Cerrar(despues);
}

// A hint sent while the file is open for writing is answered with the file
// as it then stands; the open after the write's close must not take it.
TEST_F(ClienteYServidor, AHintSentWhileAFileIsWrittenIsNotTakenAfterItsClose) {
  const std::string nuevo = Contenido(200000, 3);
  Escribir(dir_ / "root" / "data" / "hint.bin", Contenido(1000, 4));
  TestServer server(dir_ / "root", "", {"--latency-ms", "20"});
  ASSERT_NE(server.port(), 0);
  TEHDDClient client;
  Conectar(client, server.port());
  TFicheroEHDD* w = client.Crear("D:\\hint.bin");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(client.Escribir(nuevo.data(), 100000, w), 100000u);
  client.Anticipar({"D:\\hint.bin"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the hint's answer is in
  ASSERT_EQ(client.Escribir(nuevo.data() + 100000, 100000, w), 100000u);
  client.Cerrar(w);
  TFicheroEHDD* r = client.Abrir("D:\\hint.bin", 0);
  ASSERT_NE(r, nullptr);
  uint32_t length = 0;
  uint32_t remaining = 0;
  client.Size(r, length, remaining);
  EXPECT_EQ(length, 200000u);
  EXPECT_TRUE(LeerTodo(client, r) == nuevo);
  client.Cerrar(r);
}

// A server that names its files otherwise never answers the read that went
// beside the first open under the path's cache name: the open does not wait
// for it, under the product's 30 s time-out.
TEST_F(ClienteYServidor,
       TheFirstOpenAgainstAServerNamingFilesItsOwnWayDoesNotWaitForTheReadBesideIt) {
  std::atomic<int> sin_respuesta{0};
  FakePeer peer([&](const FakePeer::Request& r) {
    FakePeer::Answer a;
    if (r.command.rfind("CM=OS", 0) == 0) {
      a.bytes = FakePeer::Session(r);
    } else if (r.command.rfind("CM=OP", 0) == 0) {
      a.bytes = FakePeer::Ok(r.id, "IDF=F1&RT=1&LN=6");
    } else if (r.command.rfind("CM=RD", 0) == 0) {
      if (r.command.find("&ID=F1&") != std::string::npos) {
        a.bytes = FakePeer::Ok(r.id, "right!");
      } else {
        ++sin_respuesta;  // an id it does not know: no answer at all
      }
    } else {
      a.bytes = FakePeer::Ok(r.id, "RET=0");
    }
    return a;
  });
  TEHDDClient client;
  client.SetTimeout(30);
  Conectar(client, peer.port());
  const auto antes = Reloj::now();
  TFicheroEHDD* f = client.Abrir("D:\\six.bin", 0);
  ASSERT_NE(f, nullptr);
  char text[6];
  ASSERT_EQ(client.Leer(text, 1, 6, f), 6u);
  EXPECT_EQ(std::string(text, 6), "right!");
  client.Cerrar(f);
  EXPECT_LT(Reloj::now() - antes, std::chrono::seconds(5));
  EXPECT_EQ(sin_respuesta.load(), 1);
}

// A peer that answers the open and every read of the file after `retraso`,
// or never when `retraso` is negative.
FakePeer::Handler Lento(const std::string& bytes, std::atomic<int>& retraso_ms) {
  return [&bytes, &retraso_ms](const FakePeer::Request& r) {
    FakePeer::Answer a;
    if (r.command.rfind("CM=OS", 0) == 0) {
      a.bytes = FakePeer::Session(r);
      return a;
    }
    if (r.command.rfind("CM=CF", 0) == 0) {
      a.bytes = FakePeer::Ok(r.id, "RET=0");
      return a;
    }
    const int retraso = retraso_ms.load();
    if (retraso < 0) return a;  // nothing, ever
    a.delay_ms = retraso;
    if (r.command.rfind("CM=OP", 0) == 0) {
      a.bytes = FakePeer::Opened(r, bytes.size());
    } else if (r.command.rfind("CM=RD", 0) == 0) {
      const size_t of = std::strtoul(r.command.c_str() + 9, nullptr, 10);
      a.bytes = FakePeer::Ok(r.id, bytes.substr(std::min(of, bytes.size()), 64000));
    }
    return a;
  };
}

// A worker's stop ends its wait for a server that does not answer within a
// few steps, as a stop (not as a lost connection or an absent file), and
// sends nothing more; a thread without a stop waiting at the same time is
// not cut short and gets its answer.
TEST_F(ClienteYServidor, AWorkersStopCutsItsOwnWaitShortAndNoOtherThreads) {
  const std::string bytes = Contenido(9000, 5);
  std::atomic<int> retraso{-1};
  FakePeer peer(Lento(bytes, retraso));
  TEHDDClient client;
  client.SetTimeout(30);
  Conectar(client, peer.port());
  std::atomic<bool> parar{false};
  std::string lanzado;
  Reloj::duration tras_parada{};
  std::thread trabajador([&] {
    TEHDDClient::ParadaDeHilo parada([&] { return parar.load(); });
    try {
      client.Abrir("D:\\nine.bin", 0);
    } catch (const std::string& texto) {
      lanzado = texto;
    }
    EXPECT_TRUE(TEHDDClient::HiloParado());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Another thread's open, answered a second from now.
  retraso = 1000;
  std::thread otro([&] {
    TFicheroEHDD* f = client.Abrir("D:\\nine.bin", 0);
    ASSERT_NE(f, nullptr);
    std::vector<char> buffer(9000);
    EXPECT_EQ(client.Leer(buffer.data(), 1, 9000, f), 9000u);
    EXPECT_TRUE(std::string(buffer.data(), 9000) == bytes);
    client.Cerrar(f);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto parada = Reloj::now();
  parar = true;
  trabajador.join();
  tras_parada = Reloj::now() - parada;
  EXPECT_EQ(lanzado, kErrorParada);
  EXPECT_LT(tras_parada, std::chrono::milliseconds(500));
  otro.join();
  // A stopped worker asks nothing more of the server (once the other
  // thread's close, sent without a wait, is in).
  auto cierres = [&peer] {
    int n = 0;
    for (const std::string& c : peer.Commands()) n += c.rfind("CM=CF", 0) == 0;
    return n;
  };
  for (int i = 0; i < 200 && cierres() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const size_t enviadas = peer.Commands().size();
  std::thread despues([&] {
    TEHDDClient::ParadaDeHilo parada([] { return true; });
    EXPECT_THROW(client.Abrir("D:\\nine.bin", 0), std::string);
  });
  despues.join();
  EXPECT_EQ(peer.Commands().size(), enviadas);
  EXPECT_FALSE(TEHDDClient::HiloParado()) << "the stop belongs to the thread that made it";
}

// A read a stop cut short throws the stop's text and leaves the offset where
// the read began; the answer that comes later is dropped, its reply kept
// alive until then, and the file reads whole afterwards.
TEST_F(ClienteYServidor, AReadCutShortByAStopLeavesTheOffsetAndItsLateAnswerHarmsNothing) {
  const std::string bytes = Contenido(150000, 6);
  std::atomic<int> retraso{0};
  FakePeer peer(Lento(bytes, retraso));
  TEHDDClient client;
  client.SetTimeout(30);
  Conectar(client, peer.port());
  TFicheroEHDD* f = client.Abrir("D:\\big.bin", 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(client.Posicionar(f, 100000, 0), 0);
  retraso = 800;  // the read of the range at 100000 comes late
  std::atomic<bool> parar{false};
  std::string lanzado;
  std::thread trabajador([&] {
    TEHDDClient::ParadaDeHilo parada([&] { return parar.load(); });
    std::vector<char> buffer(50000);
    try {
      client.Leer(buffer.data(), 1, 50000, f);
    } catch (const std::string& texto) {
      lanzado = texto;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  parar = true;
  trabajador.join();
  EXPECT_EQ(lanzado, kErrorParada);
  EXPECT_EQ(client.Posicion(f), 100000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the late answer is in
  retraso = 0;
  std::vector<char> buffer(50000);
  ASSERT_EQ(client.Leer(buffer.data(), 1, 50000, f), 50000u);
  EXPECT_TRUE(std::string(buffer.data(), 50000) == bytes.substr(100000));
  client.Cerrar(f);
}

}  // namespace
