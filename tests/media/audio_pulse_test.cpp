// TAudio through a private PulseAudio daemon's null sink, judged by what the
// sink's monitor records rather than by the wall: a file whose loudness
// rises steadily is heard whole; a daemon stopped before or during a play
// never holds the caller past the library's deadline; a daemon killed
// mid-play ends the playback as cancelled and the next play still plays.
// Each test makes its own daemon; without pulseaudio or parec it skips.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/PortAudioDevice.h"
#include "tests/media/audio_support.h"
#include "tests/media/real_device.h"
#include "tests/support/OggFixture.h"

namespace {

using audio_test::Banco;
using audio_test::EsperarQue;
using real_device::Tipo;
using Reloj = std::chrono::steady_clock;

constexpr const char* kCajaDispositivo = "No se ha podido crear el stream de audio.";

long MsDesde(Reloj::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - t).count());
}

// A 441 Hz tone whose amplitude rises from 3000 to 21000 over the file.
std::string Rampa(double segundos) {
  const size_t n = static_cast<size_t>(segundos * 22050);
  std::vector<int16_t> muestras(n);
  for (size_t i = 0; i < n; ++i) {
    const double amplitud = 3000 + 18000.0 * static_cast<double>(i) / static_cast<double>(n);
    muestras[i] = static_cast<int16_t>(amplitud * std::sin(2 * M_PI * 441.0 * i / 22050.0));
  }
  return ogg_fixture::Codificar(muestras, 1, 22050);
}

// The span of the recording that is sound (above the codec's and the
// resampler's noise), in ms; the loudest level in its last 20 ms.
struct Oido {
  double ms = 0;
  int nivel_final = 0;
  std::string huecos;
  double sonido_ms = 0;     // without those gaps
  double desde_fin_ms = 0;  // from the first sound to the recording's end
};
Oido Medir(const std::vector<int16_t>& r) {
  size_t primero = r.size();
  size_t ultimo = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    if (std::abs(r[i]) > 1000) {
      primero = std::min(primero, i);
      ultimo = i;
    }
  }
  Oido o;
  if (primero >= r.size()) return o;
  o.ms = (ultimo - primero + 1) * 1000.0 / 22050;
  o.desde_fin_ms = (r.size() - primero) * 1000.0 / 22050;
  o.sonido_ms = o.ms;
  // Silences inside it (a gap where the device ran dry).
  size_t desde = primero;
  for (size_t i = primero; i <= ultimo; ++i) {
    if (std::abs(r[i]) <= 1000) continue;
    if (i - desde > 110) {
      o.sonido_ms -= (i - desde) * 1000.0 / 22050;
      o.huecos += " " + std::to_string((desde - primero) * 1000 / 22050) + "ms+" +
                  std::to_string((i - desde) * 1000 / 22050);
    }
    desde = i;
  }
  for (size_t i = ultimo > 441 ? ultimo - 441 : 0; i <= ultimo; ++i) {
    o.nivel_final = std::max(o.nivel_final, std::abs(static_cast<int>(r[i])));
  }
  return o;
}

class AudioPulseTest : public testing::Test {
 protected:
  void SetUp() override {
    PREPARAR_DISPOSITIVO_REAL(dispositivo_);
    banco_ = std::make_unique<Banco>(NullAudioDevice::Pacing::kRealTime, false);
    banco_->audio.SetDispositivo(&pa_);
    banco_->Iniciar();
  }
  void TearDown() override {
    if (dispositivo_.Pid() > 0) kill(dispositivo_.Pid(), SIGCONT);
    PortAudioHostLibre(10000);
    banco_.reset();
  }
  Banco& banco() { return *banco_; }
  int Cajas() {
    int n = 0;
    for (const std::string& m : banco().Mensajes()) n += m == kCajaDispositivo;
    return n;
  }

  PortAudioDevice pa_;
  real_device::Dispositivo dispositivo_{Tipo::kPulse};
  std::unique_ptr<Banco> banco_;
};

// What the monitor heard of one play, and when it began after the play.
struct Escucha {
  Oido oido;
  double arranque_ms = 0;
};

// Records the monitor around play() (from once the sink runs at the
// recorder's latency) and places the recording on the wall from its end.
Escucha Escuchar(const real_device::Dispositivo& d, const std::function<bool()>& play,
                 std::string* motivo) {
  Escucha e;
  real_device::Dispositivo::Monitor monitor(d);
  if (!monitor.Empezar(motivo)) return e;
  const auto inicio = Reloj::now();
  if (!play()) return e;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long hasta_parar = MsDesde(inicio);
  e.oido = Medir(monitor.Parar());
  e.arranque_ms = hasta_parar - e.oido.desde_fin_ms;
  return e;
}

// A rising tone through the engine and through paplay on the same sink:
// the engine's is heard to its last loud samples, as long as paplay's, and
// starts as soon.
TEST_F(AudioPulseTest, APlaybackIsHeardWholeAndPromptlyBesidePaplays) {
  std::string motivo;
  const std::string ruta = banco().Escribir("rampa.ogg", Rampa(2.0));
  const Escucha motor = Escuchar(
      dispositivo_,
      [&] {
        banco().audio.PlayAudioOGG(ruta.c_str());
        return banco().EsperarAviso(TAudio::kFinOGG, 6000);
      },
      &motivo);
  if (!motivo.empty()) GTEST_SKIP() << motivo;
  const std::vector<int16_t> muestras = ogg_fixture::Decodificar(Rampa(2.0));
  const std::string wav = banco().Local("rampa.wav");
  std::string error;
  ASSERT_TRUE(WriteWav16(wav, 22050, muestras.data(), muestras.size(), &error)) << error;
  const Escucha paplay = Escuchar(
      dispositivo_, [&] { return dispositivo_.Paplay(wav, 6000, &motivo); }, &motivo);
  if (!motivo.empty()) GTEST_SKIP() << motivo;
  std::printf(
      "engine: %.1f ms heard (%.1f ms of sound, gaps:%s), first sound %.0f ms after the "
      "play\npaplay: %.1f ms heard, first sound %.0f ms after the play\n",
      motor.oido.ms, motor.oido.sonido_ms, motor.oido.huecos.c_str(), motor.arranque_ms,
      paplay.oido.ms, paplay.arranque_ms);
  // The whole file, its first samples (which a new stream through ALSA's
  // pulse plugin loses) and its last loud ones included (not cut a buffer
  // or more short when the end was reported), and no buffer of silence in
  // it (the device asks for several at once at its start).
  EXPECT_GE(motor.oido.nivel_final, 18000) << "gaps:" << motor.oido.huecos;
  EXPECT_NEAR(motor.oido.ms, 2000, 30) << "gaps:" << motor.oido.huecos;
  EXPECT_EQ(motor.oido.huecos, "");
  EXPECT_LE(motor.arranque_ms, paplay.arranque_ms + 300);
  EXPECT_EQ(banco().Fines(), std::vector<uint32_t>{banco().audio.Generacion()});
  EXPECT_TRUE(banco().Mensajes().empty());
}

TEST_F(AudioPulseTest, ADaemonStoppedBeforeAPlayNeverHoldsTheCaller) {
  const std::string ruta = banco().Escribir("uno.ogg", ogg_fixture::Mono22050(1.0));
  ASSERT_EQ(kill(dispositivo_.Pid(), SIGSTOP), 0);
  // The library's start hangs on the stopped server: the play returns after
  // the deadline and plays silence in its place.
  auto inicio = Reloj::now();
  banco().audio.PlayAudioOGG(ruta.c_str());
  EXPECT_LE(MsDesde(inicio), static_cast<long>(kPlazoHostMs) + 700);
  ASSERT_TRUE(banco().EsperarAviso(TAudio::kFinOGG, 4000));
  // While the library's thread is held, the next play falls back at once.
  inicio = Reloj::now();
  banco().audio.PlayAudioOGG(ruta.c_str());
  EXPECT_LE(MsDesde(inicio), 700);
  inicio = Reloj::now();
  banco().audio.CloseAudio();
  EXPECT_LE(MsDesde(inicio), 700);
  EXPECT_TRUE(EsperarQue([&] { return Cajas() >= 1; }, 2000));
  EXPECT_EQ(Cajas(), 1);  // once, not at every sound
  // The server goes on: the held call comes back and the device plays.
  ASSERT_EQ(kill(dispositivo_.Pid(), SIGCONT), 0);
  ASSERT_TRUE(PortAudioHostLibre(10000));
  banco().audio.PlayAudioOGG(ruta.c_str());
  ASSERT_TRUE(EsperarQue([&] { return banco().Avisos(TAudio::kFinOGG) >= 2; }, 6000));
  EXPECT_EQ(Cajas(), 1);
}

TEST_F(AudioPulseTest, ADaemonStoppedDuringAPlayNeverHoldsTheCaller) {
  const std::string ruta = banco().Escribir("cinco.ogg", ogg_fixture::Mono22050(5.0));
  banco().audio.PlayAudioOGG(ruta.c_str());
  ASSERT_TRUE(EsperarQue([&] { return banco().audio.Empezado(); }, 4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(dispositivo_.Pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Positions never wait for the device; the stop waits at most its
  // deadline (and the guard of a stream just opened).
  for (int i = 0; i < 5; ++i) {
    const auto t = Reloj::now();
    banco().audio.PosicionAudio();
    EXPECT_LE(MsDesde(t), 100);
  }
  // The stop waits for no callback, and on the device at most its
  // deadline; the device is then known hung: the next sounds do not wait
  // on it, even once it answers, until a unit load looks for it again.
  auto inicio = Reloj::now();
  banco().audio.CloseAudio();
  EXPECT_LE(MsDesde(inicio), static_cast<long>(kPlazoHostMs) + 200);
  EXPECT_EQ(banco().audio.Estado(), TAudio::kInactivo);
  EXPECT_TRUE(banco().audio.SinDispositivo());
  EXPECT_TRUE(banco().Fines().empty());
  EXPECT_TRUE(EsperarQue([&] { return Cajas() >= 1; }, 2000));
  const std::string corto = banco().Escribir("uno.ogg", ogg_fixture::Mono22050(1.0));
  inicio = Reloj::now();
  banco().audio.PlayAudioOGG(corto.c_str());
  banco().audio.CloseAudio();
  EXPECT_LE(MsDesde(inicio), 300);
  ASSERT_EQ(kill(dispositivo_.Pid(), SIGCONT), 0);
  ASSERT_TRUE(PortAudioHostLibre(10000));
  EXPECT_TRUE(banco().audio.SinDispositivo());
  banco().audio.ReprobarDispositivo();
  ASSERT_TRUE(EsperarQue([&] { return !banco().audio.SinDispositivo(); }, 6000));
  banco().audio.PlayAudioOGG(corto.c_str());
  ASSERT_TRUE(banco().EsperarAviso(TAudio::kFinOGG, 6000));
  EXPECT_EQ(Cajas(), 1);
}

// A recording whose daemon stops answering: its end waits for it up to the
// device's deadline. A daemon that answers again before then leaves a whole
// recording; one that does not, a cancelled one, and the caller back within
// the deadline; the next recording does not wait on the device.
TEST_F(AudioPulseTest, ARecordingWhoseDaemonHangsIsCancelledWithinTheDeadline) {
  for (const bool vuelve : {true, false}) {
    const std::string nombre = vuelve ? "vuelve.STR" : "colgada.STR";
    banco().audio.GrabarAudioSTR(banco().Ruta(nombre).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the sink's first block
    ASSERT_EQ(kill(dispositivo_.Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread servidor([&] {
      if (!vuelve) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(TAudio::kSilencioGrabacionMs / 2));
      kill(dispositivo_.Pid(), SIGCONT);
    });
    const auto inicio = Reloj::now();
    EXPECT_EQ(banco().audio.FinGrabarFraseSTR(), vuelve);
    const long pasado = MsDesde(inicio);
    servidor.join();
    EXPECT_LE(pasado, static_cast<long>(kPlazoHostMs) + 200);
    ASSERT_TRUE(
        banco().EsperarAviso(vuelve ? TAudio::kFinGrabacion : TAudio::kCancelGrabacion, 2000));
    EXPECT_EQ(banco().Avisos(TAudio::kFinGrabacion), 1);
  }
  EXPECT_TRUE(EsperarQue([&] { return Cajas() >= 1; }, 2000));
  const auto inicio = Reloj::now();
  banco().audio.GrabarAudioSTR(banco().Ruta("otra.STR").c_str());
  banco().audio.CloseAudio();
  EXPECT_LE(MsDesde(inicio), static_cast<long>(kPlazoHostMs) + 200);
  EXPECT_EQ(Cajas(), 1);
}

// A program started while no daemon runs plays silently; a daemon started
// later is heard once a unit load has looked for it again.
TEST(AudioPulseLater, ADaemonStartedAfterTheProgramIsHeardFromTheNextUnitLoad) {
  real_device::Dispositivo dispositivo(Tipo::kPulse);
  std::string motivo;
  if (!dispositivo.Preparar(&motivo, false)) GTEST_SKIP() << motivo;
  PortAudioDevice pa;
  Banco banco(NullAudioDevice::Pacing::kRealTime, false);
  banco.audio.SetDispositivo(&pa);
  banco.Iniciar();
  const std::string ruta = banco.Escribir("rampa.ogg", Rampa(0.5));
  banco.audio.PlayAudioOGG(ruta.c_str());
  ASSERT_TRUE(banco.EsperarAviso(TAudio::kFinOGG, 4000));
  ASSERT_TRUE(dispositivo.Arrancar(&motivo)) << motivo;
  banco.audio.ReprobarDispositivo();
  const Escucha e = Escuchar(
      dispositivo,
      [&] {
        // The look happens on TAudio's watcher; a sound asked for after it
        // plays on the daemon.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        banco.audio.PlayAudioOGG(ruta.c_str());
        return banco.EsperarAviso(TAudio::kFinOGG, 4000) &&
               EsperarQue([&] { return banco.Avisos(TAudio::kFinOGG) >= 2; }, 4000);
      },
      &motivo);
  ASSERT_TRUE(motivo.empty()) << motivo;
  EXPECT_NEAR(e.oido.ms, 500, 40);
}

TEST_F(AudioPulseTest, ADaemonKilledMidPlayEndsItAsCancelled) {
  std::vector<uint32_t> cortes;
  std::mutex mutex;
  banco().audio.SetCorteAudio([&](uint32_t g) {
    std::lock_guard<std::mutex> lock(mutex);
    cortes.push_back(g);
  });
  const std::string ruta = banco().Escribir("diez.ogg", ogg_fixture::Mono22050(10.0));
  banco().audio.PlayAudioOGG(ruta.c_str());
  const uint32_t generacion = banco().audio.Generacion();
  ASSERT_TRUE(EsperarQue([&] { return banco().audio.Empezado(); }, 4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto inicio = Reloj::now();
  ASSERT_EQ(kill(dispositivo_.Pid(), SIGKILL), 0);
  // No callback comes again: ended as a stop ends it, within the watch's
  // bound, never as heard.
  ASSERT_TRUE(banco().EsperarAviso(TAudio::kCancelOGG, 6000));
  EXPECT_LE(MsDesde(inicio), 5000);
  EXPECT_TRUE(EsperarQue([&] { return banco().audio.Estado() == TAudio::kInactivo; }, 3000));
  EXPECT_TRUE(banco().audio.Cortado());
  EXPECT_EQ(banco().audio.PosicionAudio(), 0u);
  EXPECT_TRUE(banco().Fines().empty());
  EXPECT_TRUE(EsperarQue([&] { return Cajas() >= 1; }, 2000));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(cortes, std::vector<uint32_t>{generacion});
  }
  // The next play opens the device again (gone: silence) and ends.
  const std::string corto = banco().Escribir("uno.ogg", ogg_fixture::Mono22050(1.0));
  const auto otra = Reloj::now();
  banco().audio.PlayAudioOGG(corto.c_str());
  EXPECT_LE(MsDesde(otra), static_cast<long>(kPlazoHostMs) + 700);
  EXPECT_FALSE(banco().audio.Cortado());
  ASSERT_TRUE(banco().EsperarAviso(TAudio::kFinOGG, 6000));
  EXPECT_EQ(Cajas(), 1);
}

// The number of 20 ms frames of a .STR file.
size_t Tramas(const std::string& bytes) {
  size_t n = 0;
  for (size_t i = 0; i < bytes.size(); i += 1 + static_cast<uint8_t>(bytes[i])) ++n;
  return n;
}

TEST_F(AudioPulseTest, ARecordingThroughALateSourceIsWhole) {
  // The null sink's monitor, idle, is the default source: its first
  // samples come most of a second after their time, then in bursts. A
  // recording keeps what was said until its end, however late it comes.
  for (int ms : {1000, 1500}) {
    const std::string nombre = "rec" + std::to_string(ms) + ".STR";
    const auto inicio = Reloj::now();
    banco().audio.GrabarAudioSTR(banco().Ruta(nombre).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const long grabado = MsDesde(inicio);
    const auto fin = Reloj::now();
    banco().audio.FinGrabarFraseSTR();
    const long cierre = MsDesde(fin);
    const long tramas_ms =
        static_cast<long>(Tramas(audio_test::LeerFichero(banco().Local(nombre)))) * 20;
    std::printf("recorded %ld ms, %ld ms in the file, its end took %ld ms\n", grabado, tramas_ms,
                cierre);
    // What the source delivers late after the end is kept: without the wait
    // at the end, 400 of 1000 ms. Its own start (0.3 to 0.9 s on an idle
    // monitor, the samples before it never delivered) is not in it.
    EXPECT_GE(tramas_ms, 550) << ms << " ms recorded";
    EXPECT_LE(tramas_ms, grabado + 100) << ms << " ms recorded";
    EXPECT_LE(cierre, static_cast<long>(TAudio::kMaxDrenajeMs) + 2000);
  }
  EXPECT_TRUE(banco().Mensajes().empty());
}

}  // namespace
