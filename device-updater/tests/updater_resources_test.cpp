// The program's own resources: present from static initialisation on, stored
// as the program expects, and the pictures and icon decodable at their sizes.
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QResource>

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "QtUnderThreadSanitizer.hpp"

namespace {

// Each lookup below joins a relative path to this prefix. The leading ":/" sends Qt to the
// resources compiled into the program instead of the disk, and the closing slash lets the paths be
// appended as they are.
const QString kRoot = ":/com/korvane/ZuvideZazovuv/";

struct ResourceCase {
  const char* path;  // below kRoot
  QResource::Compression compression;
};

// Names the case in test listings.
void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.path; }

class ProgramResource : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(ProgramResource, IsRegisteredAndStoredAsExpected) {
  // QResource shows the entry as it is stored, without unpacking it, so the compression can be
  // compared. For a compressed entry size() counts the packed bytes.
  const QResource res(kRoot + GetParam().path);
  ASSERT_TRUE(res.isValid()) << GetParam().path;
  EXPECT_GT(res.size(), 0);
  EXPECT_EQ(res.compressionAlgorithm(), GetParam().compression);
  // Reading through QFile takes the program's own way to the data: compressed entries are unpacked
  // here, so damaged zlib data would show up as an empty read.
  QFile f(kRoot + GetParam().path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_FALSE(f.readAll().isEmpty());
}

// The compression is part of the expectation. Qt's resource compiler leaves a file unpacked when
// packing gains too little, so editing a small text file here can change its value.
INSTANTIATE_TEST_SUITE_P(
    ThreeBundles, ProgramResource,
    ::testing::Values(ResourceCase{"resources/DTQ7/DTQ7Updater.rc.in", QResource::NoCompression},
                      ResourceCase{"resources/DTQ7/pictures/device-dtq7-61.png", QResource::NoCompression},
                      ResourceCase{"resources/DTQ7/pictures/device-dtq7-88.png", QResource::NoCompression},
                      ResourceCase{"resources/DTQ7/pictures/device.png", QResource::NoCompression},
                      ResourceCase{"qmldir", QResource::NoCompression},
                      ResourceCase{"resources/qml/main.qml", QResource::ZlibCompression},
                      ResourceCase{"resources/qml/AboutDialog.qml", QResource::ZlibCompression},
                      ResourceCase{"resources/qml/UpdaterDialog.qml", QResource::NoCompression},
                      ResourceCase{"resources/ZuvideZazovuv.ico", QResource::ZlibCompression},
                      ResourceCase{"resources/FirmwareUpdater/skin/pictures/Logo_YQ.png", QResource::NoCompression}));

// A file that cannot be opened and an empty one both give an empty array. The callers compare with
// text that is not empty, so either case fails there.
QByteArray read(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

TEST(ProgramResources, ModuleFileDeclaresTheDialogs) {
  // Compared byte for byte: the order of the lines and the final newline count. The "prefer" line
  // repeats kRoot, so the two must change together.
  EXPECT_EQ(read(kRoot + "qmldir"),
            "module ZuvideZazovuv\n"
            "linktarget DeviceUpdaterCommonplugin\n"
            "optional plugin DeviceUpdaterCommonplugin\n"
            "classname DeviceUpdaterPlugin\n"
            "typeinfo DeviceUpdaterCommon.qmltypes\n"
            "prefer :/com/korvane/ZuvideZazovuv/\n"
            "AboutDialog 1.0 resources/qml/AboutDialog.qml\n"
            "UpdaterDialog 1.0 resources/qml/UpdaterDialog.qml\n");
}

TEST(ProgramResources, ResourceScriptTemplateEmbedsThePayload) {
  // The placeholder is expected unfilled, because the resource is the template itself and not the
  // script generated from it.
  EXPECT_EQ(read(kRoot + "resources/DTQ7/DTQ7Updater.rc.in"), "payload FWPL \"${ODTQ7_ImageName}\"\n");
}

struct PictureCase {
  const char* path;
  int width;
  int height;
};

// Names the case in test listings.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.path; }

class Picture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(Picture, IsAnRgbaPngOfItsSize) {
  const PictureCase& pc = GetParam();
  QImageReader reader(kRoot + pc.path);
  EXPECT_EQ(reader.format(), "png");
  const QImage image = reader.read();
  // Without a decoded image the size and pixel checks mean nothing, so the test stops here with
  // the reader's own error text.
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(image.width(), pc.width);
  EXPECT_EQ(image.height(), pc.height);
  EXPECT_TRUE(image.hasAlphaChannel());
  // Drawn, not blank: some pixels are opaque, the corners are not.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  // Each comparison adds 0 or 1. More than a quarter of the pixels must be opaque: for 92 x 72
  // that is more than 1656 of 6624, and for 29 x 21 more than 152, since 609 / 4 is cut to a whole
  // number.
  int opaque = 0;
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) opaque += qAlpha(argb.pixel(x, y)) == 255;
  EXPECT_GT(opaque, pc.width * pc.height / 4);
  EXPECT_LT(qAlpha(argb.pixel(0, 0)), 255);
}

INSTANTIATE_TEST_SUITE_P(DevicesAndLogo, Picture,
                         ::testing::Values(PictureCase{"resources/DTQ7/pictures/device.png", 92, 72},
                                           PictureCase{"resources/DTQ7/pictures/device-dtq7-61.png", 92, 72},
                                           PictureCase{"resources/DTQ7/pictures/device-dtq7-88.png", 92, 72},
                                           PictureCase{"resources/FirmwareUpdater/skin/pictures/Logo_YQ.png", 29, 21}));

TEST(ProgramResources, TheThreeKeyboardPicturesDiffer) {
  // Two images that both fail to load are null and compare equal, so the checks below would fail
  // for them. All three pairs are needed, as a differing from b and b from c says nothing about a
  // and c.
  const QImage a(kRoot + "resources/DTQ7/pictures/device.png");
  const QImage b(kRoot + "resources/DTQ7/pictures/device-dtq7-61.png");
  const QImage c(kRoot + "resources/DTQ7/pictures/device-dtq7-88.png");
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
}

TEST(ProgramResources, IconHoldsElevenSquareImagesLargestFirst) {
  // The position in this array is the image's number in the icon file, so reordering the file
  // breaks the test even if the same sizes remain.
  const int expected[] = {1024, 768, 512, 256, 128, 96, 64, 48, 32, 24, 16};
  QImageReader reader(kRoot + "resources/ZuvideZazovuv.ico");
  ASSERT_EQ(reader.imageCount(), 11);
  for (int i = 0; i < 11; ++i) {
    // Selects image i explicitly, so that read() does not depend on where the previous read left
    // the reader.
    ASSERT_TRUE(reader.jumpToImage(i));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << "image " << i << ": " << reader.errorString().toStdString();
    EXPECT_EQ(image.width(), expected[i]) << "image " << i;
    EXPECT_EQ(image.height(), expected[i]) << "image " << i;
    EXPECT_TRUE(image.hasAlphaChannel()) << "image " << i;
    EXPECT_EQ(image.depth(), 32) << "image " << i;
  }
}

TEST(ProgramResources, IconGivesTheWindowEverySize) {
  // QIcon loads its images on Qt's thread pool.
  if (updater_test::underThreadSanitizer) GTEST_SKIP() << updater_test::kQtThreadPoolUnderThreadSanitizer;
  const QIcon icon(kRoot + "resources/ZuvideZazovuv.ico");
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  // A sample of six sizes from the smallest to the largest; the test above checks the full list of
  // eleven.
  for (int s : {16, 24, 32, 48, 256, 1024}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
}

}  // namespace
