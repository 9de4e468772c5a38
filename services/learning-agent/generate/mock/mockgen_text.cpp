// The text helpers of the offline generator: heading numbers, key sentences and point labels.
#include <algorithm>
#include <array>
#include <charconv>

#include "base/hash.h"
#include "generate/mock/mockgen.h"
#include "base/util.h"

namespace la {
namespace {

// Both limits are inclusive and count UTF-8 characters, not bytes: 8 Chinese characters pass
// although they take 24 bytes.
constexpr std::size_t kMinSentenceChars = 8;
constexpr std::size_t kMaxSentenceChars = 160;

// The ASCII full stop is left out, so "3.5" stays whole; text punctuated only with "." is cut at
// blank lines alone.
constexpr std::array<std::string_view, 7> kTerminators{"。", "！", "？", "；", "!", "?", ";"};
constexpr std::array<std::string_view, 6> kSkippedOpenings{"图", "表", "资料来源", "来源", "责任编辑", "©"};
constexpr std::array<std::string_view, 10> kScoreCues{"例如", "包括", "分为", "首先", "其次",
                                                      "因此", "关键是", "核心是", "优势", "劣势"};
// Rows are in order of priority: point_label tries every position for one row before it looks at
// the next.
const std::array<std::vector<std::string_view>, 3> kLabelCues{{
    {"把", "将", "通过", "依赖", "采用", "使用"},
    {"应", "需", "可以", "必须", "能够"},
    {"是", "包括", "分为", "用于", "指", "指出", "表明", "强调"},
}};

// Gives the terminator's length in bytes, 3 for "。" and 1 for "!", so the caller can step over it;
// 0 means none starts at i. i must not exceed s.size(), or substr throws.
std::size_t terminator_at(std::string_view s, std::size_t i) {
  for (std::string_view t : kTerminators)
    if (s.substr(i, t.size()) == t) return t.size();
  return 0;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool kept_sentence(std::string_view s, std::size_t chars) {
  if (chars < kMinSentenceChars || chars > kMaxSentenceChars) return false;
  for (std::string_view opening : kSkippedOpenings)
    if (s.starts_with(opening)) return false;
  return ascii_lower(s.substr(0, 9)) != "copyright";
}

// A 20-character sentence with one keyword, a "，" and "例如" scores 3 + 2 + 1 + 2 = 8. A keyword
// counts once however often it occurs in the sentence.
std::uint64_t sentence_score(std::string_view s, std::size_t chars, const std::vector<std::string>& keywords) {
  std::uint64_t score = chars >= 16 && chars <= 90 ? 3 : chars >= 91 && chars <= 140 ? 1 : 0;
  // An empty keyword would be found in every sentence and lift all scores alike, hence the check.
  for (const std::string& k : keywords)
    if (!k.empty() && contains(s, k)) score += 2;
  if (contains(s, "：") || contains(s, ":") || contains(s, "，") || contains(s, ",")) score += 1;
  else if (contains(s, "、")) score += 1;
  if (std::any_of(kScoreCues.begin(), kScoreCues.end(), [&](std::string_view cue) { return contains(s, cue); }))
    score += 2;
  return score;
}

// Splits at sentence terminators (swallowing the white space after them) and at blank lines.
std::vector<std::string_view> split_sentences(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    // A single newline does not end a sentence, so wrapped lines stay together. Pieces may be
    // empty here; the length check in key_sentences drops them.
    if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] == '\n') {
      out.push_back(s.substr(start, i - start));
      i += 2;
      start = i;
      continue;
    }
    if (std::size_t t = terminator_at(s, i)) {
      i += t;
      // The terminator stays with its sentence. In "？！" the second mark becomes a piece of its
      // own, too short to be kept.
      out.push_back(s.substr(start, i - start));
      while (i < s.size()) {
        const Utf8Char c = utf8_decode_at(s, i);
        if (!is_white_space(c.cp)) break;
        i += c.length;
      }
      start = i;
      continue;
    }
    i += utf8_lead_length(static_cast<unsigned char>(s[i]));
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::size_t byte_offset_of_char(std::string_view s, std::size_t k) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < k && i < s.size(); ++n) i += utf8_lead_length(static_cast<unsigned char>(s[i]));
  // A lead byte at the end can announce more bytes than remain; the clamp keeps the offset valid
  // for substr.
  return std::min(i, s.size());
}

}  // namespace

std::string strip_heading_number(std::string_view text) {
  std::string_view t = trim(text);
  if (t.starts_with("第")) {
    // npos is the largest value, so min picks the marker that was found, or the earlier of the
    // two, and is npos only when both are missing.
    const std::size_t cut = std::min(t.find("章"), t.find("节"));
    // "章" and "节" both take three bytes in UTF-8, so one length serves for either.
    if (cut != std::string_view::npos) return std::string(trim(t.substr(cut + std::string_view("章").size())));
  }
  std::size_t i = 0;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) ++i;
  return std::string(trim(t.substr(i)));
}

std::string strip_emphasis(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '*' && c != '_' && c != '`') out.push_back(c);
  return std::string(trim(out));
}

std::uint32_t hash32(std::string_view text) {
  const std::string hex = sha1_hex(text).substr(0, 8);
  std::uint32_t v = 0;
  // Eight hex digits fill 32 bits exactly, so a full parse cannot overflow; a failed or partial
  // one gives 0.
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
  return ec == std::errc() && end == hex.data() + hex.size() ? v : 0;
}

std::vector<KeySentence> key_sentences(std::string_view text, const std::vector<std::string>& keywords) {
  std::string s;
  s.reserve(text.size());
  // Without this, "\r\n\r\n" would not be seen as a blank line. The pieces are views into s, so s
  // has to live until the loop has copied them.
  for (char c : text)
    if (c != '\r') s.push_back(c);
  std::vector<KeySentence> out;
  for (std::string_view raw : split_sentences(s)) {
    std::string_view t = trim(raw);
    const std::size_t chars = utf8_count(t);
    if (!kept_sentence(t, chars)) continue;
    out.push_back({std::string(t), sentence_score(t, chars, keywords)});
  }
  // Stability keeps sentences of equal score in text order.
  std::stable_sort(out.begin(), out.end(), [](const KeySentence& a, const KeySentence& b) { return a.score > b.score; });
  return out;
}

std::string point_label(std::string_view text, std::string_view fallback) {
  // "**缓存**：…" gives "缓存"; "****" has nothing between its marks and falls through to the cues.
  if (text.starts_with("**")) {
    const std::size_t close = text.find("**", 2);
    if (close != std::string_view::npos && close > 2) return std::string(text.substr(2, close - 2));
  }
  const std::size_t chars = utf8_count(text);
  // The label is the text before the cue, shortest first within a row. "系统应采用缓存" gives "系统应": "采用"
  // is in the first row, so it wins over the earlier "应" of the second.
  for (const auto& cues : kLabelCues) {
    for (std::size_t k = 2; k <= std::min<std::size_t>(12, chars); ++k) {
      const std::size_t at = byte_offset_of_char(text, k);
      for (std::string_view cue : cues)
        if (text.substr(at).starts_with(cue)) return std::string(text.substr(0, at));
    }
  }
  // Whichever colon comes first counts, full-width or ASCII. The 2 to 12 character limit is
  // checked before asterisks are removed.
  const std::size_t colon = std::min(text.find("："), text.find(':'));
  if (colon != std::string_view::npos) {
    const std::string_view before = text.substr(0, colon);
    const std::size_t n = utf8_count(before);
    if (n >= 2 && n <= 12) {
      std::string label;
      for (char c : before)
        if (c != '*') label.push_back(c);
      return label;
    }
  }
  for (const auto& [word, count] : top_keywords(text, 2)) {
    const std::size_t n = utf8_count(word);
    if (n >= 2 && n <= 8) return word;
  }
  return take_chars(fallback, 8);
}

}  // namespace la
