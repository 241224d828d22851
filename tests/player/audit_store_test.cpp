// The audit against stores that fail at the wrong moment: which of the two
// files the load takes when one of them cannot be read, a refused audit
// that keeps the session's work, a load stopped in its read, and a store
// whose files were refused at the start and open at the save (the local
// file layer's fault seam, and the real ehdd-server refusing its opens for
// a while).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "ehdd/TEHDDCache.h"
#include "platform/Clock.h"
#include "player/InterfaceAXSesion.h"
#include "player/ServerEHDD.h"
#include "player/ThreadCargaUnit.h"
#include "tests/player/audit_fixture.h"
#include "tests/player/control_fixture.h"
#include "tests/support/TestServer.h"

namespace fs = std::filesystem;

namespace {

using Origen = TGestorAlumno::Origen;

const char* const kNoLeida = TGestorAlumno::kTextoNoLeidaLocal;

// The file is there and cannot be read (a folder in its place) while it
// lives; then the saved bytes come back.
class Ilegible {
 public:
  Ilegible(AuditoriaBanco& banco, const char* nombre) : path_(banco.Fichero(nombre)) {
    fs::rename(path_, path_ + ".aparte");
    fs::create_directory(path_);
  }
  ~Ilegible() {
    fs::remove_all(path_);
    fs::rename(path_ + ".aparte", path_);
  }
  Ilegible(const Ilegible&) = delete;
  Ilegible& operator=(const Ilegible&) = delete;

 private:
  std::string path_;
};

// The learner's answers (sounds listened to, an exercise solved) and this
// session's study time.
void Trabajar(AuditoriaBanco& banco, uint32_t ms) {
  for (int i = 0; i < 8; ++i) {
    fakes::Documento& d = banco.documento(i);
    for (int j = 1; j <= 3; ++j) d.Sonido(j)[1] = 1;
    d.Ejercicio(2)[204] = 2;
    d.respuestas() = static_cast<uint16_t>(i + 1);
  }
  banco.leccion().activo.store(ms);
  banco.alumno().ActualizarAuditoriaUnit();
}

uint32_t Tiempo(const std::string& bytes) {
  AuditoriaUnit a;
  if (AuditoriaUnit::DesdeBytes(bytes, &a).estado != LecturaAuditoria::kEntera) return UINT32_MAX;
  return a.cabecera.tiempo_estudio;
}

const std::vector<uint16_t> kTres(8, 3);

TEST(AuditStoreFaults, AWholeMainFileServesWhenOnlyItsBackupCannotBeRead) {
  AuditoriaBanco banco(kTres, kTres);
  Trabajar(banco, 5000);
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  banco.NuevaSesion();
  {
    Ilegible fallo(banco, "AUDIT.BKP");
    EXPECT_EQ(banco.alumno().LeerAuditoria("S:\\C007\\AUDIT.BKP"), TGestorAlumno::kIlegible);
    EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrincipal);
  }
  EXPECT_TRUE(banco.cajas().Textos().empty());
  EXPECT_FALSE(banco.alumno().AuditoriaRechazada());
  // The session goes on from the stored answers, and its own reach the
  // store.
  EXPECT_EQ(banco.alumno().Cabecera().tiempo_estudio, 5000u);
  // The backup reads again by the close.
  Trabajar(banco, 7000);
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_EQ(Tiempo(banco.Leer("AUDIT.ALU")), 12000u);
  EXPECT_TRUE(banco.Leer("AUDIT.BKP") == banco.Leer("AUDIT.ALU"));
}

TEST(AuditStoreFaults, AnUnreadableMainFileRefusesTheAuditButKeepsTheSession) {
  AuditoriaBanco banco(kTres, kTres);
  Trabajar(banco, 5000);
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  const std::string alu = banco.Leer("AUDIT.ALU");
  banco.NuevaSesion();
  {
    // The backup may be older than a main file nobody can read.
    Ilegible fallo(banco, "AUDIT.ALU");
    EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kRechazada);
  }
  EXPECT_EQ(banco.cajas().Textos(), std::vector<std::string>{kNoLeida});
  EXPECT_TRUE(banco.alumno().AuditoriaRechazada());
  EXPECT_TRUE(banco.alumno().SesionConservada());
  Trabajar(banco, 3000);
  EXPECT_FALSE(banco.alumno().PuedeEscribirStore(AuditoriaBanco::kUnidad));
  EXPECT_FALSE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_TRUE(banco.Leer("AUDIT.ALU") == alu);
}

// A manual clock that runs `volver` once its sleeps have moved it `vuelve` ms.
class RelojQueVuelve : public platform::ManualClock {
 public:
  RelojQueVuelve(uint32_t vuelve, std::function<void()> volver)
      : vuelve_(vuelve), volver_(std::move(volver)) {}
  void Sleep(uint32_t ms) override {
    ManualClock::Sleep(ms);
    if (volver_ && Now() >= vuelve_) std::exchange(volver_, nullptr)();
  }

 private:
  const uint32_t vuelve_;
  std::function<void()> volver_;
};

TEST(AuditStoreFaults, AFileThatCannotBeReadIsTriedAgainForItsWindowWhileTheUnitLoads) {
  AuditoriaBanco banco(kTres, kTres);
  Trabajar(banco, 5000);
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  // Both files unreadable until `vuelve` ms into the load.
  const auto leer = [&](uint32_t vuelve) {
    banco.NuevaSesion();
    std::optional<Ilegible> alu(std::in_place, banco, "AUDIT.ALU");
    std::optional<Ilegible> bkp(std::in_place, banco, "AUDIT.BKP");
    RelojQueVuelve reloj(vuelve, [&] {
      alu.reset();
      bkp.reset();
    });
    platform::SetClock(&reloj);
    const Origen origen = banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad);
    platform::SetClock(&banco.clock());
    return origen;
  };
  // Back by the window's end: read as if nothing had happened.
  EXPECT_EQ(leer(TGestorAlumno::kReintentoMs), Origen::kPrincipal);
  EXPECT_EQ(banco.alumno().Cabecera().tiempo_estudio, 5000u);
  EXPECT_TRUE(banco.cajas().Textos().empty());
  // One step later: the store could not be read (the audit is not called
  // damaged), and nothing is written over it.
  const std::string alu = banco.Leer("AUDIT.ALU");
  EXPECT_EQ(leer(TGestorAlumno::kReintentoMs + TGestorAlumno::kPasoReintentoMs),
            Origen::kRechazada);
  EXPECT_EQ(banco.cajas().Textos(), std::vector<std::string>{kNoLeida});
  EXPECT_TRUE(banco.alumno().SesionConservada());
  EXPECT_FALSE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_TRUE(banco.Leer("AUDIT.ALU") == alu);
}

TEST(AuditStoreFaults, AReadTheLoadsStopCutShortIsAStopNotARefusal) {
  AuditoriaBanco banco(kTres, kTres);
  Trabajar(banco, 5000);
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  const std::string alu = banco.Leer("AUDIT.ALU");
  banco.NuevaSesion();
  ThreadCargaUnit carga(banco.sesion());
  banco.sesion().carga_unit = &carga;
  // Without a stop the same failure is a refused audit ...
  {
    Ilegible fallo(banco, "AUDIT.ALU");
    EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kRechazada);
  }
  EXPECT_TRUE(banco.alumno().SesionConservada());
  EXPECT_EQ(banco.cajas().Textos().size(), 1u);
  // ... with the stop asked it is the close: nothing to keep, no box.
  banco.NuevaSesion();
  carga.PedirParada();
  {
    Ilegible fallo(banco, "AUDIT.ALU");
    EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kParada);
  }
  EXPECT_EQ(banco.cajas().Textos().size(), 1u);
  EXPECT_TRUE(banco.alumno().AuditoriaRechazada());
  EXPECT_FALSE(banco.alumno().SesionConservada());
  EXPECT_FALSE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_TRUE(banco.Leer("AUDIT.ALU") == alu);
  // A whole read is taken even when the stop came meanwhile.
  banco.NuevaSesion();
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrincipal);
  banco.sesion().carga_unit = nullptr;
}

TEST(AuditStoreFaults, AFirstStudyWritesOnlyWhileTheMainFileIsStillAbsent) {
  AuditoriaBanco banco(kTres, kTres);
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrimeraVez);
  Trabajar(banco, 4000);
  // Still absent: the first save goes through, and later ones too (the
  // main file is then the session's own).
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  Trabajar(banco, 6000);
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_EQ(Tiempo(banco.Leer("AUDIT.ALU")), 6000u);
  // Another first study whose main file appears before its save.
  banco.NuevaSesion();
  fs::remove(banco.Fichero("AUDIT.ALU"));
  fs::remove(banco.Fichero("AUDIT.BKP"));
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrimeraVez);
  banco.Escribir("AUDIT.ALU", "the learner's record");
  Trabajar(banco, 1000);
  EXPECT_FALSE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_EQ(banco.Leer("AUDIT.ALU"), "the learner's record");
  EXPECT_FALSE(banco.Existe("AUDIT.BKP"));
  EXPECT_TRUE(banco.alumno().SesionConservada());
}

// A student store on the real ehdd-server; this machine's marks and kept
// copies of it in the fixture's own cache folder.
class AuditServerStore : public ControlTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lectoria-audit-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "root/userdata/work/C007");
    fs::create_directories(dir_ / "registry");
    fs::create_directories(temp_ + "eHDD");
    Motor().canal.modo_local = 0;
    Motor().canal.nombre_copia = "prueba";
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    setenv("LECTORIA_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
  }
  void TearDown() override {
    server_.reset();
    Motor().sesion.alumno = nullptr;
    Motor().sesion.unidad = 0;
    unsetenv("LECTORIA_REGISTRY_DIR");
    TEHDDCache::Destroy();
    fs::remove_all(dir_);
  }
  std::string Alu() const { return (dir_ / "root/userdata/work/C007/AUDIT.ALU").string(); }
  std::string Bkp() const { return (dir_ / "root/userdata/work/C007/AUDIT.BKP").string(); }
  // The server over the test's root, with these fault flags.
  bool Servir(std::vector<std::string> banderas = {}) {
    server_ = std::make_unique<TestServer>(dir_ / "root", fs::path(), std::move(banderas));
    return server_->port() != 0;
  }
  // The bank's session reaches the server's store through `cliente`. The
  // requests' deadlines are real time (the bank's manual clock would never
  // end a wait).
  void Conectar(TEHDDClient& cliente, AuditoriaBanco& banco) {
    platform::SetClock(nullptr);
    cliente.SetTimeout(2);
    cliente.Mount("userdata\\work", 'S');
    cliente.Conectar("127.0.0.1", "userdata", server_->port());
    banco.sesion().ehdd = &cliente;
  }
  // A first study saved on the server: the store is then known to hold it.
  void GuardarPrimeraVez(uint32_t tiempo) {
    TEHDDClient cliente;  // outlives the bank that uses it
    AuditoriaBanco banco(kTres, kTres);
    Conectar(cliente, banco);
    EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrimeraVez);
    Trabajar(banco, tiempo);
    EXPECT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
    EXPECT_EQ(Tiempo(Leido(Alu())), tiempo);
    EXPECT_TRUE(Leido(Bkp()) == Leido(Alu()));
    EXPECT_FALSE(banco.alumno().SesionConservada());
  }
  fs::path dir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(AuditServerStore, FilesRefusedAtTheStartAndOpenAtTheSaveAreNotWrittenOver) {
  // The learner's record on the server.
  {
    AuditoriaBanco banco(kTres, kTres);
    Trabajar(banco, 90000);
    ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
    fs::copy_file(banco.Fichero("AUDIT.ALU"), Alu());
    fs::copy_file(banco.Fichero("AUDIT.BKP"), Bkp());
  }
  // Written by another machine: this one has no mark of it.
  fs::remove_all(temp_ + "eHDD");
  fs::create_directories(temp_ + "eHDD");
  const std::string alu = Leido(Alu()), bkp = Leido(Bkp());
  constexpr int kRechazoMs = 3000;
  const auto inicio = std::chrono::steady_clock::now();
  server_ = std::make_unique<TestServer>(
      dir_ / "root", fs::path(),
      std::vector<std::string>{"--refuse-open", "C007/AUDIT:" + std::to_string(kRechazoMs)});
  ASSERT_NE(server_->port(), 0);
  AuditoriaBanco banco(kTres, kTres);
  TEHDDClient cliente;
  Conectar(cliente, banco);
  // Both refused: to the protocol that reads as a first study.
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrimeraVez);
  ASSERT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(kRechazoMs))
      << "the machine was too slow for the refusal's window";
  Trabajar(banco, 1000);
  std::this_thread::sleep_until(inicio + std::chrono::milliseconds(kRechazoMs + 200));
  // At the save the main file opens: nothing is written over the record.
  EXPECT_FALSE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_TRUE(banco.alumno().SesionConservada());
  EXPECT_TRUE(Leido(Alu()) == alu);
  EXPECT_TRUE(Leido(Bkp()) == bkp);
  // The next session reads the record.
  banco.NuevaSesion();
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrincipal);
  EXPECT_EQ(banco.alumno().Cabecera().tiempo_estudio, 90000u);
  banco.sesion().ehdd = nullptr;
}

TEST_F(AuditServerStore, AFirstStudyIsSavedAndARefusalThroughTheNextSessionWritesNothingOverIt) {
  ASSERT_TRUE(Servir());
  const uint32_t guardado = 2000;
  GuardarPrimeraVez(guardado);
  const std::string alu = Leido(Alu()), bkp = Leido(Bkp());
  // Reads of the audit refused for the whole next session, writes allowed:
  // to the protocol that is an absent file.
  ASSERT_TRUE(Servir({"--refuse-open", "C007/AUDIT"}));
  AuditoriaBanco banco(kTres, kTres);
  TEHDDClient cliente;
  Conectar(cliente, banco);
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kRechazada);
  EXPECT_EQ(banco.cajas().Textos(), std::vector<std::string>{TGestorAlumno::kTextoNoLeida});
  Trabajar(banco, 1000);
  EXPECT_FALSE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_TRUE(Leido(Alu()) == alu);
  EXPECT_TRUE(Leido(Bkp()) == bkp);
  // The close keeps the session on this machine.
  Motor().sesion.alumno = &banco.alumno();
  Motor().sesion.unidad = AuditoriaBanco::kUnidad;
  ASSERT_TRUE(GuardarCopiaConservada());
  ASSERT_EQ(CopiasConservadas(AuditoriaBanco::kUnidad).size(), 1u);
  // The refusal is over: the next load reads the record and brings the
  // kept session into it; its save writes both, and the kept copy goes.
  ASSERT_TRUE(Servir());
  banco.NuevaSesion();
  Motor().sesion.alumno = &banco.alumno();
  TEHDDClient otro;
  Conectar(otro, banco);
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrincipal);
  EXPECT_TRUE(banco.alumno().HayConservadasFusionadas());
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad, false));
  EXPECT_EQ(Tiempo(Leido(Alu())), guardado + 1000);
  EXPECT_TRUE(Leido(Bkp()) == Leido(Alu()));
  EXPECT_TRUE(CopiasConservadas(AuditoriaBanco::kUnidad).empty());
  banco.sesion().ehdd = nullptr;
}

TEST_F(AuditServerStore, AKnownAuditWhoseMainFileIsGoneIsReadFromItsBackupOnceItsDoubtsAreSpent) {
  ASSERT_TRUE(Servir());
  GuardarPrimeraVez(2000);
  // The main file is gone; its backup is there. Every load but the last
  // the doubt allows already spent.
  fs::remove(Alu());
  for (int i = 1; i < kMaxAusenciasDudosas; ++i) ContarAusenciaDudosa(AuditoriaBanco::kUnidad);
  TEHDDClient cliente;
  AuditoriaBanco banco(kTres, kTres);
  Conectar(cliente, banco);
  // The last doubted load: the backup read in it does not start the count
  // again.
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kRechazada);
  banco.NuevaSesion();
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kCopia);
  EXPECT_EQ(banco.alumno().Cabecera().tiempo_estudio, 2000u);
}

TEST_F(AuditServerStore, ASessionKeptBesideAnEarlierPendingCopyAndThenSavedIsNotBroughtInAgain) {
  ASSERT_TRUE(Servir());
  // An earlier session's pending copy that these documents do not take.
  const fs::path cache = temp_ + "eHDD";
  std::ofstream(cache / "prueba_U007.QOR", std::ios::binary) << "no audit of these documents";
  std::ofstream(cache / "prueba_U007.QOL", std::ios::binary) << std::string("7\0", 2);
  TEHDDClient cliente;
  AuditoriaBanco banco(kTres, kTres);
  Conectar(cliente, banco);
  Motor().sesion.alumno = &banco.alumno();
  Motor().sesion.unidad = AuditoriaBanco::kUnidad;
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrimeraVez);
  ASSERT_TRUE(banco.alumno().CopiaPendienteAjena());
  // The session's copy goes beside it; then the store takes the session.
  Trabajar(banco, 3000);
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  ASSERT_EQ(CopiasConservadas(AuditoriaBanco::kUnidad).size(), 1u);
  ASSERT_TRUE(banco.alumno().GuardarAuditoriaUnidad(AuditoriaBanco::kUnidad));
  EXPECT_TRUE(CopiasConservadas(AuditoriaBanco::kUnidad).empty());
  banco.NuevaSesion();
  Motor().sesion.alumno = &banco.alumno();
  EXPECT_EQ(banco.alumno().LeerAuditoriaUnidad(AuditoriaBanco::kUnidad), Origen::kPrincipal);
  EXPECT_EQ(banco.alumno().Cabecera().tiempo_estudio, 3000u) << "the session counted twice";
}

}  // namespace
