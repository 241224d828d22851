/*
 * Decides which HTTP proxy, if any, the connection to a server host goes through. FindProxy first
 * asks the automatic configuration, which never yields a proxy here. It then asks the current
 * user's and then the machine's settings through the installed InternetSettings source, and hands
 * the resulting list to ChooseProxy. The default source reads the registry key and falls back to
 * the environment when that key is absent. An environment no_proxy list is matched by
 * NoProxyBypasses rather than by the ';' bypass list.
 */
#include "ehdd/ProxyDiscovery.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/TTokenizer.h"
#include "platform/registry/Registry.h"

namespace {

constexpr const char* kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The registry's Internet-settings key when it is there; else, for the
// user, the environment.
class RegistryInternetSettings : public InternetSettings {
 public:
  bool Read(SettingsRoot root, InternetSettingsValues& values) override {
    namespace reg = platform::registry;
    const reg::Root r =
        root == SettingsRoot::kCurrentUser ? reg::Root::kCurrentUser : reg::Root::kLocalMachine;
    // Without the key the environment answers, and for the machine root it returns false.
    if (!reg::KeyExists(r, kSettingsKey)) return environment_.Read(root, values);
    // Values are reset so that only values actually found set their has_ flags.
    values = InternetSettingsValues{};
    reg::Value v;
    // Text values are taken unless they are stored as a DWORD, while ProxyEnable is taken only
    // when it is one.
    if (reg::QueryValue(r, kSettingsKey, "AutoConfigURL", v) && v.type != reg::Type::kDword) {
      values.auto_config_url = v.text;
    }
    if (reg::QueryValue(r, kSettingsKey, "ProxyEnable", v) && v.type == reg::Type::kDword) {
      values.has_enable = true;
      values.proxy_enable = v.dword;
    }
    if (reg::QueryValue(r, kSettingsKey, "ProxyServer", v) && v.type != reg::Type::kDword) {
      values.has_server = true;
      values.proxy_server = v.text;
    }
    if (reg::QueryValue(r, kSettingsKey, "ProxyOverride", v) && v.type != reg::Type::kDword) {
      values.has_override = true;
      values.proxy_override = v.text;
    }
    return true;
  }

 private:
  EnvironmentInternetSettings environment_;
};

RegistryInternetSettings g_default;
// The active source is swapped atomically, and readers load it on each call.
std::atomic<InternetSettings*> g_settings{&g_default};

// The lower-case name wins unless it is unset or empty; otherwise the upper-case one is returned
// as it is.
const char* Env(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  return (v && *v) ? v : std::getenv(upper);
}

std::atomic<bool> g_credentials_said{false};

// "http://host:port/" → "host:port". A user or password before the host is
// dropped: only the log-in name goes to a proxy, by NTLM.
std::string HostPort(std::string url) {
  size_t scheme = url.find("://");
  if (scheme != std::string::npos) url = url.substr(scheme + 3);
  size_t slash = url.find('/');
  if (slash != std::string::npos) url = url.substr(0, slash);
  size_t at = url.rfind('@');
  if (at != std::string::npos) {
    url = url.substr(at + 1);
    // exchange makes the warning appear once per process, even across threads.
    if (!g_credentials_said.exchange(true)) {
      std::fprintf(stderr,
                   "http_proxy: the user and password it gives are not sent; the proxy must "
                   "let us through without them, or by NTLM log-on as the account's user\n");
    }
  }
  return url;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A name without its port: "host:8080" → "host", "[::1]:80" → "::1"; a bare
// IPv6 address (more than one colon) stays whole.
std::string WithoutPort(const std::string& entry) {
  // An unclosed bracket keeps everything after it: "[::1" gives "::1".
  if (!entry.empty() && entry[0] == '[') {
    const size_t close = entry.find(']');
    return close == std::string::npos ? entry.substr(1) : entry.substr(1, close - 1);
  }
  const size_t colon = entry.find(':');
  if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
    return entry.substr(0, colon);
  return entry;
}

}  // namespace

bool EnvironmentInternetSettings::Read(SettingsRoot root, InternetSettingsValues& values) {
  values = InternetSettingsValues{};
  // The environment stands only for the current user, and an unset or empty http_proxy means no
  // settings.
  if (root != SettingsRoot::kCurrentUser) return false;
  const char* proxy = Env("http_proxy", "HTTP_PROXY");
  if (proxy == nullptr || *proxy == '\0') return false;
  values.has_enable = true;
  values.proxy_enable = 1;
  values.has_server = true;
  values.proxy_server = HostPort(proxy);
  const char* no_proxy = Env("no_proxy", "NO_PROXY");
  if (no_proxy != nullptr && *no_proxy != '\0') {
    values.has_override = true;
    values.proxy_override = no_proxy;
    values.override_is_no_proxy = true;
  }
  return true;
}

void SetInternetSettings(InternetSettings* settings) {
  g_settings.store(settings ? settings : &g_default);
}

bool GetAutoConfigURL(SettingsRoot root, std::string& url) {
  InternetSettingsValues values;
  if (!g_settings.load()->Read(root, values) || values.auto_config_url.empty()) return false;
  url = values.auto_config_url;
  return true;
}

// Both returns are false, so FindProxy always goes on to the manual settings.
bool GetProxyFromAutoConfig(std::string& /*proxy_list*/, const std::string& /*server_host*/) {
  std::string url;
  if (!GetAutoConfigURL(SettingsRoot::kLocalMachine, url) &&
      !GetAutoConfigURL(SettingsRoot::kCurrentUser, url)) {
    return false;
  }
  // No configuration-script engine exists on this platform: the script
  // names no proxy, and the manual settings are asked next.
  return false;
}

bool GetRegistryProxy(SettingsRoot root, std::string& proxy_list, std::string& bypass_list) {
  bool bypass_is_no_proxy = false;
  return GetRegistryProxy(root, proxy_list, bypass_list, bypass_is_no_proxy);
}

bool GetRegistryProxy(SettingsRoot root, std::string& proxy_list, std::string& bypass_list,
                      bool& bypass_is_no_proxy) {
  InternetSettingsValues values;
  if (!g_settings.load()->Read(root, values)) return false;
  // A root counts only when ProxyEnable is present and non-zero and ProxyServer is present.
  if (!values.has_enable || values.proxy_enable == 0 || !values.has_server) return false;
  proxy_list = values.has_server ? values.proxy_server : "";
  bypass_list = values.has_override ? values.proxy_override : "";
  bypass_is_no_proxy = values.has_override && values.override_is_no_proxy;
  return true;
}

bool NoProxyBypasses(const std::string& no_proxy, const std::string& server_host) {
  // The host is lower-cased and loses its port and trailing dots; an empty result matches nothing.
  std::string host = Lower(WithoutPort(server_host));
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  size_t start = 0;
  // The loop runs one step past the last comma, so the final entry is read, and an empty list
  // gives one empty entry that is skipped.
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = no_proxy.substr(start, end - start);
    start = end + 1;
    const size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    if (entry == "*") return true;
    entry = Lower(WithoutPort(entry));
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.empty()) continue;
    if (host == entry) return true;
    // A suffix match needs a dot just before it: for entry "corp.lan", "a.corp.lan" is bypassed
    // and "badcorp.lan" is not.
    if (host.size() > entry.size() &&
        host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool ChooseProxy(const std::string& proxy_list, const std::string& bypass_list,
                 const std::string& server_host, std::string& proxy_host, int& proxy_port) {
  // Bypass entries are compared whole and case-sensitively with the server host.
  TTokenizer bypass(bypass_list, ';');
  while (bypass.HasMore()) {
    if (bypass.Next() == server_host) return false;
  }
  TTokenizer entries(proxy_list, ';');
  while (entries.HasMore()) {
    const std::string entry = entries.Next();
    std::string address;
    // An entry is "host:port" or "http=host:port". Other schemes are skipped, so
    // "ftp=a:21;http=p:8080" yields p and 8080.
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      address = entry;
    } else if (entry.compare(0, eq, "http") == 0 && eq == 4) {
      address = entry.substr(eq + 1);
    } else {
      continue;
    }
    const size_t colon = address.find(':');
    proxy_host = address.substr(0, colon);
    if (proxy_host.empty()) continue;
    // A missing, unreadable or out-of-range port falls back to 80: "p:abc" parses to 0 and becomes
    // 80.
    proxy_port = colon == std::string::npos ? 80 : std::atoi(address.c_str() + colon + 1);
    if (proxy_port <= 0 || proxy_port > 65535) proxy_port = 80;
    return true;
  }
  return false;
}

bool FindProxy(std::string& proxy_host, int& proxy_port, const std::string& server_host) {
  std::string list, bypass;
  bool bypass_is_no_proxy = false;
  // The sources short-circuit: the machine root is read only when the user root gives nothing.
  if (GetProxyFromAutoConfig(list, server_host) ||
      GetRegistryProxy(SettingsRoot::kCurrentUser, list, bypass, bypass_is_no_proxy) ||
      GetRegistryProxy(SettingsRoot::kLocalMachine, list, bypass, bypass_is_no_proxy)) {
    // A no_proxy list is matched here and then cleared, so ChooseProxy's exact ';' matching does
    // not read it again.
    if (bypass_is_no_proxy) {
      if (NoProxyBypasses(bypass, server_host)) return false;
      bypass.clear();
    }
    return ChooseProxy(list, bypass, server_host, proxy_host, proxy_port);
  }
  return false;
}

// The server port plays no part in the choice.
bool FindServerProxy(const std::string& server_host, int /*server_port*/, std::string& proxy_host,
                     int& proxy_port) {
  return FindProxy(proxy_host, proxy_port, server_host);
}
