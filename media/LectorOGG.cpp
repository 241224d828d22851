/*
 * Decodes an Ogg Vorbis stream with vorbisfile into 16-bit buffers of any size. The source is
 * either any ov_callbacks pair or an eHDD file, read through the callbacks here with a FuenteEHDD
 * as their datasource. Abrir opens the stream, checks its channels and rate, and seeks to the
 * start time. Llenar then reads decoded bytes, carrying a read's leftover in scratch_ to the next
 * call. Cerrar, the destructor or the stream's end clears vorbisfile, which closes the source.
 * Once a client call throws, the source is marked lost and later reads and seeks fail.
 */
#include "media/LectorOGG.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/OSAL.h"
#include "ehdd/TEHDDClient.h"

namespace {

// More lost pages in a row than a whole file could hold means a stream that
// makes no progress.
constexpr int kMaxHuecosSeguidos = 100000;

// Formats two unsigned values into at most 95 characters, truncating longer text, and passes the
// line to the trace.
void TraceF(int categoria, const char* formato, unsigned a, unsigned b) {
  char linea[96];
  std::snprintf(linea, sizeof linea, formato, a, b);
  OSAL::Trace(categoria, linea);
}

size_t LeerEHDD(void* buffer, size_t size, size_t count, void* datasource) {
  auto* fuente = static_cast<FuenteEHDD*>(datasource);
  if (fuente->perdida || size == 0) return 0;
  uint32_t res = 0;
  try {
    // Each read asks for size*count bytes, capped at what a uint32_t holds, and returns whole
    // elements: with size 4, 10 bytes read give 2.
    const size_t bytes = std::min<size_t>(size * count, UINT32_MAX);
    res = fuente->client->Leer(buffer, 1, static_cast<uint32_t>(bytes), fuente->file);
  } catch (...) {
    fuente->perdida = true;
    return 0;
  }
  TraceF(kTraceOggCallbacks, "OGG IOCallback Read %u bloques, res=%u.",
         static_cast<unsigned>(count), res);
  return res / size;
}

// vorbisfile seeks from the start, the current offset or the end; the
// client's relative seek takes no negative distance and its end-relative one
// counts back, so every seek becomes an absolute offset.
int SeekEHDD(void* datasource, ogg_int64_t offset, int whence) {
  auto* fuente = static_cast<FuenteEHDD*>(datasource);
  if (fuente->perdida) return -1;
  TraceF(kTraceOggCallbacks, "OGG IOCallback Seek [offset,whence]->[%u,%u].",
         static_cast<unsigned>(offset), static_cast<unsigned>(whence));
  uint32_t length = 0;
  uint32_t remaining = 0;
  fuente->client->Size(fuente->file, length, remaining);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = fuente->client->Posicion(fuente->file);
  if (whence == SEEK_END) base = length;
  // For SEEK_END with offset -100 on a 5000-byte file the target is 4900; a target before 0 or
  // past the end is refused.
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(length)) return -1;
  return fuente->client->Posicionar(fuente->file, static_cast<uint32_t>(target), 0) == 0 ? 0 : -1;
}

int CloseEHDD(void* datasource) {
  auto* fuente = static_cast<FuenteEHDD*>(datasource);
  OSAL::Trace(kTraceOggCallbacks, "OGG IOCallback Close.");
  // The pointer is cleared first, so a second close does nothing. A throw only marks the source
  // lost, and 0 is still returned.
  TFicheroEHDD* file = fuente->file;
  fuente->file = nullptr;
  if (file != nullptr) {
    try {
      fuente->client->Cerrar(file);
    } catch (...) {
      fuente->perdida = true;
    }
  }
  return 0;
}

long TellEHDD(void* datasource) {
  auto* fuente = static_cast<FuenteEHDD*>(datasource);
  OSAL::Trace(kTraceOggCallbacks, "OGG IOCallback Tell.");
  return static_cast<long>(fuente->client->Posicion(fuente->file));
}

}  // namespace

ov_callbacks LectorOGG::CallbacksEHDD() {
  return ov_callbacks{&LeerEHDD, &SeekEHDD, &CloseEHDD, &TellEHDD};
}

LectorOGG::~LectorOGG() {
  Cerrar();
}

// Any stream already open is closed first and the failure fields are reset, so fallo_ and codigo_
// describe only this attempt.
bool LectorOGG::Abrir(void* datasource, ov_callbacks callbacks, uint32_t start_ms) {
  Cerrar();
  fallo_ = kNinguno;
  codigo_ = 0;
  llevados_ = 0;
  desde_ = 0;
  std::memset(&vf_, 0, sizeof vf_);
  const int abierto = ov_open_callbacks(datasource, &vf_, nullptr, 0, callbacks);
  if (abierto < 0) {
    // A failed open leaves the source to its owner.
    if (callbacks.close_func != nullptr) callbacks.close_func(datasource);
    fallo_ = kAbrir;
    codigo_ = abierto;
    return false;
  }
  // From here on Cerrar clears vf_, which closes the source through its close callback, so each
  // later failure leaves nothing open.
  abierto_ = true;
  const vorbis_info* info = ov_info(&vf_, -1);
  if (info == nullptr || info->channels != kCanales || info->rate != kFrecuencia) {
    fallo_ = kFormato;
    Cerrar();
    return false;
  }
  // No link has been checked yet, so the first read checks the format of its link.
  enlace_ = -1;
  if (start_ms > 0) {
    // vorbisfile takes seconds: 1500 ms becomes 1.5.
    const int posicion = ov_time_seek(&vf_, start_ms * 0.001);
    if (posicion != 0) {
      fallo_ = kPosicion;
      codigo_ = posicion;
      Cerrar();
      return false;
    }
  }
  return true;
}

LectorOGG::Resultado LectorOGG::Llenar(int16_t* buffer, uint32_t muestras, uint32_t* sonido) {
  auto* destino = reinterpret_cast<char*>(buffer);
  // Counted in bytes: 512 samples are 1024 bytes.
  const uint32_t sitio = muestras * 2;
  uint32_t lleno = 0;
  if (llevados_ > 0) {
    // When the carry alone exceeds the buffer, the buffer is filled from it and the rest stays
    // carried.
    if (llevados_ > sitio) {
      std::memcpy(destino, scratch_ + desde_, sitio);
      llevados_ = static_cast<uint16_t>(llevados_ - sitio);
      desde_ = static_cast<uint16_t>(desde_ + sitio);
      return kLleno;
    }
    std::memcpy(destino, scratch_ + desde_, llevados_);
    lleno = llevados_;
    llevados_ = 0;
    desde_ = 0;
    if (lleno == sitio) return kLleno;
  }
  // Without an open stream, the buffer after the carried bytes is silence, as after the end.
  if (!abierto_) {
    std::memset(destino + lleno, 0, sitio - lleno);
    if (sonido != nullptr) *sonido = lleno / 2;
    return kFin;
  }
  int huecos = 0;
  while (lleno < sitio) {
    int enlace = 0;
    // A read of the scratch's size that the buffer has room for goes
    // straight into it: the same read, nothing to carry, no copy.
    const bool directo = sitio - lleno >= kScratch;
    char* const hacia = directo ? destino + lleno : scratch_;
    // Asks for little-endian, 16-bit, signed samples; enlace receives the link the bytes came
    // from.
    const long leidos = ov_read(&vf_, hacia, kScratch, 0, 2, 1, &enlace);
    // A hole (lost data) is skipped and reading goes on, until kMaxHuecosSeguidos holes come in a
    // row; that one is returned as a read error.
    if (leidos == OV_HOLE && ++huecos < kMaxHuecosSeguidos) continue;
    if (leidos < 0) {
      fallo_ = kLectura;
      codigo_ = static_cast<int>(leidos);
      // An error returns at once with fallo_ and codigo_ set, leaving the stream open.
      return kError;
    }
    huecos = 0;
    if (leidos == 0) {
      std::memset(destino + lleno, 0, sitio - lleno);
      Cerrar();
      if (sonido != nullptr) *sonido = lleno / 2;
      return kFin;
    }
    if (enlace != enlace_) {
      // A chained file may change format at a link: only mono 22050 Hz plays.
      const vorbis_info* info = ov_info(&vf_, enlace);
      if (info == nullptr || info->channels != kCanales || info->rate != kFrecuencia) {
        fallo_ = kFormato;
        return kError;
      }
      enlace_ = enlace;
    }
    // A scratch read larger than what is left fills the buffer and carries the rest: with 300
    // bytes left and 1000 read, 700 stay in scratch_ from index 300.
    const uint32_t n = static_cast<uint32_t>(leidos);
    const uint32_t resto = sitio - lleno;
    if (directo) {
      lleno += n;  // at most kScratch, which fitted
    } else if (n <= resto) {
      std::memcpy(destino + lleno, scratch_, n);
      lleno += n;
    } else {
      std::memcpy(destino + lleno, scratch_, resto);
      lleno = sitio;
      desde_ = static_cast<uint16_t>(resto);
      llevados_ = static_cast<uint16_t>(n - resto);
    }
  }
  return kLleno;
}

// Does nothing when no stream is open, so the destructor, Abrir and the end of the stream may all
// call it.
void LectorOGG::Cerrar() {
  if (!abierto_) return;
  abierto_ = false;
  ov_clear(&vf_);
}
