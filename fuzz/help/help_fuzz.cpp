// The texts pack's "help.txt" made of arbitrary bytes, taken as the window
// takes it when the program folder has no help page: its lines joined into
// one HTML text, later written as the body of the page shown. The body must
// land between the page's own body tags and nowhere else, whatever tags the
// member holds, and the page view must take the result.
#include <QApplication>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/support/fuzz_folder.h"
#include "fuzz/support/member_pack.h"
#include "fuzz/support/text_lines.h"
#include "host/TCppWebBrowser.h"
#include "host/qorAnsi.h"
#include "host/qorFileManager.h"
#include "host/qorTexts.h"
#include "host/qorUtils.h"

namespace {

// The page view parses what it is given; larger members only slow the runs.
constexpr size_t kMaxInput = size_t{64} << 10;

const char kPageHead[] = "<html><head><title>Velarno</title></head><BODY bgcolor=\"#ffffff\">";
const char kPageTail[] = "</body></html>";

const FuzzFolder& Scratch() {
  static const FuzzFolder scratch("help");
  return scratch;
}

// The page view needs an application; its runtime folder goes in the
// scratch folder, which outlives it.
QApplication& App() {
  static int argc = 1;
  static char name[] = "help_fuzz";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("XDG_RUNTIME_DIR", Scratch().path().c_str(), 1);
  static QApplication app(argc, argv);
  return app;
}

struct Harness {
  Harness() {
    std::ofstream(page, std::ios::binary) << kPageHead << "start" << kPageTail;
    view.Navigate(QString::fromStdString(page));
    if (!view.HasDocument()) std::abort();
  }
  std::string pack = Scratch().path() + "/skin.fat";
  std::string page = Scratch().path() + "/abk.DAT";
  TCppWebBrowser view;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  App();
  static Harness harness;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteMemberPack(harness.pack, {{"help.txt", bytes}});

  qorFileManager::Release();
  qorFileManager* files = qorFileManager::Instance();
  files->OpenArchive("TEXT", harness.pack);
  files->SetAlias("1", "TEXT");
  std::string html;
  const auto help = LoadPackMember("1:help.txt");
  if (!help) std::abort();
  for (const std::string& line : SplitLines(std::string(help->begin(), help->end()))) html += line;
  std::string joined;
  for (const std::string& line : TextMemberLines(bytes)) joined += line;
  if (html != joined) std::abort();

  // The body goes between the page's body tags, as it is.
  const std::string page = harness.view.PageHtml().toStdString();
  const std::string body = FromAnsi(html).toStdString();
  const std::string replaced = ReplaceHtmlBody(page, body);
  const size_t open = page.find('>', page.find("<BODY")) + 1;
  const size_t close = page.rfind("</body>");
  if (replaced != page.substr(0, open) + body + page.substr(close)) std::abort();
  if (!SetDocumentBodyHtml(&harness.view, html)) std::abort();
  qorFileManager::Release();
  return 0;
}
