/*
 * Runs one player session: it allocates the style table and the three exercise contexts through
 * OSAL, builds the audio and animation subsystems, and publishes them through atomic page pointers
 * that fall back to do-nothing objects. It also holds the current formatter, maps keys to exercise
 * codes, keeps the study-time counters and owns the subtitle dictionaries. Iniciar must run before
 * anything else. The destructor takes things down in a fixed order: animation, then audio, then
 * dictionaries, then the allocated buffers. The style table is guarded by estilos_, the image
 * cache by imagenes_mutex_, and page work by the Bloqueo lock.
 */
#include "player/TGestorTAE.h"

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "base/OSAL.h"
#include "base/TGestorBMP.h"
#include "base/TListaStrings.h"
#include "media/AudioAnimTAudio.h"
#include "media/ISubtitulosAnim.h"
#include "media/TAudio.h"
#include "media/TGestorAnim.h"
#include "media/TGestorAudio.h"
#include "platform/gfx/CodePage.h"
#include "player/AnimPaginaGestorAnim.h"
#include "player/GestorAudioPagina.h"
#include "player/PaginaAudioFormatae.h"
#include "player/TFormatae.h"

// Falls back to one function-local static OSAL when none is given, so every allocation, error and
// tick call through it has an object to use.
OSAL& OSALDeSesion(OSAL* osal) {
  static OSAL suelto;
  return osal != nullptr ? *osal : suelto;
}

namespace {

// Windows virtual-key codes the key table names.
constexpr uint16_t kVkBack = 8;
constexpr uint16_t kVkTab = 9;
constexpr uint16_t kVkReturn = 13;
constexpr uint16_t kVkShift = 16;
constexpr uint16_t kVkControl = 17;
constexpr uint16_t kVkMenu = 18;
constexpr uint16_t kVkCapital = 20;
constexpr uint16_t kVkEscape = 27;
constexpr uint16_t kVkLeft = 37;
constexpr uint16_t kVkUp = 38;
constexpr uint16_t kVkRight = 39;
constexpr uint16_t kVkDown = 40;
constexpr uint16_t kVkDelete = 46;

// Trace category of the study-time actions.
constexpr int kTraceTiempo = 24;

// Milliseconds per hour and per minute for TiempoEstudio: 3,725,000 ms gives 1 h, and the
// remaining 125,000 ms gives 2 min.
constexpr uint32_t kMsHora = 3600000;
constexpr uint32_t kMsMinuto = 60000;

// The stand-ins of a missing seam: nothing happens, everything reads 0.
class AudioNulo : public IAudioPagina {
 public:
  void StopAudio() override {}
  void PlayAudio(const char*, uint8_t) override {}
  void IniciarComparar() override {}
  void FinAudio() override {}
  void PlayRolePlayGrabar() override {}
  void PlayRolePlayAlumno() override {}
  void GrabarAudioSTR(const char*) override {}
  // Grabando and FinGrabarFraseSTR always report false, so code that checks recording state takes
  // the not-recording branch.
  bool FinGrabarFraseSTR() override { return false; }
  uint8_t Estado() override { return 0; }
  void SetEstado(uint8_t) override {}
  bool Grabando() override { return false; }
  void SetGrabando(bool) override {}
  uint16_t IdFrase() override { return 0; }
  void SetIdFrase(uint16_t) override {}
  uint8_t TipoFrase() override { return 0; }
  void SetTipoFrase(uint8_t) override {}
  std::string NombreFrase() override { return {}; }
  void SetNombreFrase(const char*) override {}
  std::string CarpetaAlumno() override { return {}; }
};

class AnimNula : public IAnimPagina {
 public:
  void PlayAnim(uint16_t) override {}
  void PauseAnim() override {}
  void RecapAnim() override {}
  void CloseAnim() override {}
  void CambiarSubtitulos() override {}
  bool Cargada() override { return false; }
  bool Parada() override { return false; }
  uint16_t NumFrames() override { return 0; }
  uint16_t Seccion(uint16_t) override { return 0; }
  uint8_t PorcentajeAudio() override { return 0; }
  uint8_t PorcentajeImagenes() override { return 0; }
  void PintarFondo(uint16_t, uint16_t, uint16_t) override {}
};

}  // namespace

// A null engine, or an engine whose cerrojo_ is null, leaves cerrojo_ null; Tomar then reports the
// lock as taken without locking anything.
TGestorTAE::Bloqueo::Bloqueo(TGestorTAE* tae, bool esperar)
    : cerrojo_(tae != nullptr ? tae->cerrojo_ : nullptr) {
  Tomar(esperar);
}

TGestorTAE::Bloqueo::Bloqueo(CriticalSection& cerrojo, bool esperar) : cerrojo_(&cerrojo) {
  Tomar(esperar);
}

// With esperar it blocks in Enter; without it a single try_lock decides, and a false tomado_ tells
// the caller to give up the work.
void TGestorTAE::Bloqueo::Tomar(bool esperar) {
  if (cerrojo_ == nullptr) {
    tomado_ = true;
    return;
  }
  if (esperar) {
    cerrojo_->Enter();
    tomado_ = true;
  } else {
    tomado_ = cerrojo_->try_lock();
  }
}

// Only a lock that Tomar actually took is released, so a failed try_lock is never unlocked.
TGestorTAE::Bloqueo::~Bloqueo() {
  if (cerrojo_ == nullptr || !tomado_) return;
  cerrojo_->Leave();
}

void TGestorTAE::MostrarError(const char* texto) {
  // Under an engine lock the box is put off by the message layer and shown
  // by this thread as it lets go of its last one.
  OSALDeSesion(osal_).MostrarError(texto != nullptr ? texto : "");
}

bool TGestorTAE::EsperarMensajes(uint32_t /*timeout_ms*/) {
  // The boxes put off are shown by the thread that asked for them as it
  // releases its last lock: none is ever left to wait for.
  return true;
}

// One shared instance, handed out whenever no audio page is published, so callers never get a null
// reference.
IAudioPagina& TGestorTAE::SinAudio() {
  static AudioNulo nulo;
  return nulo;
}

IAnimPagina& TGestorTAE::SinAnim() {
  static AnimNula nula;
  return nula;
}

// The atomic pointer is loaded once per call; a null value (before CrearAudio or after
// DestruirAudio) yields the null object.
IAudioPagina& TGestorTAE::AudioPagina() const {
  IAudioPagina* audio = audio_pagina_.load();
  return audio != nullptr ? *audio : SinAudio();
}

IAnimPagina& TGestorTAE::AnimPagina() const {
  IAnimPagina* anim = anim_pagina_.load();
  return anim != nullptr ? *anim : SinAnim();
}

// Images are cached by path. The first request runs decodificar while the mutex is held, so
// concurrent requests for one path decode once; later requests return the same pointer and set
// *nueva to false. A null result is cached as well and is returned for that path from then on.
const platform::gfx::Surface* TGestorTAE::ImagenSesion(
    const std::string& path,
    const std::function<std::unique_ptr<platform::gfx::Surface>()>& decodificar, bool* nueva) {
  std::lock_guard<std::mutex> lock(imagenes_mutex_);
  auto it = imagenes_.find(path);
  if (it != imagenes_.end()) {
    if (nueva) *nueva = false;
    return it->second.get();
  }
  std::unique_ptr<platform::gfx::Surface> imagen = decodificar();
  const platform::gfx::Surface* puntero = imagen.get();
  imagenes_.emplace(path, std::move(imagen));
  if (nueva) *nueva = true;
  return puntero;
}

void* TGestorTAE::Pedir(uint32_t size, const char* tag) {
  return OSALDeSesion(osal_).PedirMemoria(size, tag);
}

// Ignores null, so the destructor can pass buffers whose allocation failed.
void TGestorTAE::Liberar(void* bloque, const char* tag) {
  if (bloque != nullptr) OSALDeSesion(osal_).LiberarMemoria(bloque, tag);
}

void TGestorTAE::Error(const char* texto) {
  MostrarError(texto);
}

// Default style: Arial, height -15, weight 400, black on white, first-line indent 30, line spacing
// 20, and tab stops 30 apart starting at 60 (tab 2 is at 60 + 30·2 = 120).
ESTILO_TAE TGestorTAE::EstiloInicial() {
  ESTILO_TAE estilo = EstiloVacio();
  estilo.fuente.lfHeight = -15;
  estilo.fuente.lfWeight = 400;
  estilo.fuente.lfQuality = 2;
  PonerFuente(estilo, "Arial", 0);
  estilo.color_texto = 0x000000;
  estilo.color_fondo = 0xFFFFFF;
  estilo.sangria = 0;
  estilo.sangria_primera = 30;
  for (int i = 0; i < kTabuladoresTAE; ++i)
    estilo.tabuladores[i] = static_cast<uint16_t>(60 + 30 * i);
  estilo.espaciado = 0;
  estilo.interlinea = 20;
  return estilo;
}

void TGestorTAE::Iniciar() {
  // The table is zeroed before the default is registered, so the default lands at index 0. If
  // allocation fails, RegistrarEstilo returns 0 and Estilo falls back to estilo_defecto_.
  bufcformatae_ = static_cast<ESTILO_TAE*>(Pedir(sizeof(ESTILO_TAE) * kMaxEstilos, "bufcformatae"));
  if (bufcformatae_ == nullptr) {
    Error("Error en 'malloc' para 'bufcformatae'.");
  } else {
    std::memset(static_cast<void*>(bufcformatae_), 0, sizeof(ESTILO_TAE) * kMaxEstilos);
  }
  {
    std::lock_guard<CriticalSection> lock(estilos_);
    num_estilos_ = 0;
    estilos_llenos_informado_ = false;
  }
  // Set before registering, because Estilo returns this copy for any index out of range.
  estilo_defecto_ = EstiloInicial();
  RegistrarEstilo(estilo_defecto_);

  CrearConEjEscrito();
  CrearConRolPlay();
  CrearConSpeak();

  diccionario_actual_.store(nullptr);
  diccionario_uk_.store(nullptr);
  diccionario_es_.store(nullptr);

  // Created before CrearAnim, which hands bmp_ to the animation manager.
  bmp_ = new (std::nothrow) TGestorBMP(osal_, gdi_, ehdd_);
  if (bmp_ == nullptr) Error("Module GBMP loaded ERROR.");

  // Audio comes first: CrearAnim wraps audio_ in AudioAnimTAudio.
  CrearAudio();
  CrearAnim();

  tiempo_almacenado_.store(0);
  tiempo_activo_.store(0);
  tiempo_inactivo_.store(0);
  ultima_accion_.store(0);
  actual_.store(nullptr);
  ocupado_.store(0);
}

// Each failure is reported and setup goes on. The manager is still given audio_ even if audio_ is
// null, and audio_pagina_ is published last, once everything behind it has been started.
void TGestorTAE::CrearAudio() {
  audio_ = new (std::nothrow) TAudio();
  if (audio_ == nullptr) {
    Error("Module AudioStreaming loaded ERROR.");
  } else {
    audio_->SetOSAL(osal_);
    audio_->SetEHDDClient(ehdd_);
    audio_->SetDispositivo(dispositivo_);
    audio_->Iniciar();
  }
  // Gives the audio manager a way back to this engine's page.
  pagina_audio_.reset(new (std::nothrow) PaginaAudioFormatae(this));
  gestor_audio_ = new (std::nothrow) TGestorAudio();
  if (gestor_audio_ == nullptr) {
    Error("Module GAudio loaded ERROR.");
  } else {
    gestor_audio_->SetOSAL(osal_);
    gestor_audio_->SetTAudio(audio_);
    gestor_audio_->SetPaginaAudio(pagina_audio_.get());
    gestor_audio_->Iniciar();
    // Never under the page lock: connecting waits for an end in progress,
    // which takes that lock.
    gestor_audio_->ConectarFinAudio();
  }
  audio_gestor_.reset(new (std::nothrow) GestorAudioPagina(gestor_audio_, audio_));
  // If GestorAudioPagina could not be allocated, null is stored and AudioPagina serves the null
  // object.
  audio_pagina_.store(audio_gestor_.get());
}

namespace {

// The subtitle dictionaries as the animation player sees them.
class SubtitulosTAE : public ISubtitulosAnim {
 public:
  // Forwards every call to the engine, so the animation player sees dictionaries swapped later by
  // CargarDiccionarios.
  explicit SubtitulosTAE(TGestorTAE* tae) : tae_(tae) {}
  const TListaStrings* DiccionarioActual() const override { return tae_->DiccionarioActual(); }
  const TListaStrings* DiccionarioUK() const override { return tae_->DiccionarioUK(); }
  const TListaStrings* DiccionarioES() const override { return tae_->DiccionarioES(); }
  bool CambiarDiccionarioActual(const TListaStrings* actual, const TListaStrings* nuevo) override {
    return tae_->CambiarDiccionarioActual(actual, nuevo);
  }

 private:
  TGestorTAE* tae_;
};

}  // namespace

void TGestorTAE::CrearAnim() {
  gestor_anim_ = new (std::nothrow) TGestorAnim();
  if (gestor_anim_ == nullptr) {
    Error("Module GAnim loaded ERROR.");
    // Returning here creates no adapters and leaves anim_pagina_ null, so AnimPagina serves the
    // null object.
    return;
  }
  audio_anim_.reset(new (std::nothrow) AudioAnimTAudio(audio_));
  subtitulos_.reset(new (std::nothrow) SubtitulosTAE(this));
  // Every collaborator is wired in before Iniciar starts the manager.
  gestor_anim_->SetOSAL(osal_);
  gestor_anim_->SetGestorGDI(gdi_);
  gestor_anim_->SetEHDDClient(ehdd_);
  gestor_anim_->SetAudio(audio_anim_.get());
  gestor_anim_->SetGestorBMP(bmp_);
  gestor_anim_->SetSubtitulos(subtitulos_.get());
  gestor_anim_->SetCerrojoPagina(cerrojo_);
  // A loader thread that cannot be made is reported by Iniciar; the player
  // then refuses every animation (CargarAnim gives -1).
  gestor_anim_->Iniciar();
  anim_gestor_.reset(new (std::nothrow) AnimPaginaGestorAnim(gestor_anim_));
  anim_pagina_.store(anim_gestor_.get());
}

void TGestorTAE::PararCargaAnim() {
  // Only asks the loader to stop; it does not wait for it.
  if (gestor_anim_ != nullptr) gestor_anim_->PedirParadaCarga();
}

void TGestorTAE::DestruirAnim() {
  // Before the audio streams it plays on; without the page lock, which its
  // tick takes.
  if (anim_pagina_.load() == anim_gestor_.get()) anim_pagina_.store(nullptr);
  // The manager goes before the adapters whose raw pointers it was given; anim_pagina_ is
  // unpublished first, and only if it still points at this engine's adapter.
  delete gestor_anim_;
  gestor_anim_ = nullptr;
  anim_gestor_.reset();
  audio_anim_.reset();
  subtitulos_.reset();
}

// Compare-and-swap: the switch happens only while the current dictionary is still actual, so of
// two callers switching away from the same dictionary only one wins; the other gets false.
bool TGestorTAE::CambiarDiccionarioActual(const TListaStrings* actual, const TListaStrings* nuevo) {
  TListaStrings* esperado = const_cast<TListaStrings*>(actual);
  return diccionario_actual_.compare_exchange_strong(esperado, const_cast<TListaStrings*>(nuevo));
}

void TGestorTAE::DestruirAudio() {
  // Without the page lock: the sound's end may be waiting for it.
  if (audio_pagina_.load() == audio_gestor_.get()) audio_pagina_.store(nullptr);
  // The manager goes before the audio_ it was handed, and audio_ is stopped with Terminar before
  // it is deleted.
  delete gestor_audio_;
  gestor_audio_ = nullptr;
  if (audio_ != nullptr) audio_->Terminar();
  delete audio_;
  audio_ = nullptr;
  audio_gestor_.reset();
  pagina_audio_.reset();
}

void TGestorTAE::CrearConEjEscrito() {
  conejescrito_ = static_cast<CON_EJESCRITO*>(Pedir(sizeof(CON_EJESCRITO), "conejescrito"));
  if (conejescrito_ == nullptr) {
    Error("Error en 'malloc' para 'conejescrito'.");
    return;
  }
  std::memset(static_cast<void*>(conejescrito_), 0, sizeof(CON_EJESCRITO));
  // Entries times bytes per entry, taken in 32 bits.
  const uint32_t bytes = kEntradasEjePantalla * static_cast<uint32_t>(kBytesEjePantalla);
  conejescrito_->bufejescpant =
      static_cast<EJE_PANTALLA*>(Pedir(bytes, "conejescrito->bufejescpant"));
  if (conejescrito_->bufejescpant == nullptr) {
    Error("Error en 'malloc' para 'bufejescpant'.");
  } else {
    std::memset(conejescrito_->bufejescpant, 0, bytes);
  }
  conejescrito_->num_entradas = 0;
  // A 256-byte table, one entry per byte value, zeroed like every other buffer here; a sub-buffer
  // that fails to allocate stays null and setup goes on.
  conejescrito_->tabtamchar = static_cast<uint8_t*>(Pedir(256, "conejescrito->tabtamchar"));
  if (conejescrito_->tabtamchar == nullptr) {
    Error("Error en 'malloc' para 'tabtamchar'.");
  } else {
    std::memset(conejescrito_->tabtamchar, 0, 256);
  }
  // The written-exercise level starts at 1, not at the zero left by memset.
  conejescrito_->nivel = 1;
}

void TGestorTAE::CrearConRolPlay() {
  conrolplay_ = static_cast<CON_ROLPLAY*>(Pedir(sizeof(CON_ROLPLAY), "conrolplay"));
  if (conrolplay_ == nullptr) {
    Error("Error en 'malloc' para 'conrolplay'.");
    return;
  }
  std::memset(conrolplay_, 0, sizeof(CON_ROLPLAY));
  // Starts as finished, with each row's first cell set to kFinFilaRolPlay, so every row reads as
  // empty.
  conrolplay_->terminado = 1;
  for (auto& fila : conrolplay_->filas) fila[0] = kFinFilaRolPlay;
}

void TGestorTAE::CrearConSpeak() {
  conspeak_ = static_cast<CON_SPEAK*>(Pedir(sizeof(CON_SPEAK), "conspeak"));
  if (conspeak_ == nullptr) {
    Error("Error en 'malloc' para 'conspeak'.");
    return;
  }
  std::memset(static_cast<void*>(conspeak_), 0, sizeof(CON_SPEAK));
  conspeak_->tabtamchar = static_cast<uint8_t*>(Pedir(256, "conspeak->tabtamchar"));
  if (conspeak_->tabtamchar == nullptr) {
    Error("Error en 'malloc' para 'tabtamchar'.");
  } else {
    std::memset(conspeak_->tabtamchar, 0, 256);
  }
}

TGestorTAE::~TGestorTAE() {
  // The animation and audio threads reach the dictionaries and the three
  // contexts (a sound's end moves the role play on): they stop first.
  DestruirAnim();
  DestruirAudio();

  // The atomics are cleared by exchange before their lists are deleted. Lists that
  // CargarDiccionarios replaced were kept in the retired list, not deleted, and are freed only
  // here.
  TListaStrings* uk = diccionario_uk_.exchange(nullptr);
  TListaStrings* es = diccionario_es_.exchange(nullptr);
  delete uk;
  delete es;
  diccionario_actual_.store(nullptr);
  for (TListaStrings* lista : diccionarios_retirados_) delete lista;
  diccionarios_retirados_.clear();

  Liberar(bufcformatae_, "bufcformatae");
  bufcformatae_ = nullptr;
  if (conejescrito_ != nullptr) {
    // Sub-buffers are freed while the struct holding their pointers still exists; Liberar skips
    // any null.
    Liberar(conejescrito_->bufejescpant, "conejescrito->bufejescpant");
    Liberar(conejescrito_->tabtamchar, "conejescrito->tabtamchar");
  }
  Liberar(conejescrito_, "conejescrito");
  Liberar(conrolplay_, "conrolplay");
  if (conspeak_ != nullptr) Liberar(conspeak_->tabtamchar, "conspeak->tabtamchar");
  Liberar(conspeak_, "conspeak");
  conejescrito_ = nullptr;
  conrolplay_ = nullptr;
  conspeak_ = nullptr;

  // Deleted last, after the animation manager that was given it is gone.
  delete bmp_;
  bmp_ = nullptr;
  OSAL::Trace(kTraceModulos, "Terminado TGestorTAE.");
}

// Lookup is a linear search, so an identical style gets its existing index back. With 3 styles
// stored, a new one gets index 3 and the count becomes 4. A full table reports once and returns 0,
// the default's slot.
uint16_t TGestorTAE::RegistrarEstilo(const ESTILO_TAE& estilo) {
  std::lock_guard<CriticalSection> lock(estilos_);
  if (bufcformatae_ == nullptr) return 0;
  for (uint16_t i = 0; i < num_estilos_; ++i) {
    if (MismoEstilo(bufcformatae_[i], estilo)) return i;
  }
  if (num_estilos_ >= kMaxEstilos) {
    if (!estilos_llenos_informado_) {
      estilos_llenos_informado_ = true;
      Error("Error excedido el numero maximo de estilos TAE.");
    }
    return 0;
  }
  std::memcpy(&bufcformatae_[num_estilos_], &estilo, sizeof estilo);
  return num_estilos_++;
}

// Only the count is reset, not the memory; index 0 is free again, and a full table will be
// reported once more.
void TGestorTAE::VaciarEstilos() {
  std::lock_guard<CriticalSection> lock(estilos_);
  num_estilos_ = 0;
  estilos_llenos_informado_ = false;
}

// Returns a copy taken under the lock; an index at or past the count gives estilo_defecto_.
ESTILO_TAE TGestorTAE::Estilo(uint16_t indice) const {
  std::lock_guard<CriticalSection> lock(estilos_);
  if (bufcformatae_ == nullptr || indice >= num_estilos_) return estilo_defecto_;
  return bufcformatae_[indice];
}

uint16_t TGestorTAE::NumEstilos() const {
  std::lock_guard<CriticalSection> lock(estilos_);
  return num_estilos_;
}

void TGestorTAE::CambiarFormateador(TFormatae* formateador) {
  Bloqueo bloqueo(this);
  // Setting the current formatter again does nothing; otherwise the previous page's animation and
  // audio are stopped before the new one is stored.
  if (formateador == actual_.load()) return;
  SoltarFormateador();
  actual_.store(formateador);
  // The sentence audio manager's document is the current formatter (it
  // reaches it through the page); it takes the document's folders.
  const FTAE* ftae = formateador ? formateador->ftae() : nullptr;
  if (gestor_audio_ != nullptr && ftae != nullptr) {
    gestor_audio_->SetCarpetas(ftae->carpeta_audio_nativo, ftae->carpeta_audio_privado,
                               ftae->carpeta_alumno);
  }
  // Each frame the animation shows is followed by the current page's bar.
  if (gestor_anim_ != nullptr && formateador != nullptr) {
    // The lambda holds the raw formatter; SoltarFormateador clears it before the formatter is
    // replaced.
    gestor_anim_->SetPintarBarraAnim([formateador](uint16_t frame, uint16_t frames) {
      formateador->PintarBarraAnim(frame, frames);
    });
  }
}

// Closes the page's animation, stops its audio and removes the bar callback before clearing
// actual_.
void TGestorTAE::SoltarFormateador() {
  Bloqueo bloqueo(this);
  if (actual_.load() == nullptr) return;
  AnimPagina().CloseAnim();
  AudioPagina().StopAudio();
  if (gestor_anim_ != nullptr) gestor_anim_->SetPintarBarraAnim(nullptr);
  actual_.store(nullptr);
}

// Converts the window's UTF-16 key character into one byte of the code page for the written
// exercise's font charset; with no window the result is 0, and with no context charset 0 is used.
uint8_t TGestorTAE::TeclaVirtualAAscii() const {
  platform::ui::IControlSite* ventana = UnitControlWindow();
  if (ventana == nullptr) return 0;
  const uint16_t caracter = ventana->KeyChar();
  const uint8_t juego = conejescrito_ ? conejescrito_->estilo.fuente.lfCharSet : 0;
  return platform::gfx::UnicodeToByte(platform::gfx::CodePageForCharset(juego),
                                      static_cast<char16_t>(caracter), 0);
}

// Modifier keys and 0 give kSinCodigo. Back, Return and Escape keep their codes, Tab becomes 0,
// and the arrows and Delete map to 300–304. Every other key goes through its character.
int32_t TGestorTAE::CodigoTecla(uint16_t tecla) const {
  switch (tecla) {
    case 0:
    case kVkShift:
    case kVkControl:
    case kVkMenu:
    case kVkCapital:
      return kSinCodigo;
    case kVkBack:
      return 8;
    case kVkTab:
      return 0;
    case kVkReturn:
      return 13;
    case kVkEscape:
      return 27;
    case kVkLeft:
      return 300;
    case kVkRight:
      return 301;
    case kVkDelete:
      return 302;
    case kVkUp:
      return 303;
    case kVkDown:
      return 304;
    default:
      break;
  }
  const uint8_t byte = TeclaVirtualAAscii();
  // These two characters produce no exercise key.
  if (byte == '*' || byte == '}') return kSinCodigo;
  // The byte is widened with its sign, as the exercise keys expect.
  return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(byte)));
}

void TGestorTAE::TeclaPulsada(uint16_t tecla) {
  // Ignored while navigation is active. Any key in the exercise, even a modifier, counts as
  // activity before it is mapped.
  if (navegacion_.load()) return;
  Bloqueo bloqueo(this);
  TFormatae* formateador = actual_.load();
  if (formateador == nullptr) return;
  ActivarTiempo();
  const int32_t codigo = CodigoTecla(tecla);
  if (codigo != kSinCodigo) formateador->TeclaEjercicio(static_cast<uint16_t>(codigo));
}

void TGestorTAE::ActivarTiempo() {
  if (navegacion_.load()) return;
  const uint32_t ahora = OSALDeSesion(osal_).ElapsedTicks();
  // exchange stores now and returns the previous action in one step. Unsigned subtraction keeps
  // the gap right across a tick wrap: last 10,000 and now 12,500 gives a gap of 2,500, which
  // counts as active if it is below kMsActivo and as inactive otherwise.
  const uint32_t hueco = ahora - ultima_accion_.exchange(ahora);
  if (hueco < kMsActivo) {
    tiempo_activo_.fetch_add(hueco);
  } else {
    tiempo_inactivo_.fetch_add(hueco);
  }
  OSAL::Trace(kTraceTiempo, "Activar Tiempo TAE.");
}

uint8_t TGestorTAE::TiempoEstudio(uint8_t& horas, uint8_t& minutos) const {
  // The sum is taken in 64 bits so a stored time near the 32-bit limit
  // cannot wrap round to a small one.
  const uint64_t total = uint64_t{tiempo_almacenado_.load()} + tiempo_activo_.load();
  uint64_t h = total / kMsHora;
  // Hours stop at 99. Then the remainder can pass 59 minutes and is shown as 0: 100 h 30 min gives
  // 99 h, a remainder of 90 min, and so 0. Below the cap it is always under 60.
  if (h > 99) h = 99;
  uint64_t m = (total - h * kMsHora) / kMsMinuto;
  if (m > 59) m = 0;
  horas = static_cast<uint8_t>(h);
  minutos = static_cast<uint8_t>(m);
  const uint32_t ahora = OSALDeSesion(osal_).ElapsedTicks();
  // Returns 1 while the last action is less than kMsActivo old.
  return ahora - ultima_accion_.load() < kMsActivo ? 1 : 0;
}

void TGestorTAE::CargarDiccionarios(const char* carpeta) {
  const std::string base = carpeta ? carpeta : "";
  // A list that throws while loading is deleted and the exception passed on; an allocation failure
  // returns null, which is then published as is.
  auto cargar = [&](const char* nombre) {
    auto* lista = new (std::nothrow) TListaStrings(osal_, ehdd_);
    if (lista == nullptr) return lista;
    lista->Iniciar();
    const std::string path = base + "\\" + nombre;
    try {
      lista->CargarFichero(path.c_str());
    } catch (...) {
      delete lista;
      throw;
    }
    return lista;
  };
  TListaStrings* uk = cargar("TRADUC-UK.TXT");
  TListaStrings* es = nullptr;
  try {
    es = cargar("TRADUC-ES.TXT");
  } catch (...) {
    delete uk;
    throw;
  }
  // The new lists are published and the current dictionary becomes UK. The old ones are retired
  // under the mutex instead of deleted, and the destructor frees them.
  TListaStrings* uk_anterior = diccionario_uk_.exchange(uk);
  TListaStrings* es_anterior = diccionario_es_.exchange(es);
  diccionario_actual_.store(uk);
  std::lock_guard<std::mutex> lock(diccionarios_);
  for (TListaStrings* anterior : {uk_anterior, es_anterior}) {
    if (anterior != nullptr) diccionarios_retirados_.push_back(anterior);
  }
}
