// The titles pack's "unit_text.txt" made of arbitrary bytes, read as the
// window reads it at start (line i names unit i + 1) and laid out as the
// course map lays a title out in its band: two lines broken at a space.
// Every unit of the course gets its line and no other; lines past the last
// unit name nothing; the two lines of a title give back the title.
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_folder.h"
#include "fuzz/support/member_pack.h"
#include "fuzz/support/text_lines.h"
#include "host/TForm1.h"
#include "host/qorAnsi.h"
#include "host/qorFileManager.h"
#include "host/qorTexts.h"
#include "host/qorUnitsManager.h"

namespace {

constexpr size_t kMaxInput = size_t{1} << 20;
constexpr int kTitleWidth = 17;  // the map's band, in characters

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static const FuzzFolder scratch("unittext");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string pack = scratch.path() + "/skin0.fat";
  WriteMemberPack(pack, {{"unit_text.txt", bytes}});

  qorFileManager::Release();
  qorUnitsManager::Release();
  qorFileManager* files = qorFileManager::Instance();
  qorUnitsManager* units = qorUnitsManager::Instance();
  files->OpenArchive("TXT", pack);
  files->SelectArchive("TXT");
  files->SetAlias("2", "TXT");
  const auto titles = LoadPackMember("2:unit_text.txt");
  if (!titles) std::abort();
  const auto lines = SplitLines(std::string(titles->begin(), titles->end()));
  for (size_t i = 0; i < lines.size(); ++i)
    units->SetUnitName(lines[i].c_str(), static_cast<uint32_t>(i + 1));

  const std::vector<std::string> expected = TextMemberLines(bytes);
  for (int n = 1; n <= qorUnitsManager::kUnitsTotal; ++n) {
    qorUnitContainerLevel* level = units->Level(static_cast<uint32_t>((n - 1) / 24));
    if (level == nullptr) std::abort();
    const std::string& title = level->titles[(n - 1) % 24];
    // A title is the line's text up to its first NUL (it is set as a C string).
    const std::string line =
        static_cast<size_t>(n) <= expected.size() ? expected[n - 1].c_str() : std::string();
    if (title != line) std::abort();
    std::string first, second;
    TForm1::WrapTitle(title, kTitleWidth, first, second);
    // Broken at a space (which goes), or cut where there is none.
    if (first + " " + second != title && first + second != title) std::abort();
    FromAnsi(first);
    FromAnsi(second);
  }
  qorFileManager::Release();
  qorUnitsManager::Release();
  return 0;
}
