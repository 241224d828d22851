// Sound read from and recorded to an eHDD server that goes away in the
// middle: the lost connection is reported, the playback cancelled, the
// recording not taken for a whole one, and nothing crashes or hangs.
#include "ehdd/TEHDDCache.h"
#include "tests/media/audio_support.h"
#include "tests/support/OggFixture.h"
#include "tests/support/TestServer.h"

namespace {

using audio_test::Banco;
using audio_test::EsperarQue;

// A test server over a folder whose data/ is mounted on D:, and a TAudio
// over the pumped device connected to it.
class AudioServidor : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lectoria-audio-server-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/root/data");
    TEHDDCache::Destroy();
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    setenv("LECTORIA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    server_ = std::make_unique<TestServer>(dir_ + "/root", dir_ + "/log");
    ASSERT_NE(server_->port(), 0);
    banco_ = std::make_unique<Banco>(NullAudioDevice::Pacing::kPumped, false);
    banco_->client.SetTimeout(1);
    banco_->client.Mount("data", 'D');
    banco_->client.Conectar("127.0.0.1", "alumno", server_->port());
    banco_->Iniciar();
  }
  void TearDown() override {
    banco_.reset();
    server_.reset();
    unsetenv("LECTORIA_REGISTRY_DIR");
    TEHDDCache::Destroy();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<Banco> banco_;
};

TEST_F(AudioServidor, ALostConnectionInAnOggReadCancelsThePlayback) {
  // Long enough that its blocks are not all fetched by the first reads.
  const std::string bytes = ogg_fixture::Mono22050(40.0, 0.6f);
  audio_test::EscribirFichero(dir_ + "/root/data/largo.ogg", bytes);
  Banco& banco = *banco_;
  banco.audio.PlayAudioOGG("D:\\largo.ogg");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(banco.BombearListo());
  server_.reset();
  int n = 0;
  while (banco.audio.Estado() == TAudio::kReproduciendo && n++ < 2000) banco.BombearListo();
  ASSERT_EQ(banco.audio.Estado(), TAudio::kCancelando);
  banco.device().Pump();
  ASSERT_TRUE(banco.EsperarAviso(TAudio::kCancelOGG));
  EXPECT_EQ(banco.EsperarMensajes(1),
            std::vector<std::string>{"Se ha perdido la conexi\xF3n con el servidor"});
  EXPECT_TRUE(banco.Fines().empty());
  banco.MientrasBombea([&] { banco.audio.CloseAudio(); });
  EXPECT_EQ(banco.audio.Estado(), TAudio::kInactivo);
}

// A short recording's frames wait in the client's write buffer: the server
// lost before its end fails the file's close, and the end says the
// recording is not complete (the page neither counts nor compares it).
TEST_F(AudioServidor, ARecordingWhoseCloseLosesTheServerIsNotComplete) {
  Banco& banco = *banco_;
  std::atomic<int> tramas{0};
  banco.audio.SetHookCompresorForTesting([&] { ++tramas; });
  banco.audio.GrabarAudioSTR("D:\\frase.STR");
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(banco.device().Pump());
  // The file is made on the server, and the last frame is on its way to
  // the buffer (no request).
  ASSERT_TRUE(EsperarQue([&] {
    return tramas.load() == 10 && std::filesystem::exists(dir_ + "/root/data/frase.STR");
  }));
  server_.reset();
  EXPECT_FALSE(banco.audio.FinGrabarFraseSTR());
  EXPECT_EQ(banco.EsperarMensajes(1),
            std::vector<std::string>{"Se ha perdido la conexi\xF3n con el servidor"});
  EXPECT_EQ(banco.Avisos(TAudio::kFinGrabacion), 0);
}

}  // namespace
