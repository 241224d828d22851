// The texts pack's "links.txt" made of arbitrary bytes, read as the window
// reads it at start, each link then followed as the level buttons and the
// start page's link do: only http, https and mailto addresses may reach
// the desktop, a file never, and a one-line list serves every button.
#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_folder.h"
#include "fuzz/support/member_pack.h"
#include "fuzz/support/text_lines.h"
#include "host/qorAnsi.h"
#include "host/qorFileManager.h"
#include "host/qorLinks.h"
#include "host/qorTexts.h"

namespace {

constexpr size_t kMaxInput = size_t{1} << 20;
// The start page's link and the six levels', and one past the table.
constexpr unsigned kButtons = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static const FuzzFolder scratch("links");
  static const std::vector<std::string> built_in = [] {
    ForgetHostTexts();
    std::vector<std::string> links;
    for (unsigned i = 0; i < kButtons; ++i) links.push_back(LinkText(i));
    return links;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string pack = scratch.path() + "/skin.fat";
  WriteMemberPack(pack, {{"links.txt", bytes}});

  qorFileManager::Release();
  qorFileManager* files = qorFileManager::Instance();
  files->OpenArchive("TEXT", pack);
  files->SetAlias("1", "TEXT");
  LoadHostTexts();
  const std::vector<std::string> lines = TextMemberLines(bytes);
  const std::string program = scratch.path() + "/program";
  for (unsigned i = 0; i < kButtons; ++i) {
    const std::string link = LinkText(i);
    const std::string expected = lines.size() == 1  ? lines[0]
                                 : i < lines.size() ? lines[i]
                                                    : built_in[i];
    if (link != expected) std::abort();
    std::vector<QUrl> opened;
    const bool taken = OpenLink(FromAnsi(link), QUrl(), nullptr, program, [&](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    if (taken != (opened.size() == 1)) std::abort();
    for (const QUrl& url : opened) {
      const QString scheme = url.scheme().toLower();
      if (scheme != "http" && scheme != "https" && scheme != "mailto") std::abort();
    }
  }
  ForgetHostTexts();
  qorFileManager::Release();
  return 0;
}
