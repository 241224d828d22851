// A Windows bitmap member of the pictures or the tiles pack made of
// arbitrary bytes, loaded as the window loads the footers' tips and the
// course map's unit pictures: a picture that does not read leaves the image
// as it was; one that reads is fitted inside its label, or drawn into its
// tile, and what comes out never outgrows the place it is drawn in.
#include <QImage>
#include <QPainter>
#include <QSize>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/fuzz_folder.h"
#include "fuzz/support/member_pack.h"
#include "host/qorFileManager.h"
#include "host/qorFormPictures.h"
#include "host/qorTexts.h"

namespace {

constexpr size_t kMaxInput = size_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static const FuzzFolder scratch("bmp");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string pack = scratch.path() + "/skin.dat";
  WriteMemberPack(pack, {{"tip-1-fr_1.bmp", bytes}, {"imgc001.bmp", bytes}});

  qorFileManager::Release();
  qorFileManager* files = qorFileManager::Instance();
  files->OpenArchive("IMAGE", pack);
  files->SetAlias("0", "IMAGE");
  files->SetAlias("3", "IMAGE");

  // A footer's tip: a picture that does not read leaves the label's as it was.
  QImage tip(4, 4, QImage::Format_RGB32);
  tip.fill(Qt::red);
  const QImage before = tip;
  LoadPackBitmap("0:tip-1-fr_1.bmp", tip);
  if (tip.isNull()) std::abort();
  if (tip != before) {
    const QSize label(163, 76);
    const QImage fitted = qorFormPictures::FitInside(tip, label);
    if (fitted.isNull() || fitted.width() > label.width() || fitted.height() > label.height())
      std::abort();
  }

  // A unit's picture drawn into its tile.
  QImage picture;
  LoadPackBitmap("3:imgc001.bmp", picture);
  QImage tile(120, 74, QImage::Format_RGB32);
  tile.fill(Qt::white);
  if (!picture.isNull()) {
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, 120, 74), picture);
  }
  qorFileManager::Release();
  return 0;
}
