// The PortAudio layer over a fake host stream as unkind as PortAudio: it
// calls back from inside Start, keeps a clock of its own in seconds since
// some far epoch, may have no clock, and may ask for buffers faster than
// real time. Then stderr kept whole while the real library looks for
// devices.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/PortAudioDevice.h"
#include "tests/media/audio_support.h"
#include "tests/support/OggFixture.h"

namespace {

using audio_test::LeerFichero;

// A host stream whose clock the test sets (or the steady clock when
// reloj_real), calling back `primados` buffers from inside Start.
class HostFalso : public PortAudioHostStream {
 public:
  std::atomic<double> reloj{1.8e9};
  bool reloj_real = false;
  bool sin_reloj = false;
  int primados = 3;
  double latencia = 0.3;
  uint32_t frames = 2205;
  AudioStreamParams params;

  bool Open(const AudioStreamParams& p, Buffer buffer, void* wrapper, std::string*) override {
    params = p;
    buffer_ = buffer;
    wrapper_ = wrapper;
    return true;
  }
  bool Start(std::string*) override {
    Colgar(colgar_start);
    for (int i = 0; i < primados; ++i) Llamar();
    return true;
  }
  void Stop() override { Colgar(colgar_stop); }
  ~HostFalso() override {
    if (cerrado) cerrado->store(true);
  }
  double Now() override {
    if (sin_reloj) return 0;
    if (reloj_real) {
      return 1.8e9 +
             std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                 .count();
    }
    return reloj.load();
  }
  double Latency() override { return latencia; }

  void Llamar() {
    std::vector<int16_t> salida(frames, 7);
    buffer_(nullptr, salida.data(), frames, Now(), dac, wrapper_);
    ultima_salida = salida;
  }
  // A call of the library that does not return while the server is
  // stopped: until Soltar (or 10 s).
  void Soltar() {
    // Notified under the lock: the host may be closed as soon as the call
    // it releases returns.
    std::lock_guard<std::mutex> lock(colgado_mutex_);
    suelto_ = true;
    colgado_cv_.notify_all();
  }
  // The delay until this buffer is heard the host reports (< 0: none).
  double dac = -1;
  bool colgar_start = false;
  bool colgar_stop = false;
  std::shared_ptr<std::atomic<bool>> cerrado;
  std::vector<int16_t> ultima_salida;

 private:
  void Colgar(bool colgar) {
    if (!colgar) return;
    std::unique_lock<std::mutex> lock(colgado_mutex_);
    colgado_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return suelto_; });
  }

  Buffer buffer_ = nullptr;
  void* wrapper_ = nullptr;
  std::mutex colgado_mutex_;
  std::condition_variable colgado_cv_;
  bool suelto_ = false;
};

struct Registro {
  AudioStream* stream = nullptr;
  std::vector<uint32_t> tiempos;
  std::vector<uint32_t> tiempos_stream;  // the stream's TimeMs inside each callback
  int lanzar_en = -1;
};

int Callback(const int16_t*, int16_t* output, uint32_t frames, uint32_t time_ms, void* user) {
  auto* r = static_cast<Registro*>(user);
  r->tiempos.push_back(time_ms);
  r->tiempos_stream.push_back(r->stream != nullptr ? r->stream->TimeMs() : 0);
  if (output != nullptr) std::fill(output, output + frames, int16_t{1});
  if (static_cast<int>(r->tiempos.size()) - 1 == r->lanzar_en) throw std::runtime_error("x");
  return 0;
}

AudioStreamParams Ogg() {
  AudioStreamParams p;
  p.output_channels = 1;
  p.sample_rate = 22050;
  p.frames_per_buffer = 2205;
  return p;
}

// Opens a stream over the fake, as PortAudioDevice opens one over PortAudio.
std::unique_ptr<AudioStream> Abrir(std::unique_ptr<HostFalso> host, Registro* registro) {
  std::string reason;
  auto stream = OpenPortAudioStream(std::move(host), Ogg(), &Callback, registro, &reason);
  registro->stream = stream.get();
  return stream;
}

bool Sanos(const Registro& r) {
  for (size_t i = 0; i < r.tiempos.size(); ++i) {
    if (r.tiempos[i] == 0xFFFFFFFFu) return false;
    if (i > 0 && r.tiempos[i] < r.tiempos[i - 1]) return false;
    // Never later than the stream's own position at that moment.
    if (r.tiempos[i] > r.tiempos_stream[i]) return false;
  }
  return true;
}

TEST(PortAudioStream, CallbacksFromInsideStartAreTimedFromABaseTakenBeforeIt) {
  auto propio = std::make_unique<HostFalso>();
  HostFalso* host = propio.get();
  Registro r;
  auto stream = Abrir(std::move(propio), &r);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->TimeMs(), 0u);  // before the start
  std::string reason;
  ASSERT_TRUE(stream->Start(&reason));
  // Three buffers came from inside Start, before it returned: timed at 0,
  // not at 1.8e9 s past a base of 0.
  ASSERT_EQ(r.tiempos.size(), 3u);
  EXPECT_EQ(r.tiempos, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_TRUE(Sanos(r));
  host->reloj = host->reloj.load() + 0.25;
  EXPECT_EQ(stream->TimeMs(), 250u);
  host->Llamar();
  host->reloj = host->reloj.load() + 0.1;
  host->Llamar();
  EXPECT_NEAR(r.tiempos.back(), 350, 1);
  EXPECT_TRUE(Sanos(r));
  stream->Stop();
  EXPECT_EQ(stream->TimeMs(), 0u);
}

TEST(PortAudioStream, AHostWithoutAClockIsTimedByItsFirstBufferOrItsSamples) {
  // No clock before the start: the first buffer's own clock is the base.
  {
    auto propio = std::make_unique<HostFalso>();
    HostFalso* host = propio.get();
    host->primados = 0;
    Registro r;
    auto stream = Abrir(std::move(propio), &r);
    host->sin_reloj = true;
    std::string reason;
    ASSERT_TRUE(stream->Start(&reason));
    host->sin_reloj = false;
    host->Llamar();
    host->reloj = host->reloj.load() + 0.1;
    host->Llamar();
    EXPECT_EQ(r.tiempos, (std::vector<uint32_t>{0, 100}));
    EXPECT_EQ(stream->TimeMs(), 100u);
  }
  // No clock at all: the samples handed over.
  {
    auto propio = std::make_unique<HostFalso>();
    HostFalso* host = propio.get();
    host->sin_reloj = true;
    Registro r;
    auto stream = Abrir(std::move(propio), &r);
    std::string reason;
    ASSERT_TRUE(stream->Start(&reason));
    EXPECT_EQ(r.tiempos, (std::vector<uint32_t>{0, 100, 200}));
    EXPECT_EQ(stream->TimeMs(), 300u);
    EXPECT_TRUE(Sanos(r));
  }
}

// A device that takes its first buffers and then stalls (PulseAudio's start
// through ALSA does, for about a second): its time waits at the samples it
// took and goes on from there when it asks again, never reading the stall.
TEST(PortAudioStream, ADeviceThatStallsResumesItsTimeFromItsSamples) {
  auto propio = std::make_unique<HostFalso>();
  HostFalso* host = propio.get();
  Registro r;
  auto stream = Abrir(std::move(propio), &r);
  std::string reason;
  ASSERT_TRUE(stream->Start(&reason));  // three buffers taken: 300 ms
  host->reloj = host->reloj.load() + 0.2;
  EXPECT_EQ(stream->TimeMs(), 200u);
  host->reloj = host->reloj.load() + 1.0;
  EXPECT_EQ(stream->TimeMs(), 300u);  // stalled at the samples it has
  host->Llamar();
  EXPECT_EQ(r.tiempos.back(), 300u);
  host->reloj = host->reloj.load() + 0.05;
  EXPECT_EQ(stream->TimeMs(), 350u);
  host->reloj = host->reloj.load() + 0.05;
  host->Llamar();
  EXPECT_EQ(r.tiempos.back(), 400u);
  EXPECT_TRUE(Sanos(r));
}

TEST(PortAudioStream, ADeviceFasterThanRealTimeIsHeldToItsClock) {
  auto propio = std::make_unique<HostFalso>();
  HostFalso* host = propio.get();
  host->reloj_real = true;
  host->primados = 1;
  host->latencia = 0.1;  // it queues one buffer beyond the one playing
  Registro r;
  auto stream = Abrir(std::move(propio), &r);
  std::string reason;
  // The device's clock starts with the buffer it asks for inside Start: the
  // time is counted from before it, so a slow start cannot shorten it.
  const auto inicio = std::chrono::steady_clock::now();
  ASSERT_TRUE(stream->Start(&reason));
  // The host asks without pause, as ALSA's null PCM does.
  while (std::chrono::steady_clock::now() - inicio < std::chrono::milliseconds(450)) {
    host->Llamar();
  }
  const auto pasado = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - inicio)
                          .count();
  // One buffer per 100 ms of its clock and the one it queues, never more.
  EXPECT_LE(static_cast<long>(r.tiempos.size()), pasado / 100 + 2);
  EXPECT_GE(r.tiempos.size(), 4u);
  EXPECT_TRUE(Sanos(r));
  for (size_t i = 1; i < r.tiempos.size(); ++i) {
    EXPECT_GE(r.tiempos[i] + 100, i * 100) << i;  // each buffer at its own time
  }
}

TEST(PortAudioStream, ACallbackThatThrowsPlaysSilenceAndTheStreamGoesOn) {
  auto propio = std::make_unique<HostFalso>();
  HostFalso* host = propio.get();
  host->primados = 0;
  Registro r;
  r.lanzar_en = 0;
  auto stream = Abrir(std::move(propio), &r);
  std::string reason;
  ASSERT_TRUE(stream->Start(&reason));
  host->Llamar();
  EXPECT_EQ(host->ultima_salida, std::vector<int16_t>(2205, 0));
  host->reloj = host->reloj.load() + 0.1;
  host->Llamar();
  EXPECT_EQ(host->ultima_salida, std::vector<int16_t>(2205, 1));
  EXPECT_EQ(r.tiempos.size(), 2u);
}

// A host that reports when each buffer reaches the speaker: the stream's
// time is the sound heard, and a buffer is timed where it will be heard.
TEST(PortAudioStream, TimesAreTheSoundHeardWhenTheHostReportsTheSpeaker) {
  auto propio = std::make_unique<HostFalso>();
  HostFalso* host = propio.get();
  host->primados = 0;
  Registro r;
  auto stream = Abrir(std::move(propio), &r);
  std::string reason;
  ASSERT_TRUE(stream->Start(&reason));
  host->dac = 0.3;  // three buffers queued ahead of the speaker
  host->Llamar();
  EXPECT_EQ(r.tiempos.back(), 0u);
  EXPECT_EQ(stream->TimeMs(), 0u);  // nothing heard yet
  EXPECT_EQ(stream->MsHastaOir(100), 400u);
  host->reloj = host->reloj.load() + 0.35;
  EXPECT_EQ(stream->TimeMs(), 50u);
  host->dac = 0.05;
  host->Llamar();
  EXPECT_EQ(r.tiempos.back(), 100u);
  EXPECT_EQ(stream->TimeMs(), 50u);
  EXPECT_EQ(stream->MsHastaOir(200), 150u);
  // Never past the samples handed over, whatever the clock says.
  host->reloj = host->reloj.load() + 5.0;
  EXPECT_EQ(stream->TimeMs(), 200u);
  EXPECT_EQ(stream->MsHastaOir(200), 0u);
  EXPECT_EQ(stream->LatencyMs(), 300u);
}

// Without the speaker's time, a buffer is heard its latency after it was
// handed over.
TEST(PortAudioStream, WithoutTheSpeakerATimeIsHeardALatencyAfterIt) {
  auto propio = std::make_unique<HostFalso>();
  HostFalso* host = propio.get();
  host->primados = 0;
  Registro r;
  auto stream = Abrir(std::move(propio), &r);
  std::string reason;
  ASSERT_TRUE(stream->Start(&reason));
  host->Llamar();
  EXPECT_EQ(stream->MsHastaOir(100), 400u);
  host->reloj = host->reloj.load() + 0.4;
  EXPECT_EQ(stream->MsHastaOir(100), 0u);
}

// A host whose start does not return (a stopped sound server): Start comes
// back at the deadline playing silence on the fallback device, while the
// library's thread is held every other open fails at once, and the host
// stream is closed on that thread once its call returns.
TEST(PortAudioStream, AStartThatHangsIsLeftAndPlaysSilenceInItsPlace) {
  NullAudioDevice respaldo(NullAudioDevice::Pacing::kPumped);
  auto cerrado = std::make_shared<std::atomic<bool>>(false);
  auto propio = std::make_unique<HostFalso>();
  HostFalso* host = propio.get();
  host->primados = 0;
  host->colgar_start = true;
  host->cerrado = cerrado;
  Registro r;
  std::string reason;
  auto stream = OpenPortAudioStream(std::move(propio), Ogg(), &Callback, &r, &reason, &respaldo);
  ASSERT_NE(stream, nullptr) << reason;
  r.stream = stream.get();
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_TRUE(stream->Start(&reason)) << reason;
  const auto ms = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
  };
  EXPECT_GE(ms(inicio), static_cast<long>(kPlazoHostMs) - 50);
  EXPECT_LE(ms(inicio), static_cast<long>(kPlazoHostMs) + 500);
  EXPECT_TRUE(stream->Averiado());
  EXPECT_EQ(stream->SilencioMaximoMs(), 0u);  // silence is not watched
  ASSERT_TRUE(respaldo.Running());
  ASSERT_TRUE(respaldo.Pump());
  EXPECT_EQ(r.tiempos.size(), 1u);
  // Another stream while the thread is held: refused at once, with why.
  Registro otro;
  inicio = std::chrono::steady_clock::now();
  auto segundo = OpenPortAudioStream(std::make_unique<HostFalso>(), Ogg(), &Callback, &otro,
                                     &reason, &respaldo);
  EXPECT_EQ(segundo, nullptr);
  EXPECT_LE(ms(inicio), 300);
  EXPECT_NE(reason.find("did not answer"), std::string::npos) << reason;
  inicio = std::chrono::steady_clock::now();
  stream.reset();
  EXPECT_LE(ms(inicio), 300);
  EXPECT_FALSE(cerrado->load());
  // The server goes on: the late start returns, its buffers reach nothing,
  // and the host stream is closed there.
  host->Soltar();
  ASSERT_TRUE(PortAudioHostLibre(3000));
  EXPECT_TRUE(cerrado->load());
  EXPECT_EQ(r.tiempos.size(), 1u);
}

// A started stream over a host that calls back `primados` buffers from
// inside Start; with `colgar_stop` its stop (and abort) hangs until Soltar.
struct StreamFalso {
  explicit StreamFalso(int primados, bool colgar_stop = false) {
    auto propio = std::make_unique<HostFalso>();
    host = propio.get();
    host->primados = primados;
    host->colgar_stop = colgar_stop;
    host->cerrado = cerrado;
    stream = Abrir(std::move(propio), &r);
    std::string reason;
    EXPECT_TRUE(stream->Start(&reason));
  }
  std::shared_ptr<std::atomic<bool>> cerrado = std::make_shared<std::atomic<bool>>(false);
  HostFalso* host = nullptr;
  Registro r;
  std::unique_ptr<AudioStream> stream;
};

// A host that reports no delay yet takes buffers ahead of its clock (ALSA's
// null PCM): they are heard at their time on the clock, not when taken.
TEST(PortAudioStream, ABufferTakenAheadIsHeardNoSoonerThanItsClock) {
  StreamFalso f(0);
  f.host->dac = 0;
  f.host->Llamar();
  f.host->Llamar();  // 100 ms ahead of the clock
  EXPECT_EQ(f.stream->MsHastaOir(200), 200u);
  f.host->reloj = f.host->reloj.load() + 0.15;
  EXPECT_EQ(f.stream->TimeMs(), 150u);
  EXPECT_EQ(f.stream->MsHastaOir(200), 50u);
}

TEST(PortAudioStream, AStopThatHangsReturnsAtTheDeadline) {
  StreamFalso c(1, true);
  auto& stream = c.stream;
  auto* host = c.host;
  auto& cerrado = c.cerrado;
  EXPECT_FALSE(stream->Averiado());
  EXPECT_GE(stream->SilencioMaximoMs(), 2500u);
  const auto inicio = std::chrono::steady_clock::now();
  stream->Stop();
  const auto pasado = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - inicio)
                          .count();
  EXPECT_LE(pasado, static_cast<long>(kPlazoHostMs) + 500);
  EXPECT_TRUE(stream->Averiado());
  EXPECT_TRUE(stream->Colgado());
  stream.reset();
  host->Soltar();
  ASSERT_TRUE(PortAudioHostLibre(3000));
  EXPECT_TRUE(cerrado->load());
}

// A stream aborted without waiting over a host whose abort hangs: the
// caller is back at once, no buffer reaches the engine after it, and the
// host is closed once its call returns.
TEST(PortAudioStream, AnAbortNotWaitedForLeavesTheHostBehind) {
  StreamFalso c(1, true);
  const auto inicio = std::chrono::steady_clock::now();
  c.stream->AbortarSinEsperar();
  c.stream.reset();
  EXPECT_LE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(300));
  c.host->Llamar();
  EXPECT_EQ(c.r.tiempos.size(), 1u);
  EXPECT_EQ(c.host->ultima_salida, std::vector<int16_t>(2205, 0));
  EXPECT_FALSE(c.cerrado->load());
  c.host->Soltar();
  ASSERT_TRUE(PortAudioHostLibre(3000));
  EXPECT_TRUE(c.cerrado->load());
}

// A device whose host streams are fed by a thread of their own every 100 ms,
// as a sound server feeds them, until the server "dies": then no buffer
// comes again and a stop returns at once (as over a closed socket).
class DispositivoServidor : public AudioDevice {
 public:
  DispositivoServidor() {
    alimentador_ = std::thread([this] {
      while (!terminar_.load()) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (vivo_.load() && actual_ != nullptr && actual_->corriendo) actual_->Llamar();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~DispositivoServidor() override {
    terminar_.store(true);
    alimentador_.join();
  }
  void Morir() { vivo_.store(false); }
  void Revivir() { vivo_.store(true); }

  std::unique_ptr<AudioStream> OpenDefaultStream(const AudioStreamParams& params,
                                                 AudioCallback callback, void* user,
                                                 std::string* reason) override {
    auto host = std::make_unique<Host>(*this);
    return OpenPortAudioStream(std::move(host), params, callback, user, reason);
  }

 private:
  class Host : public HostFalso {
   public:
    explicit Host(DispositivoServidor& d) : d_(d) {
      reloj_real = true;
      primados = 0;
      latencia = 0.2;
    }
    ~Host() override {
      std::lock_guard<std::mutex> lock(d_.mutex_);
      if (d_.actual_ == this) d_.actual_ = nullptr;
    }
    bool Start(std::string* reason) override {
      std::lock_guard<std::mutex> lock(d_.mutex_);
      corriendo = true;
      d_.actual_ = this;
      return HostFalso::Start(reason);
    }
    void Stop() override {
      std::lock_guard<std::mutex> lock(d_.mutex_);
      corriendo = false;
    }
    DispositivoServidor& d_;
    bool corriendo = false;  // under the device's lock
  };
  friend class Host;

  std::mutex mutex_;
  Host* actual_ = nullptr;
  std::atomic<bool> vivo_{true};
  std::atomic<bool> terminar_{false};
  std::thread alimentador_;
};

// The server dies mid-play: the playback ends as a stop ends it (the cancel
// code, never the end sink), within the watch's bound; the cut is reported
// once, the box comes once, and the next play plays.
TEST(PortAudioStream, APlaybackWhoseServerDiesEndsAsCancelled) {
  audio_test::Banco banco(NullAudioDevice::Pacing::kRealTime, false);
  DispositivoServidor servidor;
  banco.audio.SetDispositivo(&servidor);
  std::mutex mutex;
  std::vector<uint32_t> cortes;
  banco.audio.SetCorteAudio([&](uint32_t g) {
    std::lock_guard<std::mutex> lock(mutex);
    cortes.push_back(g);
  });
  banco.Iniciar();
  const std::string largo = banco.Escribir("cinco.ogg", ogg_fixture::Mono22050(5.0));
  banco.audio.PlayAudioOGG(largo.c_str());
  const uint32_t generacion = banco.audio.Generacion();
  ASSERT_TRUE(audio_test::EsperarQue([&] { return banco.audio.Empezado(); }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(banco.audio.Cortado());
  const auto inicio = std::chrono::steady_clock::now();
  servidor.Morir();
  ASSERT_TRUE(banco.EsperarAviso(TAudio::kCancelOGG, 6000));
  const auto pasado = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - inicio)
                          .count();
  // A few buffers and the start's allowance, counted from the last buffer
  // the device took: on a loaded machine that may be a few buffers before
  // the server died, never the moment it died.
  EXPECT_GE(pasado, 2000);
  EXPECT_LE(pasado, 3500);
  ASSERT_TRUE(audio_test::EsperarQue([&] { return banco.audio.Cortado(); }, 2000));
  EXPECT_EQ(banco.audio.Estado(), TAudio::kInactivo);
  EXPECT_EQ(banco.audio.PosicionAudio(), 0u);
  EXPECT_TRUE(banco.Fines().empty());
  EXPECT_EQ(banco.EsperarMensajes(1, 2000),
            std::vector<std::string>{"No se ha podido crear el stream de audio."});
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(cortes, std::vector<uint32_t>{generacion});
  }
  // The server is back: the next play opens the device again and ends.
  servidor.Revivir();
  const std::string corto = banco.Escribir("uno.ogg", ogg_fixture::Mono22050(0.5));
  banco.audio.PlayAudioOGG(corto.c_str());
  EXPECT_FALSE(banco.audio.Cortado());
  ASSERT_TRUE(banco.EsperarAviso(TAudio::kFinOGG, 4000));
  EXPECT_EQ(banco.Fines(), std::vector<uint32_t>{banco.audio.Generacion()});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(banco.Mensajes().size(), 1u);  // once per session
}

// The real library looks for devices (ALSA, JACK) while another thread
// writes to stderr: every line of that thread arrives, and none of the
// libraries' chatter does.
TEST(PortAudioDevice, StderrStaysWholeWhileStreamsOpen) {
  char pattern[] = "/tmp/lectoria-stderr-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // A configuration with no default device: ALSA complains on every open.
  std::ofstream(dir + "/asound.conf") << "pcm.nada { type hw card 99 }\n";
  const char* antes = std::getenv("ALSA_CONFIG_PATH");
  const std::string anterior = antes != nullptr ? antes : "";
  setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);
  PortAudioDevice::ReiniciarBibliotecaForTesting();

  std::fflush(stderr);
  const int guardado = dup(2);
  const int fichero = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fichero, 0);
  dup2(fichero, 2);
  close(fichero);

  std::atomic<bool> fin{false};
  std::thread escritor([&] {
    for (int i = 0; i < 400; ++i) {
      std::fprintf(stderr, "linea %d\n", i);
      std::fflush(stderr);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    fin = true;
  });
  PortAudioDevice device;
  Registro r;
  while (!fin.load()) {
    std::string reason;
    AudioStreamParams p = Ogg();
    auto stream = device.OpenDefaultStream(p, &Callback, &r, &reason);
    PortAudioDevice::ReiniciarBibliotecaForTesting();
  }
  escritor.join();
  std::fflush(stderr);
  dup2(guardado, 2);
  close(guardado);
  if (anterior.empty()) {
    unsetenv("ALSA_CONFIG_PATH");
  } else {
    setenv("ALSA_CONFIG_PATH", anterior.c_str(), 1);
  }
  PortAudioDevice::ReiniciarBibliotecaForTesting();

  const std::string texto = LeerFichero(dir + "/stderr");
  std::filesystem::remove_all(dir);
  for (int i = 0; i < 400; ++i) {
    EXPECT_NE(texto.find("linea " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  EXPECT_EQ(texto.find("ALSA lib"), std::string::npos) << texto.substr(0, 400);
  EXPECT_EQ(texto.find("jack"), std::string::npos) << texto.substr(0, 400);
  EXPECT_EQ(texto.find("Cannot connect"), std::string::npos);
}

}  // namespace
