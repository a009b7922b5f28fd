// make_suite_icons FOLDER: draws the suite's icon into the icon theme's layout under FOLDER,
// as the package installs it: scalable/apps/kestrand.svg and NxN/apps/kestrand.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

#include "platform/qt/suite_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_suite_icons FOLDER\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
  for (const int size : kSizes) {
    const QString folder = root + QStringLiteral("/%1x%1/apps").arg(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    kestrand::desktop::PaintSuiteIcon(painter, size);
    painter.end();
    if (!QDir().mkpath(folder) || !image.save(folder + QStringLiteral("/kestrand.png"))) {
      std::fprintf(stderr, "make_suite_icons: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  // The scalable icon: the large drawing on a canvas of 256 units.
  const QString folder = root + QStringLiteral("/scalable/apps");
  if (!QDir().mkpath(folder)) return 1;
  QSvgGenerator svg;
  svg.setFileName(folder + QStringLiteral("/kestrand.svg"));
  svg.setSize(QSize(256, 256));
  svg.setViewBox(QRect(0, 0, 256, 256));
  svg.setTitle(QStringLiteral("Kestrand"));
  svg.setDescription(QStringLiteral("Two folders with an arrow each way between them"));
  QPainter painter;
  if (!painter.begin(&svg)) return 1;
  kestrand::desktop::PaintSuiteIcon(painter, 256);
  return painter.end() ? 0 : 1;
}
