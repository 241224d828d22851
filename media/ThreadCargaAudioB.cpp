/*
 * A background loader thread that fills TAudio's shared playback buffer one buffer at a time, from
 * an OGG file or an STR recording opened through the EHDD client. Ejecutar repeats Vuelta while
 * the thread runs. Vuelta loads only when playback is on and the previous buffer was taken
 * (buffer_listo_ back at 0), then sleeps until woken. CargarBuffer reopens the source whenever the
 * job's generation differs from the one loaded, so each new start reads a fresh file. Failures go
 * through Fallar, which closes the source and turns a playing state of the same generation into
 * cancelling; the exchange with the playback side goes through TAudio's atomics and AvisarCambio.
 */
#include "media/ThreadCargaAudioB.h"

#include <algorithm>
#include <functional>
#include <string>

#include "base/OSAL.h"
#include "ehdd/TEHDDClient.h"
#include "media/TAudio.h"
#include "media/internal/TrazaAudio.h"

using media_internal::Traza;

namespace {
// The poll while the callback still holds the buffer, and the pause after a thrown error so a loop
// that keeps failing does not spin.
constexpr uint32_t kPausaMs = 100;
}

ThreadCargaAudioB::~ThreadCargaAudioB() {
  // Only a loader that never stopped still holds a source; its thread may
  // still run, so nothing is touched here.
}

bool ThreadCargaAudioB::Crear(OSAL* osal) {
  // Ejecutar becomes the body of the new thread.
  return ThreadRecord::Crear("ThreadCargaAudioB", "ThreadCargaAudioB creation failed.", osal,
                             [this] { Ejecutar(); });
}

bool ThreadCargaAudioB::Terminar() {
  const bool parado = Parar();
  OSAL::Trace(kTraceModulos, "ThreadCargaAudioB Terminado.");
  return parado;
}

void ThreadCargaAudioB::Ejecutar() {
  while (Estado() == kCorriendo) {
    // Nothing thrown ends the loader: the playback in hand becomes a
    // cancellation, reported once, and the next start finds it as usual.
    try {
      Vuelta();
    } catch (...) {
      try {
        Fallar(kErrorPerdida);
      } catch (...) {
      }
      // A throw while cancelling still confirms the load, so whoever waits for the cancel to
      // finish is not left waiting.
      if (audio_.estado_.load() == TAudio::kCancelando) audio_.carga_confirmada_.store(1);
      audio_.AvisarCambio();
      SuspenderThreadFor(kPausaMs);
    }
  }
  // On leaving the loop, any source still open is closed.
  CerrarFuente();
}

void ThreadCargaAudioB::Vuelta() {
  bool lleno = false;
  // buffer_listo_ at 1 means the callback has not taken the last buffer, so nothing is loaded over
  // it.
  if (audio_.estado_.load(std::memory_order_acquire) == TAudio::kReproduciendo &&
      audio_.buffer_listo_.load(std::memory_order_acquire) == 0) {
    OSAL::Trace(kTraceAudioBuffers, "Cargando ... el nuevo buffer de audio.");
    lleno = CargarBuffer();
    OSAL::Trace(kTraceAudioBuffers, "Cargado el nuevo buffer de audio.");
  }
  // Checked after the load because a cancel can arrive while it runs; carga_confirmada_ at 1 tells
  // the canceller the loader has let the source go.
  if (audio_.estado_.load(std::memory_order_acquire) == TAudio::kCancelando) {
    OSAL::Trace(kTraceAudioBuffers, "Thread de carga cancelado.");
    CerrarFuente();
    audio_.carga_confirmada_.store(1);
    audio_.AvisarCambio();
    SuspenderThread();
    OSAL::Trace(kTraceAudioBuffers, "ThreadCargaAudio RESUME despues de CANCEL.");
    return;
  }
  // A buffer was handed over: the callback wakes the loader when it takes it.
  if (lleno) {
    OSAL::Trace(kTraceAudioBuffers, "Dormido hasta que tengamos que llenar el buffer de audio.");
    SuspenderThread();
    OSAL::Trace(kTraceAudioBuffers, "ThreadCargaAudio RESUME despues de esperer buffer de audio.");
    return;
  }
  if (audio_.estado_.load(std::memory_order_acquire) == TAudio::kReproduciendo) {
    // The callback has not taken the buffer yet: it wakes us when it does.
    OSAL::Trace(kTraceAudioPausa, "Pausa de audio inexplicable.");
    SuspenderThreadFor(kPausaMs);
  } else {
    // Nothing plays: the next start or cancel wakes us.
    SuspenderThread();
  }
}

bool ThreadCargaAudioB::CargarBuffer() {
  // The hook is copied under the mutex and called outside it, so the hook can take that mutex or
  // be replaced meanwhile without blocking this thread.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(audio_.hook_mutex_);
    hook = audio_.hook_carga_;
  }
  if (hook) hook();
  const TAudio::Trabajo trabajo = audio_.LeerTrabajo();
  // A job whose generation is no longer the current one is stale, and nothing is loaded for it.
  if (trabajo.generacion != audio_.generacion_.load(std::memory_order_acquire)) return false;
  try {
    // For example, a restart at generation 5 while the file of generation 4 is open closes that
    // file and opens the new job's, at its position.
    if (!abierta_ || trabajo.generacion != generacion_) {
      CerrarFuente();
      generacion_ = trabajo.generacion;
      if (!AbrirFuente(trabajo.tipo, trabajo.nombre, trabajo.posicion)) return false;
    }
    int16_t* buffer = audio_.buffer_;
    bool ultimo = false;
    uint32_t sonido = 0;  // of the last buffer, the samples before its padding
    if (tipo_ == TAudio::kFuenteOGG) {
      const LectorOGG::Resultado resultado = ogg_.Llenar(buffer, TAudio::kFramesOGG, &sonido);
      // Checked before the result: a lost source is reported as a loss whatever Llenar returned.
      if (fuente_.perdida) {
        Fallar(kErrorPerdida);
        return false;
      }
      if (resultado == LectorOGG::kError) {
        Fallar(ogg_.fallo() == LectorOGG::kFormato
                   ? "El fichero OGG no tiene las caracteristicas correctas."
                   : "Error de lectura en el fichero OGG.");
        return false;
      }
      ultimo = resultado == LectorOGG::kFin;
      if (ultimo) {
        // The end closed the file: all of it has been read.
        audio_.bytes_leidos_.store(audio_.longitud_.load());
        audio_.porcentaje_.store(100);
        abierta_ = false;
      } else {
        ActualizarContadores(fuente_.file);
      }
    } else {
      LectorSTR::Resultado resultado = LectorSTR::kFin;
      // The counters follow each fill, so the percentage tracks the recording as it is read.
      if (str_ != nullptr) {
        resultado = lector_str_.Llenar(buffer, TAudio::kFramesSTR, &sonido);
        ActualizarContadores(str_);
      } else {
        // A missing recording plays as an empty one: one silent buffer.
        std::fill_n(buffer, TAudio::kFramesSTR, 0);
      }
      // A damaged recording is reported, and its buffer still plays; since kDanado is not kLleno,
      // it is also the last one and the source closes.
      if (resultado == LectorSTR::kDanado) {
        audio_.Informar("Error de integridad en el fichero .STR");
      }
      ultimo = resultado != LectorSTR::kLleno;
      if (ultimo) CerrarFuente();
    }
    // fuente_abierta_ is 0 only before the first buffer of a playback is handed over, so these
    // traces appear once per playback.
    if (audio_.fuente_abierta_.load() == 0) {
      Traza(kTraceAudioBuffers, "Audio '%s' esta cargado al %u porciento", trabajo.nombre,
            audio_.porcentaje_.load());
      OSAL::Trace(kTraceAudioExclusion, tipo_ == TAudio::kFuenteOGG
                                            ? "Play Audio OGG inicializado."
                                            : "Play Audio STR inicializado.");
      if (tipo_ == TAudio::kFuenteOGG) {
        OSAL::Trace(kTraceAudioPrimero, "Cargado primer buffer de audio OGG.");
      }
    }
    // Handed over only to the playback it was loaded for.
    if (audio_.estado_.load(std::memory_order_acquire) != TAudio::kReproduciendo ||
        audio_.generacion_.load(std::memory_order_acquire) != generacion_) {
      return false;
    }
    // These stores precede the release store of buffer_listo_, so a reader that sees it at 1 with
    // acquire also sees the last-buffer flag, the sample count and the open flag.
    audio_.ultimo_buffer_.store(ultimo ? 1 : 0);
    audio_.sonido_ultimo_.store(sonido);
    audio_.fuente_abierta_.store(1);
    audio_.buffer_listo_.store(1, std::memory_order_release);
    audio_.AvisarCambio();
    return true;
  } catch (const std::string& texto) {
    Fallar(texto.c_str());
  } catch (...) {
    Fallar(kErrorPerdida);
  }
  return false;
}

bool ThreadCargaAudioB::AbrirFuente(uint8_t tipo, const char* nombre, uint32_t posicion) {
  tipo_ = tipo;
  audio_.porcentaje_.store(0);
  TEHDDClient* client = audio_.ehdd_;
  TFicheroEHDD* file =
      (client != nullptr && nombre[0] != '\0') ? client->Abrir(nombre, 0) : nullptr;
  if (tipo == TAudio::kFuenteOGG) {
    if (file == nullptr) {
      // A file that does not open turns the playback into a cancellation.
      Fallar(nullptr);
      return false;
    }
    // fuente_ is handed to the OGG reader's EHDD callbacks; its perdida flag is read after each
    // call.
    fuente_ = FuenteEHDD{client, file, false};
    audio_.longitud_.store(0);
    ActualizarContadores(file);
    // The failure is reported by its cause: lost source, open error (with its code traced), wrong
    // format, or a file that cannot seek.
    if (!ogg_.Abrir(&fuente_, LectorOGG::CallbacksEHDD(), posicion)) {
      if (fuente_.perdida) {
        Fallar(kErrorPerdida);
      } else if (ogg_.fallo() == LectorOGG::kAbrir) {
        Traza(kTraceError, "Error %d abriendo fichero OGG.", ogg_.codigo());
        Fallar("Fichero OGG incorrecto.");
      } else if (ogg_.fallo() == LectorOGG::kFormato) {
        Fallar("El fichero OGG no tiene las caracteristicas correctas.");
      } else {
        Fallar("Intentando playear el fichero OGG cuando no es seekable.");
      }
      return false;
    }
  } else {
    // A missing STR file is kept as null and still counts as open; CargarBuffer then plays one
    // silent buffer and ends.
    str_ = file;
    if (file != nullptr) {
      ActualizarContadores(file);
      // The decoder is reset so no state of an earlier recording carries into this one.
      audio_.codec_.ReiniciarDecodificador();
      lector_str_.Iniciar(client, file, &audio_.codec_);
    }
  }
  abierta_ = true;
  return true;
}

void ThreadCargaAudioB::CerrarFuente() {
  abierta_ = false;
  if (ogg_.abierto()) ogg_.Cerrar();  // closes the file through the callbacks
  fuente_.file = nullptr;
  // str_ is cleared before the close, so a close that throws leaves no pointer behind to be closed
  // again.
  TFicheroEHDD* str = str_;
  str_ = nullptr;
  if (str != nullptr && audio_.ehdd_ != nullptr) {
    try {
      audio_.ehdd_->Cerrar(str);
    } catch (...) {
    }
  }
}

void ThreadCargaAudioB::Fallar(const char* texto) {
  CerrarFuente();
  uint8_t esperado = TAudio::kReproduciendo;
  // The switch to cancelling happens only from playing and only for the loader's own generation,
  // so a failure of an older playback never cancels a newer one; cancelacion_pendiente_ is set
  // once per switch.
  if (audio_.generacion_.load() == generacion_ &&
      audio_.estado_.compare_exchange_strong(esperado, TAudio::kCancelando)) {
    audio_.cancelacion_pendiente_.store(1);
  }
  audio_.AvisarCambio();
  // A null text cancels without a message, as when the file does not open.
  if (texto != nullptr) audio_.Informar(texto);
}

void ThreadCargaAudioB::ActualizarContadores(TFicheroEHDD* file) {
  uint32_t length = 0;
  uint32_t remaining = 0;
  audio_.ehdd_->Size(file, length, remaining);
  // For example, length 2000 and remaining 500 give 1500 read and 75 percent; the product is taken
  // in 64 bits so leidos × 100 cannot overflow.
  const uint32_t leidos = length - remaining;
  audio_.longitud_.store(length);
  audio_.bytes_leidos_.store(leidos);
  audio_.porcentaje_.store(length == 0 ? 0 : static_cast<uint8_t>(uint64_t{leidos} * 100 / length));
}
