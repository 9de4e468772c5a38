/*
 * Text measures for the web crawl: how well a page fits the topic, how much two pages overlap, and
 * which links a page offers. Topic and examined text both go through lower_text, so the plain
 * substring searches ignore case. Chinese has no spaces between words, so runs of its characters
 * are cut into overlapping pieces, while ASCII words are taken whole. page_shingles returns sorted
 * sets without duplicates, and jaccard depends on that order.
 */
#include "generate/web/web_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "base/utf8.h"
#include "base/util.h"

namespace la {
namespace {

constexpr std::size_t kRelevanceChars = 6000;
constexpr std::size_t kShingleChars = 5;

// Covers the main block of unified ideographs and Extension A. Kana, Hangul and ideographs beyond
// these ranges end a run.
bool is_cjk(char32_t cp) { return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF); }
bool is_ascii_alnum(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9'); }

bool is_alphanumeric(char32_t cp) {
  // Below U+00AA, the first letter past ASCII, only the ASCII letters and digits qualify. This and
  // the ideograph test spare most characters the slower ICU lookups.
  if (cp < 0xAA) return is_ascii_alnum(cp);
  if (is_cjk(cp)) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// One character's full lower-case mapping. Outside context-dependent rules, the full mapping
// differs from the simple one for U+0130 alone (SpecialCasing.txt), so the simple mapping
// serves every other character without building a string per character.
void append_lower(std::u32string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
  } else if (cp == 0x130) {
    out.push_back(U'i');
    out.push_back(0x307);
  } else {
    out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
  }
}

// The runs of CJK characters, each as its characters' UTF-8 texts.
std::vector<std::vector<std::string>> cjk_runs(std::string_view text) {
  // The last entry is the run being built. Other characters open a new one only if it has content,
  // so "内存 - 管理" gives two runs and no empty one between them; an empty one left at the end is
  // dropped.
  std::vector<std::vector<std::string>> runs(1);
  utf8_for_each(text, [&](char32_t cp) {
    if (is_cjk(cp)) runs.back().push_back(utf8_encode(cp));
    else if (!runs.back().empty()) runs.emplace_back();
  });
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

template <class Keep>
std::vector<std::string> ascii_pieces(std::string_view lowered, Keep keep) {
  std::vector<std::string> pieces;
  std::string piece;
  auto flush = [&] {
    // Pieces under three characters are dropped: "go and c" leaves "and".
    if (piece.size() >= 3) pieces.push_back(piece);
    piece.clear();
  };
  for (char c : lowered) {
    // Bytes of a multi-byte UTF-8 character are 0x80 or above and fail both callers' tests, so
    // Chinese text next to a word ends it.
    if (keep(static_cast<unsigned char>(c))) piece.push_back(c);
    else flush();
  }
  flush();
  return pieces;
}

// Reads exactly kShingleChars code points from w, which the caller must provide. The upper half is
// folded into the lower, so that all 64 bits affect the 32 kept.
std::uint32_t window_hash(const char32_t* w) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the code points
  for (std::size_t i = 0; i < kShingleChars; ++i) {
    h ^= static_cast<std::uint64_t>(w[i]);
    h *= 1099511628211ull;
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

std::string lower_text(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(text);
  // ICU gets repaired UTF-8, and the root locale keeps the result the same on every machine; a
  // Turkish locale, for one, lowers "I" differently.
  const std::string valid = utf8_lossy(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::map<std::string, std::uint32_t> topic_keywords(std::string_view topic) {
  // Indexed by the gram's length, 2 to 6. "操作系统" gives three pairs of weight 1, two triples of
  // weight 2 and the whole of weight 3, a total of 10.
  static constexpr std::uint32_t kWeightByLength[] = {0, 0, 1, 2, 3, 4, 4};
  const std::string lowered = lower_text(topic);
  std::map<std::string, std::uint32_t> keywords;
  auto add = [&](std::string word, std::uint32_t weight) {
    auto [at, fresh] = keywords.emplace(std::move(word), weight);
    // A word that comes up again is held once, with its higher weight, so repetition in the topic
    // does not raise the total.
    if (!fresh) at->second = std::max(at->second, weight);
  };
  for (const auto& run : cjk_runs(lowered))
    for (std::size_t n = 2; n <= 6 && n <= run.size(); ++n)
      for (std::size_t i = 0; i + n <= run.size(); ++i) {
        std::string gram;
        for (std::size_t k = i; k < i + n; ++k) gram += run[k];
        add(std::move(gram), kWeightByLength[n]);
      }
  // The hyphen counts as part of a word here, so "x-ray" is one keyword.
  for (std::string& word : ascii_pieces(lowered, [](unsigned char c) { return is_ascii_alnum(c) || c == '-'; }))
    add(std::move(word), 3);
  return keywords;
}

double page_relevance(const std::map<std::string, std::uint32_t>& keywords, std::string_view title,
                      std::string_view text) {
  // A topic without usable words can't judge a page, so every page passes; this also keeps the
  // total below from being zero.
  if (keywords.empty()) return 1.0;
  const std::string examined = lower_text(std::string(title) + "\n" + take_chars(text, kRelevanceChars));
  std::uint64_t total = 0, matched = 0;
  bool long_match = false;
  for (const auto& [word, weight] : keywords) {
    total += weight;
    if (examined.find(word) == std::string::npos) continue;
    matched += weight;
    long_match = long_match || utf8_count(word) > 2;
  }
  // Matching pairs alone score 0, as two characters turn up in unrelated text too easily. For
  // "操作系统", a page with only "系统" gets 0, while one with "操作系" matches two pairs and a triple: 4
  // of 10, or 0.4.
  return long_match ? static_cast<double>(matched) / static_cast<double>(total) : 0.0;
}

ShingleSet page_shingles(std::string_view text) {
  std::u32string chars;
  utf8_for_each(text, [&](char32_t cp) {
    // Spaces and punctuation are left out, so copies that differ only in layout or marks give the
    // same set.
    if (is_alphanumeric(cp)) append_lower(chars, cp);
  });
  ShingleSet set;
  if (chars.empty()) return set;
  if (chars.size() <= kShingleChars) {
    // The whole text is the one member; hashed with blank padding like any window.
    char32_t w[kShingleChars] = {};
    std::copy(chars.begin(), chars.end(), w);
    set.push_back(window_hash(w));
    return set;
  }
  set.reserve(chars.size() - kShingleChars + 1);
  // Windows overlap by all but one character: eight characters give four windows.
  for (std::size_t i = 0; i + kShingleChars <= chars.size(); ++i) set.push_back(window_hash(chars.data() + i));
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  set.shrink_to_fit();
  return set;
}

// Walks both sets in step, which needs them sorted and free of duplicates. {1,2,3} and {2,3,4}
// share 2 of 4 members, giving 0.5. Two empty sets count as equal, which avoids dividing zero by
// zero.
double jaccard(const ShingleSet& a, const ShingleSet& b) {
  if (a.empty() && b.empty()) return 1.0;
  std::size_t common = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) ++i;
    else if (b[j] < a[i]) ++j;
    else ++common, ++i, ++j;
  }
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

// Finds Markdown links, [anchor](address), in page order, up to kMaxPageLinks. Each pass moves the
// position on or leaves the loop, so the scan ends on unclosed brackets too.
std::vector<WebLink> page_links(std::string_view text, const SourceUrl& page) {
  std::vector<WebLink> links;
  std::size_t at = 0;
  while (links.size() < kMaxPageLinks) {
    const std::size_t open = text.find('[', at);
    if (open == std::string_view::npos) break;
    const bool image = open > 0 && text[open - 1] == '!';
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) break;
    if (close + 1 >= text.size() || text[close + 1] != '(') {
      // Brackets without an address, such as "[1]", are passed over and the scan resumes behind
      // them.
      at = close + 1;
      continue;
    }
    const std::size_t end = text.find(')', close + 2);
    if (end == std::string_view::npos) break;
    at = end + 1;
    if (image) continue;
    std::string_view target = trim(text.substr(close + 2, end - close - 2));
    // Cuts off a link title: /a "Intro" leaves /a.
    target = target.substr(0, target.find_first_of(" \t\r\n\f\v"));
    while (!target.empty() && (target.front() == '<' || target.front() == '>')) target.remove_prefix(1);
    while (!target.empty() && (target.back() == '<' || target.back() == '>')) target.remove_suffix(1);
    if (target.empty() || target.starts_with("#") || target.starts_with("javascript:") ||
        target.starts_with("mailto:") || target.starts_with("tel:"))
      continue;
    auto resolved = resolve_link(page, target);
    if (!resolved) continue;
    std::string address = url_to_string(*resolved);
    // Tested after resolving, when a relative link has taken on the page's scheme; other schemes
    // not listed above are dropped here.
    if (!address.starts_with("http://") && !address.starts_with("https://")) continue;
    links.push_back({std::move(address), std::string(trim(text.substr(open + 1, close - open - 1)))});
  }
  return links;
}

std::vector<std::string> link_keywords(std::string_view topic) {
  const std::string lowered = lower_text(topic);
  std::vector<std::string> keywords;
  // Pairs only, unweighted: "数据库" gives "数据" and "据库", and a run of one character gives nothing.
  for (const auto& run : cjk_runs(lowered))
    for (std::size_t i = 0; i + 1 < run.size(); ++i) keywords.push_back(run[i] + run[i + 1]);
  // Here a hyphen splits words, unlike in topic_keywords: "x-ray" leaves "ray".
  for (std::string& word : ascii_pieces(lowered, [](unsigned char c) { return is_ascii_alnum(c); }))
    keywords.push_back(std::move(word));
  return keywords;
}

std::size_t link_score(const std::vector<std::string>& keywords, const WebLink& link) {
  const std::string examined = lower_text(link.anchor + " " + link.url);
  std::size_t score = 0;
  // A keyword adds one point however often it occurs in the anchor and address, but one listed
  // twice counts twice.
  for (const std::string& k : keywords)
    if (examined.find(k) != std::string::npos) ++score;
  return score;
}

}  // namespace la
