// The animation against the session's real audio streams (TAudio, not the
// fake), ticked every 50 ms of real time: on the null backend, on ALSA's
// null PCM and on a PulseAudio null sink. The frames follow the sound, and a
// sound shorter than one buffer still lets the animation end.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "media/AudioAnimTAudio.h"
#include "media/NullAudioDevice.h"
#include "media/PortAudioDevice.h"
#include "media/TAudio.h"
#include "tests/media/anim_fixture.h"
#include "tests/media/real_device.h"
#include "tests/support/OggFixture.h"

namespace {

using anim_test::CarpetaAnim;
using anim_test::Descripcion;
using anim_test::Reproductor;
using anim_test::Score;
using Reloj = std::chrono::steady_clock;

enum class Backend { kNull, kAlsaNull, kPulse };

class AnimRealAudioTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() != Backend::kNull) {
      dispositivo_ = std::make_unique<real_device::Dispositivo>(GetParam() == Backend::kAlsaNull
                                                                    ? real_device::Tipo::kAlsaNull
                                                                    : real_device::Tipo::kPulse);
      PREPARAR_DISPOSITIVO_REAL(*dispositivo_);
    }
  }

  // 60 frames (12 s) of one background, and a dialogue of the given length.
  void Preparar(double segundos_dialogo) {
    Descripcion d;
    d.fondos = {{"PL", 1, {}}};
    Score s(60);
    s.pistas[0][0] = 1;
    carpeta_.Todo(d, s);
    carpeta_.Escribir("DIALOGO.OGG", ogg_fixture::Mono22050(segundos_dialogo));
  }

  // The player over a TAudio on this backend.
  void Montar() {
    r_ = std::make_unique<Reproductor>(carpeta_);
    audio_.SetEHDDClient(&carpeta_.cliente);
    audio_.SetDispositivo(GetParam() == Backend::kNull ? static_cast<AudioDevice*>(&nulo_)
                                                       : static_cast<AudioDevice*>(&pa_));
    audio_.Iniciar();
    r_->anim.SetAudio(&adaptador_);
    r_->anim.SetPintarBarraAnim([this](uint16_t, uint16_t) { ++mostrados_; });
  }

  void TearDown() override {
    if (r_) r_->anim.CloseAnim();
    audio_.Terminar();
  }

  // Ticks every 50 ms of real time for ms, noting the sound's position at
  // each tick (ms since the play, position).
  void Tics(int ms) {
    const auto hasta = Reloj::now() + std::chrono::milliseconds(ms);
    auto siguiente = Reloj::now();
    while (Reloj::now() < hasta) {
      r_->anim.TimerTicAnim();
      posiciones_.emplace_back(MsDesdePlay(), audio_.PosicionAudio());
      siguiente += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(siguiente);
    }
  }
  double MsDesdePlay() const {
    return std::chrono::duration<double, std::milli>(Reloj::now() - play_).count();
  }

  NullAudioDevice nulo_{NullAudioDevice::Pacing::kRealTime};
  PortAudioDevice pa_;
  std::unique_ptr<real_device::Dispositivo> dispositivo_;
  CarpetaAnim carpeta_;
  TAudio audio_;
  AudioAnimTAudio adaptador_{&audio_};
  std::unique_ptr<Reproductor> r_;
  int mostrados_ = 0;
  Reloj::time_point play_ = Reloj::now();
  std::vector<std::pair<double, uint32_t>> posiciones_;
};

TEST_P(AnimRealAudioTest, FramesKeepTimeWithTheSound) {
  Preparar(12.0);
  // On PulseAudio a listener records the sink's monitor from before the
  // play, keeping the sink at its clients' latency as a desktop's sound
  // card does, and tells what was heard.
  std::unique_ptr<real_device::Dispositivo::Monitor> monitor;
  if (GetParam() == Backend::kPulse) {
    monitor = std::make_unique<real_device::Dispositivo::Monitor>(*dispositivo_);
    std::string motivo;
    if (!monitor->Empezar(&motivo)) GTEST_SKIP() << motivo;
  }
  Montar();
  ASSERT_TRUE(r_->Cargar());
  play_ = Reloj::now();
  r_->anim.PlayAnim(0);
  Tics(1500);
  const int a_mitad = mostrados_;
  Tics(1500);
  // The frame shown is the sound's (200 ms each), give or take two: 3 s of
  // sound, frame 15 less the device's start.
  const int frame = r_->anim.FrameActual() - 1;
  const int del_sonido = static_cast<int>(audio_.PosicionAudio() / 200);
  EXPECT_LE(std::abs(frame - del_sonido), 2) << del_sonido;
  EXPECT_GE(frame, 13);
  EXPECT_LE(frame, 17);
  // The frames counted grow with the ones shown.
  EXPECT_EQ(mostrados_, r_->anim.FrameActual());
  EXPECT_GE(a_mitad, 1);
  EXPECT_GT(mostrados_, a_mitad + 4);
  EXPECT_FALSE(r_->anim.Parada());
  if (!monitor) return;

  // 4 s of play show at least 15 frames (the 20 of the sound less the
  // device's start), and the position is the sound heard within one buffer
  // (100 ms) in most samples, never more than two buffers off.
  Tics(1000);
  EXPECT_GE(mostrados_, 15);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double fin = MsDesdePlay();
  const std::vector<int16_t> grabado = monitor->Parar();
  const std::vector<double> oido = real_device::SonidoOido(grabado);
  std::vector<double> errores;
  for (const auto& [ms, posicion] : posiciones_) {
    const double o = real_device::OidoEn(oido, grabado.size(), fin, ms);
    if (o < 400) continue;  // the device's start
    errores.push_back(std::abs(posicion - o));
  }
  ASSERT_GE(errores.size(), 40u) << "heard " << oido.back() << " ms";
  std::sort(errores.begin(), errores.end());
  EXPECT_LE(errores[errores.size() / 2], 100) << "worst " << errores.back() << " ms";
  EXPECT_LE(errores.back(), 200);
}

TEST_P(AnimRealAudioTest, ASoundShorterThanOneBufferStillLetsTheAnimationEnd) {
  Preparar(0.05);
  Montar();
  ASSERT_TRUE(r_->Cargar());
  r_->anim.PlayAnim(0);
  // The first buffer is the last: the sound never counts as started, and
  // the guard of 100 ticks ends the animation.
  const auto hasta = Reloj::now() + std::chrono::seconds(10);
  while (!r_->anim.Parada() && Reloj::now() < hasta) {
    r_->anim.TimerTicAnim();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(r_->anim.Parada());
  EXPECT_TRUE(r_->mensajes.Cajas().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, AnimRealAudioTest,
                         testing::Values(Backend::kNull, Backend::kAlsaNull, Backend::kPulse),
                         [](const testing::TestParamInfo<Backend>& info) {
                           switch (info.param) {
                             case Backend::kNull:
                               return "Null";
                             case Backend::kAlsaNull:
                               return "AlsaNull";
                             default:
                               return "Pulse";
                           }
                         });

}  // namespace
