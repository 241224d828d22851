// The texts pack's "texts.txt" made of arbitrary bytes, read the way the
// window reads it at start: through the file manager from the pack, split
// into lines, each line a label's text in place of the built-in one. Every
// line must come back whole and alone, the built-in texts must fill in past
// the member's last line, and each text must convert for its label.
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_folder.h"
#include "fuzz/support/member_pack.h"
#include "fuzz/support/text_lines.h"
#include "host/qorAnsi.h"
#include "host/qorFileManager.h"
#include "host/qorTexts.h"

namespace {

constexpr size_t kMaxInput = size_t{1} << 20;
// Past the built-in table (19 entries), so its end is crossed too.
constexpr unsigned kLabels = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static const FuzzFolder scratch("texts");
  static const std::vector<std::string> built_in = [] {
    ForgetHostTexts();
    std::vector<std::string> texts;
    for (unsigned i = 0; i < kLabels; ++i) texts.push_back(MainText(i));
    return texts;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string pack = scratch.path() + "/skin.fat";
  WriteMemberPack(pack, {{"texts.txt", bytes}});

  qorFileManager::Release();
  qorFileManager* files = qorFileManager::Instance();
  files->OpenArchive("TEXT", pack);
  files->SetAlias("1", "TEXT");
  files->SelectArchive("TEXT");
  LoadHostTexts();
  if (!TextsLoaded()) std::abort();
  const std::vector<std::string> lines = TextMemberLines(bytes);
  for (unsigned i = 0; i < kLabels + lines.size() && i < 4096; ++i) {
    const std::string text = MainText(i);
    const std::string expected = i < lines.size() ? lines[i] : i < kLabels ? built_in[i] : "";
    if (text != expected) std::abort();
    if (text.find_first_of("\r\n") != std::string::npos) std::abort();
    // Every byte is one character of the label (code page 1252 has no
    // multi-byte sequences to cut).
    if (FromAnsi(text).size() != static_cast<qsizetype>(text.size())) std::abort();
  }
  ForgetHostTexts();
  qorFileManager::Release();
  return 0;
}
