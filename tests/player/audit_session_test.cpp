// Whole study sessions of the fixture unit over a store that fails: saves
// refused at two closes and taken at the third start (the first session's
// answers reach the store), an audit refused at the load kept beside the
// store, told at the load and the close, and brought back by the next load
// that reads the store, and a load stopped by the close.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/FileIo.h"
#include "player/AuditoriaUnit.h"
#include "player/ServerEHDD.h"
#include "player/TGestorAlumno.h"
#include "tests/player/control_fixture.h"

namespace fs = std::filesystem;

namespace {

// Renames into the student's store fail (EACCES) while it lives: its atomic
// saves never land; the cache folder's copies are written as ever.
class StoreSinEscritura {
 public:
  StoreSinEscritura() {
    using platform::SystemFileOps;
    ops_ = SystemFileOps();
    ops_.rename = [this](const std::string& a, const std::string& b) {
      if (b.find("/userdata/work/") != std::string::npos) {
        ++rechazos_;
        errno = EACCES;
        return -1;
      }
      return SystemFileOps().rename(a, b);
    };
    platform::SetFileOpsForTesting(&ops_);
  }
  ~StoreSinEscritura() { platform::SetFileOpsForTesting(nullptr); }
  StoreSinEscritura(const StoreSinEscritura&) = delete;
  StoreSinEscritura& operator=(const StoreSinEscritura&) = delete;
  int rechazos() const { return rechazos_; }

 private:
  int rechazos_ = 0;
  platform::FileOps ops_;
};

class SesionesAuditoria : public ControlTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(unidad_.Construir());
    ASSERT_TRUE(unidad_.Auditorias());
  }
  std::string Alu() const { return unidad_.CarpetaAlumno() + "AUDIT.ALU"; }
  std::string Bkp() const { return unidad_.CarpetaAlumno() + "AUDIT.BKP"; }
  // A folder in place of the main file: it is there, and cannot be read;
  // then the file back.
  void TaparPrincipal() const {
    fs::rename(Alu(), Alu() + ".aparte");
    fs::create_directory(Alu());
  }
  void DestaparPrincipal() const {
    fs::remove(Alu());
    fs::rename(Alu() + ".aparte", Alu());
  }
  // The animation frames an audit file counts (0 when it is no audit): a
  // session's work the test can mark exactly.
  static uint32_t Frames(const std::string& bytes) {
    AuditoriaUnit a;
    if (AuditoriaUnit::DesdeBytes(bytes, &a).estado != LecturaAuditoria::kEntera) return 0;
    return a.cabecera.frames;
  }
  static uint32_t Tiempo(const std::string& bytes) {
    AuditoriaUnit a;
    if (AuditoriaUnit::DesdeBytes(bytes, &a).estado != LecturaAuditoria::kEntera) return 0;
    return a.cabecera.tiempo_estudio;
  }
  static void Marcar(uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) Motor().sesion.alumno->SumarFrameMostrado();
  }
  void Estudiar(CAXeTAE* c, uint32_t ms) {
    c->TeclaPulsada(39);
    c->EsperaFinEvento();
    clock_.Advance(ms);
    c->TeclaPulsada(39);
    c->EsperaFinEvento();
  }
  // A whole session of the unit: start, load, `cargada`, study, close.
  void Sesion(
      uint32_t ms, const std::function<void()>& cargada = [] {}) {
    CAXeTAE* c = Nuevo();
    IniciarLocal(c, unidad_.raiz());
    CargarUnidad(c);
    cargada();
    if (ms > 0) Estudiar(c, ms);
    c->UnloadAll();
    Soltar(c);
  }
  size_t CajasCon(const std::string& texto) const {
    size_t n = 0;
    for (const std::string& caja : Cajas()) n += caja.find(texto) != std::string::npos;
    return n;
  }
  // Kept copies of this session's store ("_K<k>.QOR").
  std::vector<std::string> Conservadas() const {
    std::vector<std::string> out;
    const std::string prefijo = Motor().canal.nombre_copia + "_U007_K";
    for (const auto& e : fs::directory_iterator(temp_ + "eHDD")) {
      const std::string n = e.path().filename();
      if (n.rfind(prefijo, 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  UnidadFixture unidad_;
};

TEST_F(SesionesAuditoria, TwoClosesTheStoreRefusedStillBringTheFirstSessionsWorkToIt) {
  const std::string alu = Leido(Alu());
  uint32_t primera = 0, segunda = 0;
  {
    StoreSinEscritura fallo;
    // 1: the close cannot save; the copy stays, and the learner is told.
    CAXeTAE* a = Nuevo();
    IniciarLocal(a, unidad_.raiz());
    CargarUnidad(a);
    Estudiar(a, 40000);
    Marcar(100000);
    a->UnloadAll();
    Soltar(a);
    EXPECT_GT(fallo.rechazos(), 0);
    EXPECT_EQ(CajasCon("No se ha podido guardar la auditoria de la Unit."), 1u);
    primera = Frames(Leido(RutaCopiaLocal(7, ".QOR")));
    EXPECT_GE(primera, 100000u);
    EXPECT_TRUE(Leido(Alu()) == alu);
    // 2: the start's upload fails again; the session of the same unit
    // carries on from the pending copy, so its own copy holds both.
    CAXeTAE* b = Nuevo();
    IniciarLocal(b, unidad_.raiz());
    EXPECT_TRUE(fs::exists(RutaCopiaLocal(7, ".QOL")));
    CargarUnidad(b);
    EXPECT_EQ(Motor().sesion.alumno->OrigenAuditoria(), TGestorAlumno::Origen::kCopiaLocal);
    Estudiar(b, 30000);
    Marcar(200000);
    b->UnloadAll();
    Soltar(b);
    EXPECT_EQ(CajasCon("No se ha podido guardar la auditoria de la Unit."), 2u);
    segunda = Frames(Leido(RutaCopiaLocal(7, ".QOR")));
    EXPECT_GE(segunda, primera + 200000);
    EXPECT_TRUE(Leido(Alu()) == alu);
  }
  // 3: the store takes it at the next start.
  CAXeTAE* c = Nuevo();
  IniciarLocal(c, unidad_.raiz());
  EXPECT_EQ(Frames(Leido(Alu())), segunda);
  EXPECT_FALSE(fs::exists(RutaCopiaLocal(7, ".QOL")));
  EXPECT_FALSE(fs::exists(RutaCopiaLocal(7, ".QOR")));
  uint8_t pendiente = 0;
  EXPECT_FALSE(HayCopiaLocalAuditoria(pendiente));
  c->UnloadAll();
  Soltar(c);
}

TEST_F(SesionesAuditoria, ARefusedAuditIsKeptBesideTheStoreAndBroughtBackByTheNextLoadThatReadsIt) {
  const std::string alu = Leido(Alu()), bkp = Leido(Bkp());
  TaparPrincipal();
  CAXeTAE* c = Nuevo();
  IniciarLocal(c, unidad_.raiz());
  CargarUnidad(c);
  ASSERT_TRUE(Motor().sesion.alumno->AuditoriaRechazada());
  EXPECT_EQ(CajasCon(TGestorAlumno::kTextoNoLeidaLocal), 1u);
  Estudiar(c, 25000);
  Marcar(1000);
  c->ServerEHDD(B("").get(), 0, 1024);  // no pending copy of a refused audit
  EXPECT_FALSE(fs::exists(RutaCopiaLocal(7, ".QOL")));
  c->UnloadAll();
  EXPECT_TRUE(fs::is_directory(Alu()));
  EXPECT_TRUE(Leido(Bkp()) == bkp);
  // A local store: the box says nothing of a server.
  EXPECT_EQ(CajasCon(TGestorAlumno::kTextoSesionNoGuardadaLocal), 1u);
  EXPECT_EQ(CajasCon("servidor"), 0u);
  const std::vector<std::string> conservadas = Conservadas();
  ASSERT_EQ(conservadas.size(), 1u);
  EXPECT_GE(Frames(Leido(conservadas[0])), 1000u);
  // Never uploaded by itself: the next start leaves the store alone.
  Soltar(c);
  CAXeTAE* d = Nuevo();
  IniciarLocal(d, unidad_.raiz());
  EXPECT_TRUE(fs::is_directory(Alu()));
  EXPECT_TRUE(fs::exists(conservadas[0]));
  // A second refused session keeps its own beside the first.
  CargarUnidad(d);
  Estudiar(d, 35000);
  d->UnloadAll();
  EXPECT_EQ(Conservadas().size(), 2u);
  EXPECT_TRUE(fs::exists(conservadas[0]));
  Soltar(d);
  // Each began from a fresh audit: its study time is its own.
  uint32_t estudiado = 0;
  for (const std::string& k : Conservadas()) estudiado += Tiempo(Leido(k));
  EXPECT_GT(estudiado, 25000u);
  // The store reads again: the next load brings both kept sessions into
  // its audit and saves it at once; the kept copies go. Not a session that
  // saves no audit: it brings nothing in and writes nothing.
  DestaparPrincipal();
  CAXeTAE* sin_guardar = Nuevo();
  IniciarLocal(sin_guardar, unidad_.raiz());
  sin_guardar->ServerEHDD(B("127.0.0.1").get(), 80, 6002);
  CargarUnidad(sin_guardar);
  sin_guardar->UnloadAll();
  Soltar(sin_guardar);
  EXPECT_EQ(Conservadas().size(), 2u);
  EXPECT_TRUE(Leido(Alu()) == alu);
  Sesion(0, [&] {
    EXPECT_FALSE(Motor().sesion.alumno->AuditoriaRechazada());
    EXPECT_TRUE(Conservadas().empty());
    EXPECT_EQ(Tiempo(Leido(Alu())), Tiempo(alu) + estudiado);
    EXPECT_GE(Frames(Leido(Alu())), 1000u);
    EXPECT_TRUE(Leido(Bkp()) == Leido(Alu()));
  });
  EXPECT_GE(Tiempo(Leido(Alu())), Tiempo(alu) + estudiado);
  EXPECT_EQ(CajasCon("No se ha podido guardar"), 2u);
}

TEST_F(SesionesAuditoria, AKeptSessionBroughtInIsCountedOnceWhenItReachesTheStoreByThePendingCopy) {
  const std::string alu = Leido(Alu());
  TaparPrincipal();
  Sesion(25000);
  ASSERT_EQ(Conservadas().size(), 1u);
  const uint32_t conservado = Tiempo(Leido(Conservadas()[0]));
  DestaparPrincipal();
  {
    // The store reads again and takes no save: the session that brought
    // the kept one in ends in the pending copy, which holds both.
    StoreSinEscritura fallo;
    Sesion(10000);
  }
  const std::string pendiente = Leido(RutaCopiaLocal(7, ".QOR"));
  EXPECT_GE(Tiempo(pendiente), Tiempo(alu) + conservado + 10000);
  EXPECT_TRUE(Conservadas().empty());
  // The next start uploads it; the load brings nothing in a second time.
  Sesion(0, [&] { EXPECT_EQ(Tiempo(Leido(Alu())), Tiempo(pendiente)); });
}

TEST_F(SesionesAuditoria, ACloseBeforeTheAuditWasReadKeepsNothingAndSaysNothing) {
  const std::string alu = Leido(Alu());
  CAXeTAE* c = Nuevo();
  IniciarLocal(c, unidad_.raiz());
  // The load is stopped by the unload at once.
  c->SetNavigationMode(0);
  c->SetEHDDUnits(B("data\\unit007.dat").get());
  c->SetEHDDMultimedia(B("data\\mcd01.dat").get());
  Motor().sesion.carga_unit->PedirParada();
  c->CargarUnit(7);
  c->UnloadAll();
  EXPECT_TRUE(Leido(Alu()) == alu);
  EXPECT_EQ(CajasCon("auditor"), 0u) << testing::PrintToString(Cajas());
  EXPECT_TRUE(Conservadas().empty());
  EXPECT_FALSE(fs::exists(RutaCopiaLocal(7, ".QOR")));
}

}  // namespace
