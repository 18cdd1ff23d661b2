// Screen reductions of the single-page view and the navigator (VlScaleForScreen).
#include "app/gui/imageconv.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

QImage Uniform(QImage::Format format, int w, int h, int level) {
  QImage img(w, h, format);
  if (format == QImage::Format_Mono) {
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    img.fill(level ? 1 : 0);
  } else {
    img.fill(QColor(level, level, level));
  }
  return img;
}

// Every destination pixel of a uniform picture keeps its level, in every format, for box
// averaging and point sampling, for reductions with and without a whole ratio.
TEST(ScaleForScreen, UniformPicturesStayUniform) {
  struct Case {
    QImage::Format format;
    int level;
  } cases[] = {{QImage::Format_Mono, 255},
               {QImage::Format_Mono, 0},
               {QImage::Format_Grayscale8, 200},
               {QImage::Format_BGR888, 90}};
  for (const Case& c : cases)
    for (bool smooth : {true, false})
      for (QSize to : {QSize(4, 4), QSize(7, 3), QSize(31, 33), QSize(1, 1)}) {
        const QImage out = VlScaleForScreen(Uniform(c.format, 64, 80, c.level), to.width(), to.height(), smooth);
        ASSERT_EQ(out.size(), to);
        for (int y = 0; y < to.height(); ++y)
          for (int x = 0; x < to.width(); ++x)
            ASSERT_EQ(qGray(out.pixel(x, y)), c.level) << "format " << c.format << " smooth " << smooth << " to "
                                                       << to.width() << "x" << to.height() << " at " << x << "," << y;
      }
}

// Box averaging: a 1-pixel black and white checkerboard halves to mid-gray; point sampling keeps
// pure black or white.
TEST(ScaleForScreen, BoxAveragingMixesEveryRow) {
  QImage board(8, 8, QImage::Format_Grayscale8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) board.setPixel(x, y, ((x + y) & 1) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  const QImage smooth = VlScaleForScreen(board, 4, 4, true);
  const QImage sharp = VlScaleForScreen(board, 4, 4, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(qGray(smooth.pixel(x, y)), 127) << x << "," << y;
      EXPECT_TRUE(qGray(sharp.pixel(x, y)) == 0 || qGray(sharp.pixel(x, y)) == 255);
    }
}

}  // namespace
