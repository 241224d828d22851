// The hit-region table and the mouse events: the hit test, the pointer
// indices, and which action of a region's kind an event runs.
#include "player/TRectangulosVirtuales.h"

#include <cstring>

#include "base/OSAL.h"
#include "platform/Clock.h"
#include "platform/ui/ControlSite.h"
#include "player/IAnimPagina.h"
#include "player/IAudioPagina.h"
#include "player/SesionAX.h"
#include "player/TFormatae.h"
#include "player/TGestorTAE.h"

namespace {

// Regions times entry size; the static_assert makes any change in RECT_VIRTUAL's layout or the
// region count fail to compile.
constexpr uint32_t kBytesTabla = TRectangulosVirtuales::kNumRegiones * sizeof(RECT_VIRTUAL);
static_assert(kBytesTabla == 11400);

}  // namespace

TRectangulosVirtuales::~TRectangulosVirtuales() {
  if (bufrectvirt_ != nullptr) OSALDeSesion(osal_).LiberarMemoria(bufrectvirt_, "bufrectvirt");
  bufrectvirt_ = nullptr;
  OSAL::Trace(kTraceModulos, "Terminado TRectangulosVirtuales.");
}

// Goes through the engine when there is one, and through the session OSAL otherwise.
void TRectangulosVirtuales::Error(const char* texto) {
  if (tae_ != nullptr) {
    tae_->MostrarError(texto);
  } else {
    OSALDeSesion(osal_).MostrarError(texto);
  }
}

IAudioPagina& TRectangulosVirtuales::Audio() const {
  return tae_ ? tae_->AudioPagina() : TGestorTAE::SinAudio();
}

IAnimPagina& TRectangulosVirtuales::Anim() const {
  return tae_ ? tae_->AnimPagina() : TGestorTAE::SinAnim();
}

bool TRectangulosVirtuales::Iniciar() {
  bufrectvirt_ =
      static_cast<RECT_VIRTUAL*>(OSALDeSesion(osal_).PedirMemoria(kBytesTabla, "bufrectvirt"));
  if (bufrectvirt_ == nullptr) {
    Error("Error en 'malloc' para 'bufrectvirt'.");
    return false;
  }
  std::memset(bufrectvirt_, 0, kBytesTabla);
  // Reset touches only slots 1 and up. Slot 0 is then given type word 1 and an empty rectangle, so
  // it is never free, and the hit test, which stops at 1, never reaches it.
  Reset();
  RECT_VIRTUAL& cero = bufrectvirt_[0];
  PonerPalabraTipo(cero, 1);
  cero.left = cero.top = cero.right = cero.bottom = 0;
  cero.enlace = 0;
  return true;
}

void TRectangulosVirtuales::Reset() {
  if (bufrectvirt_ == nullptr) return;
  for (uint16_t s = 1; s < kNumRegiones; ++s) PonerPalabraTipo(bufrectvirt_[s], 0);
  // A count of 1 counts only the reserved slot 0.
  cuenta_ = 1;
  hover_ = 0;
  pulsado_ = 0;
  LimpiarPulsacion();
  // Bumping the generation stops an EventoRaton in progress from setting hover_ or pulsado_ again.
  ++generacion_;
  lleno_informado_ = false;
}

uint16_t TRectangulosVirtuales::NuevoRectangulo(uint16_t reserva) {
  if (bufrectvirt_ == nullptr) return 0;
  uint16_t primera = 0;
  // Free slots are those past cuenta_ plus cleared ones below it. A request succeeds only if that
  // total exceeds reserva: with reserva 2, exactly 2 free slots give 0. The lowest cleared slot is
  // reused before the table grows.
  uint16_t libres = static_cast<uint16_t>(kNumRegiones - cuenta_);
  for (uint16_t s = 1; s < cuenta_; ++s) {
    if (PalabraTipo(bufrectvirt_[s]) != 0) continue;
    if (primera == 0) primera = s;
    ++libres;
  }
  if (libres <= reserva) {
    if (!lleno_informado_) {
      lleno_informado_ = true;
      Error("Error excedido el numero de rectangulos virtuales.");
    }
    return 0;
  }
  return primera != 0 ? primera : cuenta_++;
}

void TRectangulosVirtuales::BorrarRectangulos(uint8_t valor) {
  if (bufrectvirt_ == nullptr) return;
  // Walks down from the top so that, when the top slot is cleared, cuenta_ shrinks and a run of
  // cleared slots at the end shrinks it all the way; it never drops below 1.
  for (int s = cuenta_ - 1; s >= 0; --s) {
    if (bufrectvirt_[s].en_uso != valor) continue;
    PonerPalabraTipo(bufrectvirt_[s], 0);
    if (s == cuenta_ - 1 && cuenta_ > 1) --cuenta_;
  }
  // The pointer was over regions that are gone.
  hover_ = 0;
  pulsado_ = 0;
  ++generacion_;
  lleno_informado_ = false;
}

RECT_VIRTUAL* TRectangulosVirtuales::Region(uint16_t slot) {
  return bufrectvirt_ != nullptr && slot < kNumRegiones ? &bufrectvirt_[slot] : nullptr;
}

const RECT_VIRTUAL* TRectangulosVirtuales::Region(uint16_t slot) const {
  return bufrectvirt_ != nullptr && slot < kNumRegiones ? &bufrectvirt_[slot] : nullptr;
}

uint16_t TRectangulosVirtuales::Slot(const RECT_VIRTUAL* rv) const {
  // Any pointer outside the table maps to slot 0.
  if (bufrectvirt_ == nullptr || rv < bufrectvirt_ || rv >= bufrectvirt_ + kNumRegiones) return 0;
  return static_cast<uint16_t>(rv - bufrectvirt_);
}

void TRectangulosVirtuales::MarcarPulsacion() {
  pulsacion_.store(platform::TickCount());
  pulsacion_pendiente_.store(true);
}

uint32_t TRectangulosVirtuales::TiempoPulsado() const {
  // 0 when no press is pending, otherwise the milliseconds since MarcarPulsacion.
  if (!pulsacion_pendiente_.load()) return 0;
  return platform::TickCount() - pulsacion_.load();
}

void TRectangulosVirtuales::EventoRaton(uint16_t x, uint16_t y, uint8_t evento) {
  if (bufrectvirt_ == nullptr || tae_ == nullptr || evento < kMover || evento > kDerechoArriba) {
    return;
  }
  // A release waits for the page; a move or a press gives way to a render.
  const bool soltar = evento == kIzquierdoArriba || evento == kDerechoArriba;
  // A release blocks for the lock, while a move or a press tries once and is dropped if the page
  // is busy or the engine is ocupado.
  TGestorTAE::Bloqueo bloqueo(tae_, soltar);
  if (!bloqueo.Tomado()) return;
  if (!soltar && tae_->Ocupado()) return;
  tae_->SetOcupado(1);
  // Its destructor clears ocupado on every return path below.
  struct Libre {
    TGestorTAE* tae;
    ~Libre() { tae->SetOcupado(0); }
  } libre{tae_};

  tae_->ActivarTiempo();
  IAudioPagina& audio = Audio();
  // A release ends any press: no recording starts after it.
  if (evento == kIzquierdoArriba) LimpiarPulsacion();
  // While recording, a left release ends the recording and every other event is dropped.
  if (audio.Grabando()) {
    if (evento == kIzquierdoArriba) {
      OSAL::Trace(kTracePulsacionLarga, "Detectado final de la grabacion.");
      audio.FinAudio();
    }
    return;
  }

  uint16_t hit = 0;
  // Searches from the newest slot down, so a region added later wins where two overlap; the strict
  // comparisons mean a point on an edge is outside.
  for (uint16_t s = static_cast<uint16_t>(cuenta_ - 1); s >= 1; --s) {
    const RECT_VIRTUAL& r = bufrectvirt_[s];
    if (r.left < x && x < r.right && r.top < y && y < r.bottom) {
      hit = s;
      break;
    }
  }
  const uint16_t anterior = hover_;
  if (hit != anterior && anterior != 0) Sale(&bufrectvirt_[anterior]);
  if (hit == 0) {
    // A left press outside every region while role play is waiting ends that wait.
    if (audio.Estado() == estado_audio::kRolePlayEspera && evento == kIzquierdoAbajo) {
      audio.FinAudio();
      return;
    }
    hover_ = 0;
    pulsado_ = 0;
    Cursor(platform::ui::kCursorArrow);
    return;
  }
  RECT_VIRTUAL* rv = &bufrectvirt_[hit];
  // An action that drew the page again leaves the indices at 0.
  const uint32_t generacion = generacion_;
  auto poner = [&](bool pulsado) {
    if (generacion_ != generacion) return;
    hover_ = hit;
    if (pulsado) pulsado_ = hit;
  };
  switch (evento) {
    case kMover:
      Entra(rv, anterior);
      poner(false);
      break;
    case kIzquierdoAbajo:
      IzquierdoAbajo(rv);
      poner(true);
      break;
    case kIzquierdoArriba:
      // Acts only if the release is over the region that was pressed, so a press dragged off and
      // released elsewhere does nothing.
      if (hit == pulsado_) IzquierdoArriba(rv, x, y);
      poner(false);
      break;
    case kDerechoAbajo:
      poner(true);
      break;
    case kDerechoArriba:
      if (hit == pulsado_) DerechoArriba(rv);
      poner(false);
      break;
    default:
      break;
  }
}

void TRectangulosVirtuales::ActivarGrabacion() {
  if (tae_ == nullptr) return;
  TGestorTAE::Bloqueo bloqueo(tae_);
  LimpiarPulsacion();
  IAudioPagina& audio = Audio();
  const uint8_t estado = audio.Estado();
  // Recording starts only from the armed sentence or armed exercise state, and only when not
  // already recording.
  if (audio.Grabando() ||
      (estado != estado_audio::kFraseArmada && estado != estado_audio::kEjercicioArmado)) {
    return;
  }
  const std::string nombre = audio.NombreFrase();
  // The name becomes a file of the student's folder: it must stay there.
  if (nombre.find("..") != std::string::npos || nombre.find_first_of(":\\/") != std::string::npos) {
    return;
  }
  // The name "F01" gives the student's folder followed by "F01.STR".
  const std::string path = audio.CarpetaAlumno() + nombre + ".STR";
  TrazarF(kTracePulsacionLarga, "Activada grabacion de la frase '%s'", path.c_str());
  if (TFormatae* f = Formatae()) f->MostrarIcono(1);
  audio.GrabarAudioSTR(path.c_str());
  audio.SetGrabando(true);
}
