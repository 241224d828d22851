// The ServerEHDD channel and the local copy of the audit: each code, what
// emptying the cache folder spares, the copy's name (its student and its
// store), the copy's files and their order under failing writes and a kill
// at any step, the check of the store against the copy under failing
// steps, copies of two stores side by side, and the copies of two units,
// each kept until the store takes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "base/Checksums.h"
#include "ehdd/TEHDDCache.h"
#include "ehdd/TEHDDClient.h"
#include "platform/FileIo.h"
#include "player/AuditoriaUnit.h"
#include "player/ServerEHDD.h"
#include "player/TGestorAlumno.h"
#include "player/ThreadCargaUnit.h"
#include "tests/player/control_fixture.h"
#include "tests/support/TestServer.h"

namespace fs = std::filesystem;

namespace {

// Fails the n-th call of any file operation through the platform's table
// (EIO), counting every call, while it lives.
class FalloEnLaLlamada {
 public:
  explicit FalloEnLaLlamada(int n) : n_(n) {
    using platform::SystemFileOps;
    ops_ = SystemFileOps();
    ops_.open = [this](const std::string& p, int f, mode_t m) {
      return Falla() ? Error() : SystemFileOps().open(p, f, m);
    };
    ops_.open_temporary = [this](std::string& t) {
      return Falla() ? Error() : SystemFileOps().open_temporary(t);
    };
    ops_.read_at = [this](int fd, void* b, size_t s, off_t at) -> ssize_t {
      return Falla() ? Error() : SystemFileOps().read_at(fd, b, s, at);
    };
    ops_.write_at = [this](int fd, const void* d, size_t s, off_t at) -> ssize_t {
      return Falla() ? Error() : SystemFileOps().write_at(fd, d, s, at);
    };
    ops_.chmod = [this](int fd, mode_t m) {
      return Falla() ? Error() : SystemFileOps().chmod(fd, m);
    };
    ops_.fsync = [this](int fd) { return Falla() ? Error() : SystemFileOps().fsync(fd); };
    ops_.rename = [this](const std::string& a, const std::string& b) {
      return Falla() ? Error() : SystemFileOps().rename(a, b);
    };
    ops_.unlink = [this](const std::string& p) {
      return Falla() ? Error() : SystemFileOps().unlink(p);
    };
    ops_.fsync_folder = [this](const std::string& f) {
      return Falla() ? Error() : SystemFileOps().fsync_folder(f);
    };
    ops_.stat = [this](const std::string& p, struct stat* st) {
      return Falla() ? Error() : SystemFileOps().stat(p, st);
    };
    platform::SetFileOpsForTesting(&ops_);
  }
  ~FalloEnLaLlamada() { platform::SetFileOpsForTesting(nullptr); }
  FalloEnLaLlamada(const FalloEnLaLlamada&) = delete;
  FalloEnLaLlamada& operator=(const FalloEnLaLlamada&) = delete;
  int llamadas() const { return llamadas_; }

 private:
  bool Falla() { return ++llamadas_ == n_; }
  static int Error() {
    errno = EIO;
    return -1;
  }
  const int n_;
  int llamadas_ = 0;
  platform::FileOps ops_;
};

// Temporary files of atomic saves left in a folder.
int Temporales(const std::string& carpeta) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(carpeta)) {
    const std::string nombre = e.path().filename();
    n += nombre.find(".QOR.") != std::string::npos || nombre.find(".QOL.") != std::string::npos ||
         nombre.find(".ALU.") != std::string::npos;
  }
  return n;
}

class Canal : public ControlTest {
 protected:
  void SetUp() override {
    raiz_ = temp_ + "course/";
    fs::create_directories(raiz_ + "userdata/work/C007");
    fs::create_directories(temp_ + "eHDD");
    cliente_.SetLocalRoot(raiz_);
    cliente_.AddLocalLetter('S', "");
    cliente_.Mount("userdata\\work", 'S');
    SesionAX& s = Motor().sesion;
    s.ehdd = &cliente_;
    s.alumno = &alumno_;
    s.unidad = 7;
    s.nombre_alumno = "userdata";
    s.modo_navegacion = 0;
    alumno_.Iniciar();
    InterfaceAXServerEHDD("127.0.0.1", "127.0.0.1", 80, 10);
    ASSERT_EQ(Motor().canal.nombre_cache, CacheName("userdata"));
    NombrarCopiaLocal();
    ASSERT_FALSE(Motor().canal.nombre_copia.empty());
  }
  void TearDown() override {
    SesionAX& s = Motor().sesion;
    s.ehdd = nullptr;
    s.alumno = nullptr;
    s.unidad = 0;
    s.nombre_alumno.clear();
  }
  // The files of unit 7's copy.
  std::string Cache(const char* extension) const { return RutaCopiaLocal(7, extension); }
  std::string Main() const { return raiz_ + "userdata/work/C007/AUDIT.ALU"; }
  std::string Backup() const { return raiz_ + "userdata/work/C007/AUDIT.BKP"; }
  static void Escribir(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Audit() { return alumno_.Construir().ABytes(); }

  std::string raiz_;
  TEHDDClient cliente_;
  TGestorAlumno alumno_{Motor().sesion};
};

TEST_F(Canal, EachCodeSetsItsSetting) {
  CanalServerEHDD& c = Motor().canal;
  InterfaceAXServerEHDD("/c/", "/c/", 1, 3232);
  EXPECT_EQ(c.modo_local, 1);
  EXPECT_EQ(c.raiz_local, "/c/");
  InterfaceAXServerEHDD("/d/", "/d/", 0, 3232);
  EXPECT_EQ(c.modo_local, 0);
  EXPECT_EQ(c.raiz_local, "/d/");
  InterfaceAXServerEHDD("", "", 1, 4242);
  EXPECT_EQ(Motor().sesion.solo_stores.load(), 1u);
  InterfaceAXServerEHDD("", "", 0, 4242);
  EXPECT_EQ(Motor().sesion.solo_stores.load(), 0u);
  const std::string nombre = c.nombre_cache;
  Motor().sesion.nombre_alumno = "otro";
  InterfaceAXServerEHDD("10.0.0.9", "10.0.0.9", 8081, 6002);
  EXPECT_EQ(c.sin_guardar_auditoria, 1);
  EXPECT_EQ(c.servidor, "10.0.0.9");
  EXPECT_EQ(c.puerto, 8081);
  EXPECT_EQ(c.nombre_cache, nombre);  // 6002 leaves the cache name
  InterfaceAXServerEHDD("abc", "abc", 0, 6003);
  EXPECT_EQ(c.etiqueta, "[Tabc");
  InterfaceAXServerEHDD("", "", 0, 6003);
  EXPECT_EQ(c.etiqueta, "");
  InterfaceAXServerEHDD("x", "x", 1, 2323);
  EXPECT_EQ(c.servidor, "10.0.0.9");
  InterfaceAXServerEHDD("host", "host", 0x10050, 70000);  // taken as 16 bits: 80 and 4464
  EXPECT_EQ(c.sin_guardar_auditoria, 0);
  EXPECT_EQ(c.puerto, 80);
  EXPECT_EQ(c.nombre_cache, CacheName("otro"));
}

TEST_F(Canal, EmptyingTheCacheFolderSparesTheCopyAndFolders) {
  const std::string e = temp_ + "eHDD/";
  for (const char* n :
       {"A.QOL", "b.qor", "C.QoR", "D.LCK", "e.lck", "blocks", "x.tmp", "CMP.QOR.bak"})
    Escribir(e + n, "x");
  fs::create_directories(e + "sub");
  fs::create_symlink(e + "blocks", e + "link");
  // The block cache's slot file is open: it stays.
  ASSERT_EQ(TEHDDCache::Instance()->Iniciar("userdata", 16), 0);
  ASSERT_TRUE(TEHDDCache::Instance()->persistente());
  const std::string slots = fs::path(TEHDDCache::Instance()->slots().path()).filename();
  Motor().cache_iniciada = true;
  InterfaceAXServerEHDD("", "", 0, 5252);
  Motor().cache_iniciada = false;
  TEHDDCache::Destroy();
  std::vector<std::string> quedan;
  for (const auto& entry : fs::directory_iterator(e)) quedan.push_back(entry.path().filename());
  std::sort(quedan.begin(), quedan.end());
  std::vector<std::string> esperado = {"A.QOL", "C.QoR", "D.LCK", "b.qor",
                                       "e.lck", "link",  "sub",   slots};
  std::sort(esperado.begin(), esperado.end());
  EXPECT_EQ(quedan, esperado);
}

TEST_F(Canal, TheCopyIsTheUnitNumberAndTheWholeAudit) {
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Cache(".QOL")), std::string("7\0", 2));
  EXPECT_EQ(Leido(Cache(".QOR")), Audit());
  uint8_t unidad = 0;
  EXPECT_TRUE(HayCopiaLocalAuditoria(unidad));
  EXPECT_EQ(unidad, 7);
  // Under the no-save code there is no copy, and none is seen.
  InterfaceAXServerEHDD("h", "h", 80, 6002);
  EXPECT_FALSE(HayCopiaLocalAuditoria(unidad));
  fs::remove(Cache(".QOL"));
  EXPECT_FALSE(GuardarCopiaLocalAuditoria());
  EXPECT_FALSE(fs::exists(Cache(".QOL")));
}

TEST_F(Canal, ARefusedAuditOrNavigationModeWritesNoCopy) {
  Motor().sesion.modo_navegacion = 1;
  EXPECT_TRUE(GuardarCopiaLocalAuditoria());
  EXPECT_FALSE(fs::exists(Cache(".QOR")));
  Motor().sesion.modo_navegacion = 0;
  alumno_.RechazarAuditoria();
  EXPECT_FALSE(GuardarCopiaLocalAuditoria());
  EXPECT_FALSE(fs::exists(Cache(".QOR")));
  EXPECT_FALSE(fs::exists(Cache(".QOL")));
}

TEST_F(Canal, APendingCopyNeedsANonZeroUnitAndItsAuditFile) {
  uint8_t unidad = 0;
  Escribir(Cache(".QOL"), std::string("0\0", 2));
  Escribir(Cache(".QOR"), Audit());
  EXPECT_FALSE(HayCopiaLocalAuditoria(unidad));
  EXPECT_FALSE(SincronizarCopiaLocalAuditoria());
  EXPECT_TRUE(fs::exists(Cache(".QOR")));  // left alone
  EXPECT_FALSE(fs::exists(Main()));
  Escribir(Cache(".QOL"), std::string("7\0", 2));
  fs::remove(Cache(".QOR"));
  EXPECT_FALSE(HayCopiaLocalAuditoria(unidad));
}

TEST_F(Canal, AMainFileEqualToTheCopyEndsTheCheck) {
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  Escribir(Main(), Audit());
  fs::last_write_time(Main(), fs::file_time_type::clock::now() - std::chrono::hours(2));
  const auto antes = fs::last_write_time(Main());
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(fs::last_write_time(Main()), antes);  // nothing uploaded
  EXPECT_FALSE(fs::exists(Cache(".QOL")));
  EXPECT_FALSE(fs::exists(Cache(".QOR")));
  EXPECT_FALSE(fs::exists(temp_ + "eHDD/CMP.QOR"));
}

TEST_F(Canal, OnlyTheBackupEqualStillUploadsTheMainFile) {
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  Escribir(Backup(), Audit());
  Escribir(Main(), "older");
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), Audit());
  EXPECT_FALSE(fs::exists(Cache(".QOR")));
}

TEST_F(Canal, BothStoreFilesDifferingGetTheMainFileUploadedAndChecked) {
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  Escribir(Backup(), "older backup");
  Escribir(Main(), "older");
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), Audit());
  EXPECT_EQ(Leido(Backup()), "older backup");  // only the main file is written
  EXPECT_FALSE(fs::exists(Cache(".QOL")));
  EXPECT_FALSE(fs::exists(temp_ + "eHDD/CMP.QOR"));
}

TEST_F(Canal, AStoreThatCannotBeWrittenKeepsTheCopyForTheNextStart) {
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  fs::create_directories(Main());  // neither read nor replaced
  EXPECT_FALSE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Cache(".QOR")), Audit());
  uint8_t unidad = 0;
  EXPECT_TRUE(HayCopiaLocalAuditoria(unidad));
}

TEST_F(Canal, ACopyShorterThanTheSmallestAuditIsNeverUploaded) {
  const std::string audit = Audit();
  ASSERT_EQ(audit.size(), kBytesAuditoriaMinima);
  Escribir(Cache(".QOL"), std::string("7\0", 2));
  Escribir(Cache(".QOR"), audit.substr(0, kBytesAuditoriaMinima - 1));
  Escribir(Main(), "the learner's own");
  EXPECT_FALSE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), "the learner's own");
  EXPECT_FALSE(fs::exists(Cache(".QOL")));
  EXPECT_EQ(Leido(Cache(".BAD")).size(), kBytesAuditoriaMinima - 1);
  // At the smallest size it is an audit and goes up.
  Escribir(Cache(".QOL"), std::string("7\0", 2));
  Escribir(Cache(".QOR"), audit);
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), audit);
  // Another magic is not an audit either.
  Escribir(Cache(".QOL"), std::string("7\0", 2));
  Escribir(Cache(".QOR"), "XLUMNOVe1.0    " + audit.substr(15));
  EXPECT_FALSE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), audit);
}

TEST_F(Canal, AFailingWriteAnywhereLeavesNoPendingPairButAWholeOne) {
  const std::string audit = Audit();
  int total = -1;
  for (int n = 1; n < 60; ++n) {
    fs::remove(Cache(".QOL"));
    fs::remove(Cache(".QOR"));
    // An earlier, different pending copy.
    Escribir(Cache(".QOL"), std::string("9\0", 2));
    Escribir(Cache(".QOR"), "old copy");
    bool ok = false;
    int llamadas = 0;
    {
      FalloEnLaLlamada fallo(n);
      ok = GuardarCopiaLocalAuditoria();
      llamadas = fallo.llamadas();
    }
    // Pending: the earlier pair whole, or the new one whole.
    uint8_t unidad = 0;
    const bool pendiente = HayCopiaLocalAuditoria(unidad);
    const std::string qor = Leido(Cache(".QOR"));
    const bool nueva = pendiente && unidad == 7 && qor == audit;
    if (pendiente) {
      EXPECT_TRUE(nueva || (unidad == 9 && qor == "old copy")) << "failing call " << n;
    }
    EXPECT_TRUE(!ok || nueva) << "failing call " << n;
    EXPECT_EQ(Temporales(temp_ + "eHDD"), 0) << "failing call " << n;
    if (llamadas < n) {
      EXPECT_TRUE(ok);
      total = n;
      break;
    }
  }
  EXPECT_GT(total, 8);  // every step was failed once before a run went through
}

TEST_F(Canal, AFailingStepOfTheCheckLeavesTheOldOrTheNewAuditAndAWholeCopyOrNone) {
  const std::string audit = Audit();
  int total = -1;
  for (int n = 1; n < 200; ++n) {
    fs::remove(Cache(".QOL"));
    fs::remove(Cache(".QOR"));
    Escribir(Main(), "older");
    ASSERT_TRUE(GuardarCopiaLocalAuditoria());
    bool ok = false;
    int llamadas = 0;
    {
      FalloEnLaLlamada fallo(n);
      ok = SincronizarCopiaLocalAuditoria();
      llamadas = fallo.llamadas();
    }
    const std::string main = Leido(Main());
    EXPECT_TRUE(main == "older" || main == audit) << "failing call " << n;
    uint8_t unidad = 0;
    if (HayCopiaLocalAuditoria(unidad)) {
      EXPECT_EQ(Leido(Cache(".QOR")), audit) << "failing call " << n;
    } else {
      // Cleared only once the store holds it.
      EXPECT_FALSE(fs::exists(Cache(".QOL"))) << "failing call " << n;
      EXPECT_EQ(main, audit) << "failing call " << n;
    }
    EXPECT_TRUE(!ok || main == audit) << "failing call " << n;
    EXPECT_EQ(Temporales(raiz_ + "userdata/work/C007"), 0) << "failing call " << n;
    if (llamadas < n) {
      EXPECT_TRUE(ok);
      EXPECT_FALSE(fs::exists(Cache(".QOL")));
      EXPECT_FALSE(fs::exists(Cache(".QOR")));
      total = n;
      break;
    }
  }
  EXPECT_GT(total, 10);
}

TEST_F(Canal, TheCopyNameCarriesTheStudentAndTheStore) {
  CanalServerEHDD& c = Motor().canal;
  auto nombre = [&] {
    NombrarCopiaLocal();
    return c.nombre_copia;
  };
  c.servidor = "Host.Example";
  c.puerto = 80;
  const std::string servidor = nombre();
  EXPECT_EQ(servidor.rfind(CacheName("userdata") + "_", 0), 0u);
  // The host's case names the same server; another port another store,
  // whose copies are looked for under the alternate port's name too.
  c.servidor = "host.example";
  EXPECT_EQ(nombre(), servidor);
  EXPECT_NE(c.nombre_copia_alternativa, servidor);
  c.puerto = 81;
  EXPECT_NE(nombre(), servidor);
  c.puerto = 6002;
  const std::string alternativo = nombre();
  EXPECT_NE(alternativo, servidor);
  EXPECT_EQ(c.nombre_copia_alternativa, "");
  c.puerto = 80;
  EXPECT_EQ(nombre(), servidor);
  EXPECT_EQ(c.nombre_copia_alternativa, alternativo);
  // One lock for the server whichever port reaches it, another for
  // another host.
  const std::string cerrojo = RutaCerrojoAlumno();
  EXPECT_EQ(cerrojo.rfind(temp_ + "eHDD/" + CacheName("userdata") + "_", 0), 0u);
  EXPECT_EQ(cerrojo.substr(cerrojo.size() - 4), ".LCK");
  c.puerto = 6002;
  NombrarCopiaLocal();
  EXPECT_EQ(RutaCerrojoAlumno(), cerrojo);
  c.servidor = "host.example2";
  EXPECT_NE(nombre(), servidor);
  EXPECT_NE(RutaCerrojoAlumno(), cerrojo);
  // Local: the folder's real path, however it is written.
  c.modo_local = 1;
  c.raiz_local = raiz_;
  const std::string local = nombre();
  fs::create_directory_symlink(raiz_, temp_ + "alias");
  c.raiz_local = temp_ + "alias/";
  EXPECT_EQ(nombre(), local);
  c.raiz_local = raiz_ + "userdata/../.";
  EXPECT_EQ(nombre(), local);
  EXPECT_EQ(RutaCerrojoAlumno(), platform::RealPath(raiz_) + "/userdata/work.lck");
  fs::create_directories(temp_ + "other");
  c.raiz_local = temp_ + "other";
  EXPECT_NE(nombre(), local);
  EXPECT_NE(nombre(), servidor);
  // Another student of the same folder.
  c.raiz_local = raiz_;
  Motor().sesion.nombre_alumno = "otro";
  EXPECT_NE(nombre(), local);
  Motor().sesion.nombre_alumno = "userdata";
  // With no name yet there is no copy to write or find.
  c.nombre_copia.clear();
  EXPECT_FALSE(GuardarCopiaLocalAuditoria());
  uint8_t unidad = 0;
  EXPECT_FALSE(HayCopiaLocalAuditoria(unidad));
  EXPECT_EQ(RutaCerrojoAlumno(), "");
}

TEST_F(Canal, ACopyOfAnotherStoreIsLeftForItsOwnSession) {
  // Store A (this server) keeps a copy pending.
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  const std::string copia_a = Audit();
  const std::string qol_a = Cache(".QOL"), qor_a = Cache(".QOR");
  // A session of store B, same student and unit.
  Motor().canal.servidor = "b.example";
  NombrarCopiaLocal();
  Escribir(Main(), "B's own");
  uint8_t unidad = 0;
  EXPECT_FALSE(HayCopiaLocalAuditoria(unidad));
  EXPECT_FALSE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), "B's own");
  // B's own copy is written, checked and cleared beside A's.
  alumno_.SumarFrameMostrado();
  const std::string copia_b = Audit();
  ASSERT_NE(copia_b, copia_a);
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  EXPECT_NE(Cache(".QOR"), qor_a);
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), copia_b);
  EXPECT_FALSE(fs::exists(Cache(".QOL")));
  EXPECT_EQ(Leido(qol_a), std::string("7\0", 2));
  EXPECT_EQ(Leido(qor_a), copia_a);
  // A's next session uploads A's copy and clears it.
  Motor().canal.servidor = "127.0.0.1";
  NombrarCopiaLocal();
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), copia_a);
  EXPECT_FALSE(fs::exists(qol_a));
  EXPECT_FALSE(fs::exists(qor_a));
}

TEST_F(Canal, TwoStoresUnloadingTogetherEachKeepTheirOwn) {
  const std::string raiz_b = temp_ + "course2/";
  fs::create_directories(raiz_b + "userdata/work/C007");
  CanalServerEHDD& c = Motor().canal;
  c.modo_local = 1;
  auto store = [&](const std::string& raiz) {
    c.raiz_local = raiz;
    cliente_.SetLocalRoot(raiz);
    NombrarCopiaLocal();
  };
  // A writes its copy and its audit; B does the same before A's check.
  store(raiz_);
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  const std::string de_a = Audit();
  Escribir(Main(), de_a);
  store(raiz_b);
  alumno_.SumarFrameMostrado();
  const std::string de_b = Audit();
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  Escribir(raiz_b + "userdata/work/C007/AUDIT.ALU", de_b);
  // Each check finds its own store holding its own copy.
  store(raiz_);
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  store(raiz_b);
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), de_a);
  EXPECT_EQ(Leido(raiz_b + "userdata/work/C007/AUDIT.ALU"), de_b);
}

}  // namespace

namespace {

// The figures read whole: the host sums them as ints.
TEST_F(Canal, AnswersAndErrorsReadTheirWholeCounters) {
  CAXeTAE* c = Nuevo();
  SesionAX& s = Motor().sesion;
  s.alumno = &alumno_;
  fakes::Documento documento(1);
  documento.Cargar("U:\\X.TAE");
  // The writing part keeps its document's counters.
  s.Unit().partes[5].formatae = &documento;
  s.Unit().activa = 1;
  ThreadCargaUnit carga(s);
  s.carga_unit = &carga;
  Motor().auditoria_seleccionada = 5;
  // Nothing is read before the loader has read the audit.
  EXPECT_EQ(Leer(c, lectoria::kDispAnswersAuditoria), 0);
  carga.CargarUnit();  // no audit yet: a first study of the unit
  ASSERT_TRUE(carga.AuditoriaCargada());
  documento.respuestas() = 300;
  documento.errores() = 65535;
  alumno_.ActualizarParte(5);
  EXPECT_EQ(Leer(c, lectoria::kDispAnswersAuditoria), 300);
  EXPECT_EQ(Leer(c, lectoria::kDispErrorsAuditoria), 65535);
  {
    // A worker that keeps the audit lock (a save at the unit stop) is not
    // waited for: the figure last read is given again. The worker lets go
    // only once the read has returned (or after 5 s, failing the test).
    std::promise<void> tomado;
    std::promise<void> leido;
    std::thread guardado([&] {
      std::lock_guard<CriticalSection> lock(s.cerrojo_auditoria);
      tomado.set_value();
      EXPECT_EQ(leido.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    });
    tomado.get_future().wait();
    documento.respuestas() = 301;
    EXPECT_EQ(Leer(c, lectoria::kDispAnswersAuditoria), 300);
    leido.set_value();
    guardado.join();
  }
  // A selection past the eight parts reads 0.
  Motor().auditoria_seleccionada = 8;
  EXPECT_EQ(Leer(c, lectoria::kDispAnswersAuditoria), 0);
  Motor().auditoria_seleccionada = 0;
  s.Unit().activa = 0;
  s.Unit().partes[5].formatae = nullptr;
  s.carga_unit = nullptr;
}

}  // namespace

namespace {

// An audit of no documents with this study time, frames and part 2 answers.
std::string AuditoriaCon(uint32_t tiempo, uint32_t frames = 0, uint16_t respuestas = 0) {
  AuditoriaUnit a;
  a.cabecera.tiempo_estudio = tiempo;
  a.cabecera.frames = frames;
  a.cabecera.respuestas[2] = respuestas;
  return a.ABytes();
}

TEST_F(Canal, EachUnitKeepsItsOwnPendingCopyUntilTheStoreTakesIt) {
  fs::create_directories(raiz_ + "userdata/work/C009");
  const std::string main_9 = raiz_ + "userdata/work/C009/AUDIT.ALU";
  // Unit 7's close could not save: its copy is pending.
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  const std::string copia_7 = Audit();
  // Unit 9 is studied next; its close writes its own copy beside.
  Motor().sesion.unidad = 9;
  alumno_.SumarFrameMostrado();
  const std::string copia_9 = Audit();
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Cache(".QOR")), copia_7);
  EXPECT_EQ(Leido(Cache(".QOL")), std::string("7\0", 2));
  EXPECT_EQ(Leido(RutaCopiaLocal(9, ".QOL")), std::string("9\0", 2));
  EXPECT_EQ(Leido(RutaCopiaLocal(9, ".QOR")), copia_9);
  std::vector<uint8_t> unidades;
  for (const CopiaLocalAuditoria& c : CopiasLocalesPendientes()) unidades.push_back(c.unidad);
  EXPECT_EQ(unidades, (std::vector<uint8_t>{7, 9}));
  // The store takes no upload: both stay, and the check stops at the first.
  fs::create_directories(Main());
  EXPECT_FALSE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Cache(".QOR")), copia_7);
  EXPECT_EQ(Leido(RutaCopiaLocal(9, ".QOR")), copia_9);
  EXPECT_FALSE(fs::exists(main_9));
  // Then it does: each unit's file gets its own copy, and both are cleared.
  fs::remove(Main());
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), copia_7);
  EXPECT_EQ(Leido(main_9), copia_9);
  EXPECT_TRUE(CopiasLocalesPendientes().empty());
}

TEST_F(Canal, AnEarlierSessionsCopyOfTheSameUnitIsNeverReplacedAndIsBroughtIntoTheStore) {
  // The store's audit is newer than the pending copy (studied elsewhere):
  // the loader does not carry on from the copy, which holds answers the
  // store lacks.
  const std::string vieja = AuditoriaCon(1000, 77, 3);
  Escribir(Cache(".QOR"), vieja);
  Escribir(Cache(".QOL"), std::string("7\0", 2));
  Escribir(Main(), AuditoriaCon(5000));
  Escribir(Backup(), AuditoriaCon(5000));
  ASSERT_EQ(alumno_.LeerAuditoriaUnidad(7), TGestorAlumno::Origen::kPrincipal);
  EXPECT_TRUE(alumno_.CopiaPendienteAjena());
  // This session's copy goes beside it, never over it (a session that
  // carried on from the store's audit).
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Cache(".QOR")), vieja);
  EXPECT_TRUE(fs::exists(Cache("_KC1.QOR")));
  AuditoriaUnit conservada;
  EXPECT_EQ(AuditoriaUnit::DesdeBytes(Leido(Cache("_KC1.QOR")), &conservada).estado,
            LecturaAuditoria::kEntera);
  // The session rewrites its own kept copy.
  alumno_.SumarFrameMostrado();
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  EXPECT_FALSE(fs::exists(Cache("_KC2.QOR")));
  EXPECT_EQ(Leido(Cache("_KC1.QOR")), alumno_.Construir().ABytes());
  // Offered at the check, the older copy is not uploaded over the store's
  // later work: its answers are brought into it (the larger of each
  // counter), both files saved, and the copy goes.
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), AuditoriaCon(5000, 77, 3));
  EXPECT_EQ(Leido(Backup()), Leido(Main()));
  EXPECT_FALSE(fs::exists(Cache(".QOL")));
  EXPECT_FALSE(fs::exists(Cache(".QOR")));
  // A newer pending copy is carried on: the session's copy replaces it.
  TGestorAlumno siguiente(Motor().sesion);
  Motor().sesion.alumno = &siguiente;
  siguiente.Iniciar();
  Escribir(Cache(".QOL"), std::string("7\0", 2));
  Escribir(Cache(".QOR"), AuditoriaCon(9000));
  EXPECT_EQ(siguiente.LeerAuditoriaUnidad(7), TGestorAlumno::Origen::kCopiaLocal);
  EXPECT_EQ(siguiente.Cabecera().tiempo_estudio, 9000u);
  EXPECT_FALSE(siguiente.CopiaPendienteAjena());
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Cache(".QOR")), siguiente.Construir().ABytes());
  EXPECT_FALSE(fs::exists(Cache("_KC2.QOR")));
  Motor().sesion.alumno = &alumno_;
}

TEST_F(Canal, ACopyOfAnEarlierVersionIsStillChecked) {
  const std::string antigua = temp_ + "eHDD/" + Motor().canal.nombre_copia;
  Escribir(antigua + ".QOL", std::string("7\0", 2));
  Escribir(antigua + ".QOR", Audit());
  uint8_t unidad = 0;
  ASSERT_TRUE(HayCopiaLocalAuditoria(unidad));
  EXPECT_EQ(unidad, 7);
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(Main()), Audit());
  EXPECT_FALSE(fs::exists(antigua + ".QOL"));
  EXPECT_FALSE(fs::exists(antigua + ".QOR"));
}

// In a forked child: runs `paso` with every file operation counted, the
// process killed (SIGKILL) at the n-th; exits 0 when `paso` gave true.
[[noreturn]] void MorirEnLaLlamada(int n, const std::function<bool()>& paso) {
  static int llamadas = 0;
  static int muere = 0;
  muere = n;
  auto morir = [] {
    if (++llamadas == muere) raise(SIGKILL);
  };
  static platform::FileOps ops = platform::SystemFileOps();
  ops.open = [morir](const std::string& p, int f, mode_t m) {
    morir();
    return platform::SystemFileOps().open(p, f, m);
  };
  ops.open_temporary = [morir](std::string& t) {
    morir();
    return platform::SystemFileOps().open_temporary(t);
  };
  ops.write_at = [morir](int fd, const void* d, size_t s, off_t at) -> ssize_t {
    morir();
    return platform::SystemFileOps().write_at(fd, d, s, at);
  };
  ops.fsync = [morir](int fd) {
    morir();
    return platform::SystemFileOps().fsync(fd);
  };
  ops.rename = [morir](const std::string& a, const std::string& b) {
    morir();
    return platform::SystemFileOps().rename(a, b);
  };
  ops.unlink = [morir](const std::string& p) {
    morir();
    return platform::SystemFileOps().unlink(p);
  };
  platform::SetFileOpsForTesting(&ops);
  _exit(paso() ? 0 : 1);
}

TEST_F(Canal, AKillAtAnyStepOfTheCopyLeavesTheEarlierCopyOrTheNewOneWhole) {
  // Another unit's copy is pending all along and must never be touched.
  fs::create_directories(raiz_ + "userdata/work/C009");
  Motor().sesion.unidad = 9;
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  const std::string copia_9 = Audit();
  Motor().sesion.unidad = 7;
  alumno_.SumarFrameMostrado();
  const std::string nueva = Audit();
  int pasos = 0;
  for (int n = 1; n < 60; ++n) {
    Escribir(Cache(".QOL"), std::string("7\0", 2));
    Escribir(Cache(".QOR"), AuditoriaCon(1));
    const pid_t hijo = fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) MorirEnLaLlamada(n, [] { return GuardarCopiaLocalAuditoria(); });
    int estado = 0;
    ASSERT_EQ(waitpid(hijo, &estado, 0), hijo);
    bool propia = false, otra = false;
    for (const CopiaLocalAuditoria& c : CopiasLocalesPendientes()) {
      if (c.unidad == 9) otra = Leido(c.qor) == copia_9;
      if (c.unidad == 7) propia = true;
    }
    EXPECT_TRUE(otra) << "killed at call " << n;
    if (propia) {
      const std::string qor = Leido(Cache(".QOR"));
      EXPECT_TRUE(qor == nueva || qor == AuditoriaCon(1)) << "killed at call " << n;
    }
    if (WIFEXITED(estado)) {
      EXPECT_EQ(WEXITSTATUS(estado), 0);
      EXPECT_EQ(Leido(Cache(".QOR")), nueva);
      pasos = n;
      break;
    }
    EXPECT_TRUE(WIFSIGNALED(estado)) << "call " << n;
  }
  EXPECT_GT(pasos, 5);
}

}  // namespace

namespace {

// Two real servers on two ports of one host, each its own store.
TEST_F(Canal, TwoServersOnOneHostAreTwoStores) {
  platform::SetClock(nullptr);  // the replies' deadlines are real time
  for (const char* r : {"a", "b"}) fs::create_directories(temp_ + r + "/userdata/work/C007");
  TestServer a(temp_ + "a", "");
  TestServer b(temp_ + "b", "");
  ASSERT_NE(a.port(), 0);
  ASSERT_NE(b.port(), 0);
  const std::string main_a = temp_ + "a/userdata/work/C007/AUDIT.ALU";
  const std::string main_b = temp_ + "b/userdata/work/C007/AUDIT.ALU";
  Escribir(main_a, "A's record");
  Escribir(main_b, "B's record");
  SesionAX& s = Motor().sesion;
  CanalServerEHDD& c = Motor().canal;
  auto sesion = [&](TEHDDClient& cliente, uint16_t puerto) {
    cliente.SetTimeout(2);
    cliente.Mount("userdata\\work", 'S');
    cliente.Conectar("127.0.0.1", "userdata", puerto);
    c.servidor = "127.0.0.1";
    c.puerto = puerto;
    NombrarCopiaLocal();
    s.ehdd = &cliente;
  };
  // A session of A leaves its copy pending.
  TEHDDClient en_a;
  sesion(en_a, a.port());
  ASSERT_TRUE(GuardarCopiaLocalAuditoria());
  const std::string copia = Audit();
  // A session of B: not its copy.
  TEHDDClient en_b;
  sesion(en_b, b.port());
  uint8_t unidad = 0;
  EXPECT_FALSE(HayCopiaLocalAuditoria(unidad));
  EXPECT_FALSE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(main_b), "B's record");
  // A session that reaches A on the alternate port finds it there.
  Motor().puerto_alternativo = a.port();
  TEHDDClient alternativo;
  sesion(alternativo, a.port());
  c.puerto = 1;  // the set port, which refused
  NombrarCopiaLocal();
  ASSERT_TRUE(HayCopiaLocalAuditoria(unidad));
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(main_a), copia);
  EXPECT_EQ(Leido(main_b), "B's record");
  EXPECT_TRUE(CopiasLocalesPendientes().empty());
  Motor().puerto_alternativo = MotorAX::kPuertoAlternativo;
  s.ehdd = &cliente_;
}

// Machine 1 keeps a pending copy of a session that carried on from the
// store's record; machine 2 saved a longer session there since. Machine 1
// starts while the server refuses the audit's reads.
TEST_F(Canal, APendingCopyWaitsWhileTheStoreRefusesItsReadsAndIsThenBroughtIntoIt) {
  platform::SetClock(nullptr);  // the replies' deadlines are real time
  fs::create_directories(temp_ + "srv/userdata/work/C007");
  const std::string main = temp_ + "srv/userdata/work/C007/AUDIT.ALU";
  const std::string segunda = AuditoriaCon(5000, 50, 2);
  Escribir(main, segunda);
  Escribir(Cache(".QOR"), AuditoriaCon(3000, 0, 4));
  Escribir(Cache(".QOL"), std::string("7\0", 2));
  constexpr int kRechazoMs = 2000;
  const auto inicio = std::chrono::steady_clock::now();
  TestServer servidor(temp_ + "srv", "",
                      {"--refuse-open", "C007/AUDIT:" + std::to_string(kRechazoMs)});
  ASSERT_NE(servidor.port(), 0);
  TEHDDClient cliente;
  cliente.SetTimeout(2);
  cliente.Mount("userdata\\work", 'S');
  cliente.Conectar("127.0.0.1", "userdata", servidor.port());
  Motor().sesion.ehdd = &cliente;
  // Machine 1 read the record when it loaded the unit.
  NotarAuditoriaEnStore(7);
  // Refused: the copy is not uploaded over what the store may hold.
  EXPECT_FALSE(SincronizarCopiaLocalAuditoria());
  ASSERT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(kRechazoMs))
      << "the machine was too slow for the refusal's window";
  EXPECT_EQ(Leido(main), segunda);
  uint8_t unidad = 0;
  EXPECT_TRUE(HayCopiaLocalAuditoria(unidad));
  // Read again: both sessions' answers end in the store.
  std::this_thread::sleep_until(inicio + std::chrono::milliseconds(kRechazoMs + 200));
  EXPECT_TRUE(SincronizarCopiaLocalAuditoria());
  EXPECT_EQ(Leido(main), AuditoriaCon(5000, 50, 4));
  EXPECT_FALSE(HayCopiaLocalAuditoria(unidad));
  Motor().sesion.ehdd = &cliente_;
}

TEST_F(Canal, ARefusedOpenOfAKnownAuditIsDoubtedForItsLoadsInARowOnly) {
  EXPECT_FALSE(AusenciaDudosa(7));
  NotarAuditoriaEnStore(7);
  EXPECT_TRUE(AusenciaDudosa(7));
  EXPECT_FALSE(AusenciaDudosa(9));
  for (int i = 1; i < kMaxAusenciasDudosas; ++i) ContarAusenciaDudosa(7);
  EXPECT_TRUE(AusenciaDudosa(7)) << "at the limit";
  // A read or a save in between starts the count again.
  NotarAuditoriaEnStore(7);
  for (int i = 1; i < kMaxAusenciasDudosas; ++i) ContarAusenciaDudosa(7);
  EXPECT_TRUE(AusenciaDudosa(7));
  ContarAusenciaDudosa(7);
  EXPECT_FALSE(AusenciaDudosa(7)) << "one past: the store is taken as emptied";
  // Emptying the cache folder keeps the marks; a local store has none.
  NotarAuditoriaEnStore(7);
  VaciarCarpetaCache();
  EXPECT_TRUE(AusenciaDudosa(7));
  Motor().canal.modo_local = 1;
  EXPECT_FALSE(AusenciaDudosa(7));
  Motor().canal.modo_local = 0;
}

TEST_F(Canal, AKillAtAnyStepOfTheCheckLeavesTheOldOrTheNewAuditAndTheCopyUntilItIsIn) {
  const std::string nueva = Audit();
  int pasos = 0;
  for (int n = 1; n < 200; ++n) {
    Escribir(Main(), "older");
    Escribir(Cache(".QOL"), std::string("7\0", 2));
    Escribir(Cache(".QOR"), nueva);
    const pid_t hijo = fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) MorirEnLaLlamada(n, [] { return SincronizarCopiaLocalAuditoria(); });
    int estado = 0;
    ASSERT_EQ(waitpid(hijo, &estado, 0), hijo);
    const std::string main = Leido(Main());
    EXPECT_TRUE(main == "older" || main == nueva) << "killed at call " << n;
    uint8_t unidad = 0;
    if (HayCopiaLocalAuditoria(unidad)) {
      EXPECT_EQ(Leido(Cache(".QOR")), nueva) << "killed at call " << n;
    } else {
      EXPECT_EQ(main, nueva) << "cleared before the store held it, killed at call " << n;
    }
    if (WIFEXITED(estado)) {
      EXPECT_EQ(WEXITSTATUS(estado), 0);
      EXPECT_EQ(main, nueva);
      EXPECT_FALSE(fs::exists(Cache(".QOL")));
      pasos = n;
      break;
    }
  }
  EXPECT_GT(pasos, 5);
}

}  // namespace
