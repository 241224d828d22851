/*
 * Turns the audit record into its file bytes and back, and merges two records. Escribir lays the
 * blocks out in file order from a head, part views and role-play slots, and ABytes only wraps the
 * record's own buffers as such views. DesdeBytes reads through a Lector, which walks the bytes in
 * order and keeps only the first fault; after a fault every later step takes nothing, so the
 * reader goes on to the end and reports that one fault. Fusionar checks all counts first and only
 * then changes this record in place.
 */
#include "player/AuditoriaUnit.h"

#include <algorithm>
#include <cstring>

// Indexed by part number in the order Escribir and DesdeBytes walk the parts; only the first
// kBytesEtiquetaParte bytes are written or compared, never a terminator.
const char* const AuditoriaUnit::kEtiquetasParte[8] = {"<TAG:SIT>", "<TAG:STU>", "<TAG:DIC>",
                                                       "<TAG:ROL>", "<TAG:GRA>", "<TAG:WRI>",
                                                       "<TAG:NEW>", "<TAG:SPE>"};

namespace {

// Little-endian, low byte first: 0x1234 becomes the bytes 34 12.
void PonerU16(std::string& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out.append(b, 2);
}

// Same byte order for four bytes: 0x01020304 becomes 04 03 02 01.
void PonerU32(std::string& out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(b, 4);
}

// Exactly `size` bytes of the buffer: cut, or padded with zeros.
void PonerBloque(std::string& out, const uint8_t* data, size_t n, size_t size) {
  // A null buffer gives a block of zeros; with n = 3 and size = 8 the three bytes are followed by
  // five zeros, and with n = 10 only the first eight are kept.
  const size_t take = data == nullptr ? 0 : std::min(size, n);
  if (take > 0) out.append(reinterpret_cast<const char*>(data), take);
  out.append(size - take, '\0');
}

// A count of 0 means no block at all; otherwise n + 1 records, so n = 2 gives 3 x 4 = 12 bytes.
size_t BytesSonidos(uint16_t n) {
  return n > 0 ? (size_t{n} + 1) * AuditoriaUnit::kBytesSonido : 0;
}

// m = 1 gives 2 x 410 = 820 bytes; m = 0 gives none.
size_t BytesEjercicios(uint16_t m) {
  return m > 0 ? (size_t{m} + 1) * AuditoriaUnit::kBytesEjercicio : 0;
}

// Walks the bytes, recording the first fault.
class Lector {
 public:
  // Holds only a view: the bytes must outlive the Lector and every pointer Tomar hands out.
  explicit Lector(std::string_view bytes) : bytes_(bytes) {}

  // Each reason given to Fallar in this file is non-empty, so an empty reason means no fault yet.
  bool Fallo() const { return !motivo_.empty(); }
  const std::string& motivo() const { return motivo_; }
  size_t offset() const { return offset_fallo_; }

  // The next n bytes, or null (the fault noted) when fewer remain.
  const uint8_t* Tomar(size_t n, const std::string& bloque) {
    if (Fallo()) return nullptr;
    // Comparing with what remains, rather than adding n to pos_, cannot overflow, and pos_ never
    // passes the size because it only advances after this check.
    if (bytes_.size() - pos_ < n) {
      Fallar(bloque + " cut short", pos_);
      return nullptr;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + pos_);
    pos_ += n;
    return p;
  }
  void Literal(const char* texto, size_t n, const std::string& bloque) {
    // The offset before the read is where a differing literal is reported; a cut-short literal is
    // reported at the same point by Tomar.
    const size_t at = pos_;
    const uint8_t* p = Tomar(n, bloque);
    if (p != nullptr && std::memcmp(p, texto, n) != 0) Fallar(bloque + " differs", at);
  }
  uint16_t U16(const std::string& bloque) {
    const uint8_t* p = Tomar(2, bloque);
    // After a fault this yields 0, so a following Registros takes nothing.
    return p == nullptr ? 0 : static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  // Takes no bytes itself: the caller passes a pointer already taken with its four bytes in range.
  uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  void Registros(uint16_t cuenta, size_t tamano, std::vector<uint8_t>& destino,
                 const std::string& bloque) {
    destino.clear();
    if (cuenta == 0) return;
    // Same sizing as the writer: a count of 3 with 410-byte records takes 4 x 410 = 1640 bytes.
    const size_t n = (static_cast<size_t>(cuenta) + 1) * tamano;
    const uint8_t* p = Tomar(n, bloque);
    if (p != nullptr) destino.assign(p, p + n);
  }
  void Fallar(const std::string& motivo, size_t at) {
    // Only the first fault is kept, so later steps failing because of it do not replace its reason
    // or offset.
    if (Fallo()) return;
    motivo_ = motivo;
    offset_fallo_ = at;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  std::string motivo_;
  size_t offset_fallo_ = 0;
};

}  // namespace

size_t AuditoriaUnit::Tamano(const RegistrosParte (&partes)[8]) {
  // With every count 0 the file is 15 + 48 + 12 + 960 = 1035 bytes plus 8 x (9 + 2 x 14) = 296, so
  // 1331 bytes.
  size_t total = kBytesMagia + kBytesCabecera + kBytesEtiqueta + kBytesRolPlay;
  for (const RegistrosParte& parte : partes) {
    total += kBytesEtiquetaParte + 2 * (kBytesEtiqueta + 2) + BytesSonidos(parte.n) +
             BytesEjercicios(parte.m);
  }
  return total;
}

void AuditoriaUnit::Escribir(const CabeceraAuditoria& cabecera, const RegistrosParte (&partes)[8],
                             const uint8_t* rolplay, std::string& out) {
  out.clear();
  // Sized once from the counts, so the appends below do not reallocate.
  out.reserve(Tamano(partes));
  out.append(kMagia, kBytesMagia);
  PonerU32(out, cabecera.tiempo_estudio);
  PonerU32(out, cabecera.frames);
  out.append(reinterpret_cast<const char*>(cabecera.progreso), 8);
  for (uint16_t v : cabecera.errores) PonerU16(out, v);
  for (uint16_t v : cabecera.respuestas) PonerU16(out, v);
  for (int i = 0; i < 8; ++i) {
    const RegistrosParte& parte = partes[i];
    out.append(kEtiquetasParte[i], kBytesEtiquetaParte);
    out.append(kEtiquetaSonidos, kBytesEtiqueta);
    PonerU16(out, parte.n);
    // The block length comes from the count, not from the buffer, so the count written always
    // matches the records that follow.
    PonerBloque(out, parte.sonidos, parte.bytes_sonidos, BytesSonidos(parte.n));
    out.append(kEtiquetaEjercicios, kBytesEtiqueta);
    PonerU16(out, parte.m);
    PonerBloque(out, parte.ejercicios, parte.bytes_ejercicios, BytesEjercicios(parte.m));
  }
  out.append(kEtiquetaRolPlay, kBytesEtiqueta);
  PonerBloque(out, rolplay, kBytesRolPlay, kBytesRolPlay);
}

std::string AuditoriaUnit::ABytes() const {
  // The views point into this record's vectors and are used only while Escribir runs.
  RegistrosParte vistas[8];
  for (int i = 0; i < 8; ++i) {
    const AuditoriaParte& parte = partes[i];
    vistas[i] = {parte.n, parte.sonidos.data(),    parte.sonidos.size(),
                 parte.m, parte.ejercicios.data(), parte.ejercicios.size()};
  }
  std::string out;
  Escribir(cabecera, vistas, rolplay, out);
  return out;
}

LecturaAuditoria AuditoriaUnit::DesdeBytes(std::string_view bytes, AuditoriaUnit* salida) {
  LecturaAuditoria lectura;
  // No byte at all is reported apart from damage, with no offset.
  if (bytes.empty()) {
    lectura.estado = LecturaAuditoria::kVacia;
    lectura.motivo = "empty";
    return lectura;
  }
  if (bytes.size() > kMaxBytes) {
    lectura.estado = LecturaAuditoria::kDanada;
    lectura.motivo = "larger than 64 MiB";
    // The offset points at the limit, since the file is refused before any byte is read.
    lectura.offset = kMaxBytes;
    return lectura;
  }
  // Filled on its own, so *salida is replaced only when every block has read.
  AuditoriaUnit leida;
  Lector lector(bytes);
  lector.Literal(kMagia, kBytesMagia, "magic");
  if (const uint8_t* p = lector.Tomar(kBytesCabecera, "head")) {
    CabeceraAuditoria& c = leida.cabecera;
    c.tiempo_estudio = lector.U32(p);
    c.frames = lector.U32(p + 4);
    std::memcpy(c.progreso, p + 8, 8);
    for (int i = 0; i < 8; ++i) {
      // Errors start at head byte 16 and answers at byte 32, two bytes each, after the 4-byte
      // time, the 4-byte frames and the 8 progress bytes.
      c.errores[i] = static_cast<uint16_t>(p[16 + 2 * i] | (p[17 + 2 * i] << 8));
      c.respuestas[i] = static_cast<uint16_t>(p[32 + 2 * i] | (p[33 + 2 * i] << 8));
    }
  }
  // The loop stops at the first fault; the role-play steps below then take nothing and keep that
  // fault.
  for (int i = 0; i < 8 && !lector.Fallo(); ++i) {
    const std::string nombre = "part " + std::to_string(i);
    AuditoriaParte& parte = leida.partes[i];
    lector.Literal(kEtiquetasParte[i], kBytesEtiquetaParte, nombre + " tag");
    lector.Literal(kEtiquetaSonidos, kBytesEtiqueta, nombre + " sound tag");
    parte.n = lector.U16(nombre + " sound count");
    lector.Registros(parte.n, kBytesSonido, parte.sonidos, nombre + " sound records");
    lector.Literal(kEtiquetaEjercicios, kBytesEtiqueta, nombre + " exercise tag");
    parte.m = lector.U16(nombre + " exercise count");
    lector.Registros(parte.m, kBytesEjercicio, parte.ejercicios, nombre + " exercise records");
  }
  lector.Literal(kEtiquetaRolPlay, kBytesEtiqueta, "role-play tag");
  if (const uint8_t* p = lector.Tomar(kBytesRolPlay, "role-play lines")) {
    std::memcpy(leida.rolplay, p, kBytesRolPlay);
  }
  if (lector.Fallo()) {
    lectura.estado = LecturaAuditoria::kDanada;
    lectura.motivo = lector.motivo();
    lectura.offset = lector.offset();
    return lectura;
  }
  // A null salida only checks the bytes.
  if (salida != nullptr) *salida = std::move(leida);
  return lectura;
}

DiferenciaCuentas AuditoriaUnit::CompararCuentas(const uint16_t n[8], const uint16_t m[8]) const {
  DiferenciaCuentas diferencia;
  for (uint8_t i = 0; i < 8; ++i) {
    // Found is this record's count and expected is the argument: part 2 holding N = 5 against 6
    // gives {true, 2, 'N', 5, 6}.
    if (partes[i].n != n[i]) return {true, i, 'N', partes[i].n, n[i]};
    if (partes[i].m != m[i]) return {true, i, 'M', partes[i].m, m[i]};
  }
  return diferencia;
}

namespace {

// Offsets inside a 410-byte exercise record.
constexpr size_t kResultado1 = 204;
// A byte of 2 at either of these offsets marks the record solved for Resuelto.
constexpr size_t kResultado2 = 405;
// Three counter bytes, 406 to 408, inside the 410-byte record.
constexpr size_t kPrimerContador = 406;  // listens, recordings, comparisons
constexpr size_t kContadores = 3;
// 960 / 16 gives 60 slots; the last byte of each is 1 when the line is recorded.
constexpr size_t kBytesLineaRolPlay = 16;

bool Resuelto(const uint8_t* registro) {
  return registro[kResultado1] == 2 || registro[kResultado2] == 2;
}

uint16_t SumaU16(uint16_t a, uint16_t b) {
  // Adds in 32 bits and stops at 65535: 65000 + 1000 gives 65535.
  return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{a} + b, UINT16_MAX));
}

}  // namespace

bool AuditoriaUnit::Fusionar(const AuditoriaUnit& otra, bool sumar) {
  for (int i = 0; i < 8; ++i) {
    const AuditoriaParte& a = partes[i];
    const AuditoriaParte& b = otra.partes[i];
    // Every part is checked before any change, so a false return leaves this record as it was.
    if (a.n != b.n || a.m != b.m || a.sonidos.size() != b.sonidos.size() ||
        a.ejercicios.size() != b.ejercicios.size()) {
      return false;
    }
  }
  for (int i = 0; i < 8; ++i) {
    AuditoriaParte& parte = partes[i];
    const AuditoriaParte& de = otra.partes[i];
    // Byte 0 of a sound record is not used; 1-3 are its counters.
    for (size_t j = 0; j < parte.sonidos.size(); ++j) {
      // Byte 0 of each 4-byte record keeps this record's value; only bytes 1 to 3 take the larger.
      if (j % kBytesSonido != 0) parte.sonidos[j] = std::max(parte.sonidos[j], de.sonidos[j]);
    }
    for (size_t r = 0; r + kBytesEjercicio <= parte.ejercicios.size(); r += kBytesEjercicio) {
      uint8_t* registro = parte.ejercicios.data() + r;
      const uint8_t* otro = de.ejercicios.data() + r;
      // The counters are taken before the solved record may be copied over this one, then written
      // back: an unsolved record with 3, 0, 1 against a solved one with 1, 2, 0 ends up as the
      // solved record with counters 3, 2, 1.
      uint8_t contadores[kContadores];
      for (size_t c = 0; c < kContadores; ++c) {
        contadores[c] = std::max(registro[kPrimerContador + c], otro[kPrimerContador + c]);
      }
      if (!Resuelto(registro) && Resuelto(otro)) std::memcpy(registro, otro, kBytesEjercicio);
      std::memcpy(registro + kPrimerContador, contadores, kContadores);
    }
    cabecera.errores[i] = sumar ? SumaU16(cabecera.errores[i], otra.cabecera.errores[i])
                                : std::max(cabecera.errores[i], otra.cabecera.errores[i]);
    cabecera.respuestas[i] = sumar ? SumaU16(cabecera.respuestas[i], otra.cabecera.respuestas[i])
                                   : std::max(cabecera.respuestas[i], otra.cabecera.respuestas[i]);
  }
  for (size_t j = 0; j + kBytesLineaRolPlay <= kBytesRolPlay; j += kBytesLineaRolPlay) {
    const size_t grabada = j + kBytesLineaRolPlay - 1;
    // A slot is copied whole only when the other recorded it and this one did not; when both
    // recorded it, this one's slot stays.
    if (rolplay[grabada] != 1 && otra.rolplay[grabada] == 1) {
      std::memcpy(rolplay + j, otra.rolplay + j, kBytesLineaRolPlay);
    }
  }
  cabecera.frames = std::max(cabecera.frames, otra.cabecera.frames);
  // Added in 64 bits and held at UINT32_MAX so the sum cannot wrap.
  cabecera.tiempo_estudio =
      sumar ? static_cast<uint32_t>(std::min<uint64_t>(
                  uint64_t{cabecera.tiempo_estudio} + otra.cabecera.tiempo_estudio, UINT32_MAX))
            : std::max(cabecera.tiempo_estudio, otra.cabecera.tiempo_estudio);
  return true;
}
