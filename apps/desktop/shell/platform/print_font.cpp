/*
 * Makes a small font holding just the characters a text needs. The text is decoded to code points,
 * fontconfig picks a file for them, and HarfBuzz cuts that face down to the characters it really
 * has. The result is the subset font's raw bytes, or an error when no usable font comes out.
 */
#include "print_font.h"

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>

#include <memory>
#include <vector>

namespace mirevol {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// Uses a HarfBuzz buffer as a UTF-8 decoder: until shaping, `codepoint` holds Unicode values, so
// the bytes C3 A9 give 0xE9. Repeats stay in, which the sets built later absorb.
std::vector<hb_codepoint_t> codepoints_of(std::string_view text) {
  Owned<hb_buffer_t, hb_buffer_destroy> buffer(hb_buffer_create());
  hb_buffer_add_utf8(buffer.get(), text.data(), static_cast<int>(text.size()), 0, -1);
  unsigned int n = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &n);
  std::vector<hb_codepoint_t> out;
  out.reserve(n);
  for (unsigned int i = 0; i < n; ++i) out.push_back(infos[i].codepoint);
  return out;
}

struct FontFile {
  std::string path;
  int index = 0;
};

// The serif font fontconfig ranks first for these characters, the one the web engine takes for
// them: for Chinese ones (from the CJK radicals on) the one it prefers for Chinese.
Result<FontFile> font_covering(const std::vector<hb_codepoint_t>& codepoints) {
  Owned<FcCharSet, FcCharSetDestroy> chars(FcCharSetCreate());
  bool chinese = false;
  for (hb_codepoint_t c : codepoints) {
    // Spaces and control characters don't influence the choice of font. One character from 0x2E80
    // on, such as 中 (0x4E2D), switches the whole text to the Chinese pattern.
    if (c > 0x20) FcCharSetAddChar(chars.get(), c);
    chinese = chinese || c >= 0x2E80;
  }
  Owned<FcPattern, FcPatternDestroy> pattern(
      FcNameParse(reinterpret_cast<const FcChar8*>(chinese ? "serif:lang=zh-cn" : "serif")));
  if (!pattern) return fail("找不到打印用的字体");
  // The character set only weighs in the ranking; the best match may still lack some of it, hence
  // the coverage check in print_font_for.
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, chars.get());
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Owned<FcPattern, FcPatternDestroy> match(FcFontMatch(nullptr, pattern.get(), &result));
  FcChar8* file = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return fail("找不到打印用的字体");
  int index = 0;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  // `file` belongs to `match`, so the path is copied before the pattern is released.
  return FontFile{reinterpret_cast<const char*>(file), index};
}

}  // namespace

Result<std::string> print_font_for(std::string_view text) {
  const auto codepoints = codepoints_of(text);
  auto file = font_covering(codepoints);
  if (!file) return fail(file.error());
  Owned<hb_blob_t, hb_blob_destroy> blob(hb_blob_create_from_file_or_fail(file->path.c_str()));
  if (!blob) return fail("读不了打印用的字体：" + file->path);
  Owned<hb_face_t, hb_face_destroy> face(hb_face_create(blob.get(), static_cast<unsigned int>(file->index)));
  Owned<hb_set_t, hb_set_destroy> covered(hb_set_create());
  hb_face_collect_unicodes(face.get(), covered.get());
  Owned<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
  if (!input) return fail("打印用的字体无法裁剪");
  hb_set_t* keep = hb_subset_input_unicode_set(input.get());
  for (hb_codepoint_t c : codepoints) hb_set_add(keep, c);
  // Characters the face lacks are dropped: for "A中" and a face with only A, A remains and the call
  // succeeds. Nothing left, as with empty text, is an error.
  hb_set_intersect(keep, covered.get());
  if (hb_set_is_empty(keep)) return fail("打印用的字体不含这份文档的文字");
  Owned<hb_face_t, hb_face_destroy> subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset) return fail("打印用的字体无法裁剪");
  Owned<hb_blob_t, hb_blob_destroy> bytes(hb_face_reference_blob(subset.get()));
  unsigned int length = 0;
  const char* data = hb_blob_get_data(bytes.get(), &length);
  // Font data contains zero bytes, so the length must be passed along.
  return std::string(data, length);
}

}  // namespace mirevol
