// A real squid started for one test on 127.0.0.1, on a port free at run
// time, with its own configuration, logs and helpers in a folder of its own
// under TMPDIR. It lets everybody through, asks for NTLM (any user accepted,
// or every log-on refused), asks for Basic, or refuses everything with 403.
// When squid or the helper it needs is missing, or it does not start,
// why_not() says why and the test skips. Squid and its helpers are killed
// with the object (and with the test).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

class SquidProxy {
 public:
  enum class Auth { kNone, kNtlm, kNtlmRefused, kBasic, kDeny };

  static constexpr const char* kSquid = "/usr/sbin/squid";
  static constexpr const char* kHelpers = "/usr/lib/squid/";

  explicit SquidProxy(Auth auth) {
    if (access(kSquid, X_OK) != 0) {
      why_not_ = std::string(kSquid) + " is not installed (Debian package squid)";
      return;
    }
    const std::string helper = auth == Auth::kNtlm    ? "ntlm_fake_auth"
                               : auth == Auth::kBasic ? "basic_ncsa_auth"
                                                      : "";
    if (!helper.empty() && access((kHelpers + helper).c_str(), X_OK) != 0) {
      why_not_ = std::string(kHelpers) + helper + " is missing (Debian package squid)";
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lectoria-squid-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      why_not_ = "no folder for squid under " + pattern;
      return;
    }
    dir_ = pattern;
    // Squid started by root runs as its own user: it must write here.
    chmod(dir_.c_str(), 0777);
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) Start(auth, helper);
  }
  ~SquidProxy() {
    Stop();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  const std::string& why_not() const { return why_not_; }
  uint16_t port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The requests squid has logged (one line each; a connection that closed
  // before sending anything, such as the check that squid listens, is not
  // one), and its own log.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "access.log");
    for (std::string l; std::getline(in, l);)
      if (l.find("transaction-end-before-headers") == std::string::npos) lines.push_back(l);
    return lines;
  }
  std::string CacheLog() const { return Read(dir_ / "cache.log"); }

  // Ends squid (and its helpers) now; its logs stay readable.
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
  }

  static bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
  }

  void Start(Auth auth, const std::string& helper) {
    port_ = FreePort();
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "squid.conf");
    conf << "http_port 127.0.0.1:" << port_ << "\n"
         << "pid_filename " << d << "/squid.pid\n"
         << "cache_log " << d << "/cache.log\n"
         << "access_log stdio:" << d << "/access.log\n"
         << "buffered_logs off\n"
         << "cache_store_log none\n"
         << "coredump_dir " << d << "\n"
         << "netdb_filename none\n"
         << "cache deny all\n"
         << "cache_mem 4 MB\n"
         << "pinger_enable off\n"
         << "icp_port 0\n"
         << "shutdown_lifetime 0 seconds\n"
         << "via off\n"
         << "forwarded_for delete\n";
    switch (auth) {
      case Auth::kNone:
        conf << "http_access allow all\n";
        break;
      case Auth::kNtlm:
      case Auth::kNtlmRefused: {
        std::string program = kHelpers + helper;
        if (auth == Auth::kNtlmRefused) {
          // Gives a challenge for every type 1 and refuses every type 3.
          program = d + "/ntlm_refuse";
          std::ofstream script(program);
          script << "#!/bin/sh\n"
                    "while read command blob; do\n"
                    "  case \"$command\" in\n"
                    "    YR) echo 'TT "
                    "TlRMTVNTUAACAAAAAAAAADAAAAACAgAAABEiM0RVZncAAAAAAAAAAAAAAAAwAAAA' "
                    ";;\n"
                    "    KK) echo 'NA refused' ;;\n"
                    "    *) echo 'BH unknown' ;;\n"
                    "  esac\n"
                    "done\n";
          script.close();
          chmod(program.c_str(), 0755);
        }
        conf << "auth_param ntlm program " << program << "\n"
             << "auth_param ntlm children 2 startup=1\n"
             << "auth_param ntlm keep_alive on\n"
             << "acl authed proxy_auth REQUIRED\n"
             << "http_access allow authed\n"
             << "http_access deny all\n";
        break;
      }
      case Auth::kBasic:
        std::ofstream(dir_ / "passwd").close();
        conf << "auth_param basic program " << kHelpers << helper << " " << d << "/passwd\n"
             << "auth_param basic children 1 startup=1\n"
             << "auth_param basic realm aula\n"
             << "acl authed proxy_auth REQUIRED\n"
             << "http_access allow authed\n"
             << "http_access deny all\n";
        break;
      case Auth::kDeny:
        conf << "http_access deny all\n";
        break;
    }
    conf.close();
    const std::string out = d + "/squid.out";
    const std::string conf_path = d + "/squid.conf";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);                     // squid and its helpers: one group to end
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execl(kSquid, kSquid, "-N", "-f", conf_path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      why_not_ = "could not start squid";
      return;
    }
    setpgid(pid_, pid_);
    // Up within 20 s, or it tells why not.
    for (int i = 0; i < 2000; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        why_not_ = "squid did not start: " + Read(dir_ / "squid.out") + CacheLog();
        return;
      }
      if (Accepts(port_)) {
        why_not_.clear();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    why_not_ = "squid did not listen within 20 s: " + CacheLog();
  }

  std::filesystem::path dir_;
  std::string why_not_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};
