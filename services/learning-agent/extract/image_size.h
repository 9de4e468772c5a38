// The pixel size an image's header declares, read before any decoder allocates for it: a
// small file can announce a huge picture (a 2.7 MB PNG of 30000 x 30000 pixels).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace la {

struct ImageSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t pixels() const { return width * height; }  // both below 2^32
};

// PNG, JPEG, GIF, WebP and BMP; nothing for another format or a header cut short. For a GIF
// the larger of the logical screen and the first frame.
std::optional<ImageSize> image_pixel_size(std::string_view bytes);

}  // namespace la
