// A scratch folder for one harness process: made under $TMPDIR (else
// /tmp) with mkdtemp, its failure ending the run at once, and removed with
// everything in it when the process ends normally (libFuzzer's exit at the
// end of a campaign, or the replay's return from main). Keep it as a
// static, declared before anything that uses files in it, so it goes last.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class FuzzFolder {
 public:
  explicit FuzzFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string pattern = base + "/lectoria-fuzz-" + name + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
      std::perror(("mkdtemp " + pattern).c_str());
      std::abort();
    }
    path_ = buffer.data();
  }
  ~FuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
