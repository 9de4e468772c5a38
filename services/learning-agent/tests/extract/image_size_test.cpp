/*
 * Checks that image_pixel_size reads width and height from an image's bytes and gives an empty
 * optional when they hold no usable header. One test has ImageMagick write small files, reads them
 * back and compares the sizes. The other feeds built headers straight in, so it needs no outside
 * program and can cover large sizes and cut data.
 */
#include "extract/image_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "extract/ocr.h"
#include "support/ci.h"
#include "support/image_headers.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

// Real files from a real encoder, one per format and header form, at odd sizes so that width
// and height cannot be swapped unnoticed.
TEST(ImagePixelSize, ReadsWhatImageMagickWrites) {
  if (!program_on_path("convert")) NEEDS_IN_CI("ImageMagick's convert");
  test::ScratchDir dir("image-size");
  struct Case {
    const char* file;
    std::vector<std::string> options;  // before the output name
  };
  const std::vector<Case> cases = {
      {"a.png", {}},
      {"a.jpg", {}},
      {"progressive.jpg", {"-interlace", "Plane"}},
      {"a.gif", {}},
      {"lossy.webp", {"-quality", "50"}},
      {"lossless.webp", {"-define", "webp:lossless=true"}},
      {"a.bmp", {}},
      {"os2.bmp", {}},  // written as BMP2: the old 12-byte header
  };
  for (const Case& c : cases) {
    // xc: is ImageMagick's plain colour canvas, so no input file is needed. The options go between
    // it and the output name so that they govern the writing.
    std::vector<std::string> argv = {"convert", "-size", "37x23", "xc:#cc3311"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const std::string out = (dir.path() / c.file).string();
    // The BMP2: prefix picks the format over the .bmp extension. It is no part of the file name,
    // so the reading below uses the bare path.
    argv.push_back(std::string(c.file) == "os2.bmp" ? "BMP2:" + out : out);
    auto made = test::run_process(argv);
    ASSERT_EQ(made.status, 0) << c.file << ": " << made.err;
    const auto size = image_pixel_size(test::slurp(out));
    ASSERT_TRUE(size) << c.file;
    EXPECT_EQ(size->width, 37u) << c.file;
    EXPECT_EQ(size->height, 23u) << c.file;
  }
}

TEST(ImagePixelSize, HeadersAtTheirEdges) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ImageSize> size;
  };
  // A PNG's signature, chunk length, chunk type, width and height take 8+4+4+4+4 = 24 bytes, so
  // the cut at 22 below loses half of the height.
  const std::string png = test::png_ihdr(30000, 20000);
  // The JPEG bytes with a zero inside carry an explicit length of 6; without it the string would
  // end after four bytes.
  const std::vector<Case> cases = {
      {"PNG", png, ImageSize{30000, 20000}},
      {"PNG cut inside its header", png.substr(0, 22), std::nullopt},
      {"PNG signature alone", png.substr(0, 8), std::nullopt},
      {"JPEG", test::jpeg_header(4000, 3000), ImageSize{4000, 3000}},
      {"JPEG without a frame header", test::jpeg_header(4000, 3000).substr(0, 20), std::nullopt},
      {"JPEG whose data starts before any frame", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), std::nullopt},
      {"GIF: the frame beyond its screen counts", test::gif_header(20000, 100), ImageSize{20000, 100}},
      {"WebP canvas", test::webp_header(16384, 3), ImageSize{16384, 3}},
      {"BMP bottom up", test::bmp_header(300, 200), ImageSize{300, 200}},
      {"BMP top down", test::bmp_header(300, 200, true), ImageSize{300, 200}},
      {"not an image", "%PDF-1.4", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto size = image_pixel_size(c.bytes);
    // Once both sides agree on having a value, the check of size alone also makes reading c.size
    // legal.
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.name;
    if (!size) continue;
    EXPECT_EQ(size->width, c.size->width) << c.name;
    EXPECT_EQ(size->height, c.size->height) << c.name;
  }
}

}  // namespace
}  // namespace la
