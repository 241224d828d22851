// Real sound devices for the tests and the audio benchmark, made by the test
// itself and torn down after it: ALSA's null PCM, and a private PulseAudio
// daemon with a null sink reached through ALSA's pulse plugin. Each is named
// to ALSA by a configuration file in ALSA_CONFIG_PATH, and PortAudio is
// started afresh on it. When a device cannot be made, Preparar says why.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <portaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/PortAudioDevice.h"

extern char** environ;

namespace real_device {

namespace fs = std::filesystem;

enum class Tipo { kAlsaNull, kPulse };

inline const char* Nombre(Tipo tipo) {
  return tipo == Tipo::kAlsaNull ? "ALSA null PCM" : "PulseAudio null sink";
}

// The program's full path on PATH; empty when it is not there.
inline std::string Buscar(const std::string& programa) {
  const char* path = std::getenv("PATH");
  std::string resto = path != nullptr ? path : "/usr/bin:/bin";
  size_t inicio = 0;
  while (inicio <= resto.size()) {
    const size_t fin = std::min(resto.find(':', inicio), resto.size());
    const std::string candidato = resto.substr(inicio, fin - inicio) + "/" + programa;
    if (access(candidato.c_str(), X_OK) == 0) return candidato;
    inicio = fin + 1;
  }
  return "";
}

inline bool Conecta(const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) {
    close(fd);
    return false;
  }
  std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Starts args[0] with its arguments in the environment given, the standard
// streams listed in `nulos` on /dev/null and its standard output on `salida`
// when that is a descriptor; the spawn's error, 0 when it ran.
inline int Lanzar(std::vector<std::string> args, std::vector<std::string> entorno,
                  std::initializer_list<int> nulos, pid_t* pid, int salida = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  for (int fd : nulos) {
    posix_spawn_file_actions_addopen(&acciones, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (salida >= 0) posix_spawn_file_actions_adddup2(&acciones, salida, 1);
  const int error = posix_spawn(pid, argv[0], &acciones, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  if (error != 0) *pid = -1;
  return error;
}

// Waits for the process to end, at most `plazo`; past it, kills it. True
// when it ended by itself, with its status in *estado.
inline bool Esperar(pid_t pid, std::chrono::milliseconds plazo, int* estado = nullptr) {
  int propio = 0;
  int* e = estado != nullptr ? estado : &propio;
  const auto hasta = std::chrono::steady_clock::now() + plazo;
  while (waitpid(pid, e, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > hasta) {
      kill(pid, SIGKILL);
      waitpid(pid, e, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The device for one test: Preparar makes it and points ALSA and PortAudio
// at it; the destructor ends the daemon, restores the environment and
// removes what it made.
class Dispositivo {
 public:
  explicit Dispositivo(Tipo tipo) : tipo_(tipo) {}
  ~Dispositivo() {
    if (preparado_) {
      PortAudioDevice::ReiniciarBibliotecaForTesting();
      if (anterior_.has_value()) {
        setenv("ALSA_CONFIG_PATH", anterior_->c_str(), 1);
      } else {
        unsetenv("ALSA_CONFIG_PATH");
      }
      PortAudioDevice::ReiniciarBibliotecaForTesting();
    }
    Parar();
    std::error_code error;
    if (!dir_.empty()) fs::remove_all(dir_, error);
  }
  Dispositivo(const Dispositivo&) = delete;
  Dispositivo& operator=(const Dispositivo&) = delete;

  // False with the reason when the device cannot be made or no PortAudio
  // stream opens on it. Without `servidor`, PulseAudio's daemon is not
  // started (ALSA names it all the same): Arrancar starts it later.
  bool Preparar(std::string* motivo, bool servidor = true) {
    char pattern[] = "/tmp/lectoria-snd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Falla(motivo, "no temporary folder");
    dir_ = pattern;
    std::string pcm = "pcm.!default { type null }\n";
    if (tipo_ == Tipo::kPulse) {
      if (servidor && !ArrancarPulse(motivo)) return false;
      if (!servidor && Buscar("pulseaudio").empty()) {
        return Falla(motivo, "pulseaudio is not installed");
      }
      const std::string server = "unix:" + Socket();
      pcm = "pcm.!default { type pulse server \"" + server + "\" }\n" +
            "ctl.!default { type pulse server \"" + server + "\" }\n";
    }
    const std::string conf = dir_ + "/asound.conf";
    std::ofstream(conf) << pcm;
    if (const char* antes = std::getenv("ALSA_CONFIG_PATH")) anterior_ = std::string(antes);
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    preparado_ = true;
    PortAudioDevice::ReiniciarBibliotecaForTesting();
    return !servidor || Probar(motivo);
  }
  bool Arrancar(std::string* motivo) { return ArrancarPulse(motivo); }

  Tipo tipo() const { return tipo_; }
  // The PulseAudio daemon's process (-1 for ALSA's null PCM, or once ended).
  pid_t Pid() const { return pid_; }
  // The daemon's address for its clients ("unix:PATH").
  std::string Servidor() const { return "unix:" + Socket(); }
  const std::string& Carpeta() const { return dir_; }

  // Plays a WAV file on the null sink with paplay and waits for it (at most
  // timeout_ms); false with the reason when it cannot.
  bool Paplay(const std::string& wav, int timeout_ms, std::string* motivo) const {
    const std::string programa = Buscar("paplay");
    if (programa.empty()) return Falla(motivo, "paplay is not installed (pulseaudio-utils)");
    pid_t pid = -1;
    if (Lanzar({programa, "--server=" + Servidor(), wav},
               {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PATH=/usr/bin:/bin"}, {}, &pid) != 0) {
      return Falla(motivo, "paplay does not start");
    }
    int estado = 0;
    if (!Esperar(pid, std::chrono::milliseconds(timeout_ms), &estado)) {
      return Falla(motivo, "paplay did not end in time");
    }
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return Falla(motivo, "paplay failed");
    return true;
  }

  // Records the null sink's monitor with parec (16-bit mono 22050 Hz) until
  // Parar, reading it as it comes: each sample is placed on the steady clock
  // from the chunks' arrival (a chunk is never read before its samples were
  // played, so the earliest placement of them all holds). False with the
  // reason when it cannot start.
  class Monitor {
   public:
    explicit Monitor(const Dispositivo& d) : d_(d) {}
    ~Monitor() { Parar(); }
    bool Empezar(std::string* motivo) {
      const std::string programa = Buscar("parec");
      if (programa.empty()) return Falla(motivo, "parec is not installed (pulseaudio-utils)");
      int tubo[2];
      if (pipe2(tubo, O_CLOEXEC) != 0) return Falla(motivo, "no pipe for parec");
      const std::vector<std::string> args = {programa,
                                             "--server=" + d_.Servidor(),
                                             "--device=null.monitor",
                                             "--raw",
                                             "--format=s16le",
                                             "--rate=22050",
                                             "--channels=1",
                                             "--latency-msec=10"};
      const int error = Lanzar(
          args, {"HOME=" + d_.Carpeta(), "XDG_RUNTIME_DIR=" + d_.Carpeta(), "PATH=/usr/bin:/bin"},
          {0, 2}, &pid_, tubo[1]);
      close(tubo[1]);
      if (error != 0) {
        close(tubo[0]);
        return Falla(motivo, "parec does not start");
      }
      lector_ = std::thread([this, fd = tubo[0]] { Leer(fd); });
      // A null sink with no client asking for a latency plays in blocks of
      // 2 s: a recorder (or a stream) that joins it gets nothing until the
      // block ends. Its first samples say the sink runs at the recorder's
      // latency.
      const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (Muestras() == 0) {
        if (std::chrono::steady_clock::now() > hasta) {
          return Falla(motivo, "the monitor recorded nothing in 5 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return true;
    }
    // Ends the recorder and returns what it recorded.
    std::vector<int16_t> Parar() {
      if (pid_ > 0) {
        kill(pid_, SIGINT);
        Esperar(pid_, std::chrono::seconds(3));
        pid_ = -1;
      }
      if (lector_.joinable()) lector_.join();
      std::lock_guard<std::mutex> lock(mutex_);
      return muestras_;
    }
    size_t Muestras() {
      std::lock_guard<std::mutex> lock(mutex_);
      return muestras_.size();
    }
    // The steady clock (ms since its epoch) at which sample i was played on
    // the sink, parec's own latency of about 10 ms included.
    double MsDeMuestra(size_t i) {
      std::lock_guard<std::mutex> lock(mutex_);
      return base_ms_ + static_cast<double>(i) * 1000.0 / 22050.0;
    }

    static double Ahora() {
      return std::chrono::duration<double, std::milli>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }

   private:
    void Leer(int fd) {
      char bloque[4096];
      std::string resto;
      for (;;) {
        const ssize_t n = read(fd, bloque, sizeof bloque);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const double ahora = Ahora();
        resto.append(bloque, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t enteras = resto.size() / 2;
        const size_t antes = muestras_.size();
        muestras_.resize(antes + enteras);
        std::memcpy(muestras_.data() + antes, resto.data(), enteras * 2);
        resto.erase(0, enteras * 2);
        base_ms_ =
            std::min(base_ms_, ahora - static_cast<double>(muestras_.size()) * 1000.0 / 22050);
      }
      close(fd);
    }

    const Dispositivo& d_;
    pid_t pid_ = -1;
    std::thread lector_;
    std::mutex mutex_;
    std::vector<int16_t> muestras_;
    double base_ms_ = 1e300;
  };

 private:
  static bool Falla(std::string* motivo, const std::string& texto) {
    if (motivo != nullptr) *motivo = texto;
    return false;
  }
  std::string Socket() const { return dir_ + "/native"; }

  bool ArrancarPulse(std::string* motivo) {
    const std::string programa = Buscar("pulseaudio");
    if (programa.empty()) return Falla(motivo, "pulseaudio is not installed");
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_;
    const std::string home = "HOME=" + dir_;
    std::vector<std::string> entorno = {runtime, home, "PATH=/usr/bin:/bin"};
    // As root it needs no system mode: a private user daemon in this folder.
    std::vector<std::string> args = {
        programa,
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--use-pid-file=no",
        "--disable-shm=yes",
        "-F",
        "/dev/null",
        "--log-target=file:" + dir_ + "/pulse.log",
        "--load=module-native-protocol-unix socket=" + Socket() + " auth-anonymous=1",
        "--load=module-null-sink"};
    const int error = Lanzar(args, entorno, {0, 1, 2}, &pid_);
    if (error != 0) {
      return Falla(motivo, "pulseaudio does not start: " + std::string(strerror(error)));
    }
    const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Conecta(Socket())) {
      int estado = 0;
      if (waitpid(pid_, &estado, WNOHANG) == pid_) {
        pid_ = -1;
        return Falla(motivo, "pulseaudio ended at start (see its log)");
      }
      if (std::chrono::steady_clock::now() > hasta) {
        return Falla(motivo, "pulseaudio opened no socket in 10 s");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  void Parar() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    Esperar(pid_, std::chrono::seconds(3));
    pid_ = -1;
  }

  // A stream of the engine's kind opens on PortAudio's default device.
  static void SinJack(const char*) {}
  static bool Probar(std::string* motivo) {
    // JACK's lines while PortAudio looks for its server, dropped for the
    // probe as the engine drops them.
    using JackHandler = void (*)(void (*)(const char*));
    for (const char* nombre : {"jack_set_error_function", "jack_set_info_function"}) {
      if (auto poner = reinterpret_cast<JackHandler>(dlsym(RTLD_DEFAULT, nombre))) poner(&SinJack);
    }
    if (Pa_Initialize() != paNoError) return Falla(motivo, "PortAudio does not start");
    PaStream* stream = nullptr;
    const PaError error =
        Pa_OpenDefaultStream(&stream, 0, 1, paInt16, 22050, 2205, nullptr, nullptr);
    if (stream != nullptr) Pa_CloseStream(stream);
    Pa_Terminate();
    if (error != paNoError) {
      return Falla(motivo, std::string("no PortAudio stream opens: ") + Pa_GetErrorText(error));
    }
    return true;
  }

  Tipo tipo_;
  std::string dir_;
  pid_t pid_ = -1;
  bool preparado_ = false;
  std::optional<std::string> anterior_;
};

// What a recording of the monitor heard of a steady sound: for each 10 ms
// window of it, the ms of sound (a window louder than 1000) heard up to its
// end.
constexpr size_t kVentanaOido = 220;
inline std::vector<double> SonidoOido(const std::vector<int16_t>& grabado) {
  std::vector<double> oido(grabado.size() / kVentanaOido + 1, 0);
  double cuenta = 0;
  for (size_t v = 0; v * kVentanaOido < grabado.size(); ++v) {
    int maximo = 0;
    for (size_t i = v * kVentanaOido; i < std::min(grabado.size(), (v + 1) * kVentanaOido); ++i) {
      maximo = std::max(maximo, std::abs(static_cast<int>(grabado[i])));
    }
    if (maximo > 1000) cuenta += 10;
    oido[v] = cuenta;
  }
  return oido;
}

// The sound heard by `ms` of some clock when the recording (`muestras`
// samples at 22050 Hz, `oido` from SonidoOido) ended at `fin_ms` of it:
// the recording is placed on that clock from its end, parec's own latency
// of about 10 ms included. -1 before the recording began.
inline double OidoEn(const std::vector<double>& oido, size_t muestras, double fin_ms, double ms) {
  const double atras = (fin_ms - ms) * 22.05;  // samples from the recording's end
  if (atras >= static_cast<double>(muestras) || atras < 0) return -1;
  return oido[static_cast<size_t>((static_cast<double>(muestras) - atras) / kVentanaOido)];
}

}  // namespace real_device

// Makes the device or skips the test with the reason.
#define PREPARAR_DISPOSITIVO_REAL(dispositivo)                                                  \
  do {                                                                                          \
    std::string motivo_;                                                                        \
    if (!(dispositivo).Preparar(&motivo_)) {                                                    \
      GTEST_SKIP() << real_device::Nombre((dispositivo).tipo()) << " unavailable: " << motivo_; \
    }                                                                                           \
  } while (0)
