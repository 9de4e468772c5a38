// Reads an HTML fragment the way a browser's tokenizer does (character references are not
// decoded, and there are no raw-text elements, since the question bank has none) and says
// whether it stays within the markup the rich-text converter may write. Shared by the
// rich-text tests and the rich-text fuzz target.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace la::test {

struct HtmlAttribute {
  std::string name;  // lower-cased
  std::string value;
  char quote = 0;  // '"', '\'' or 0 for an unquoted value or none
};

struct HtmlTag {
  std::string name;  // lower-cased
  bool end = false;
  std::vector<HtmlAttribute> attributes;
};

struct HtmlReading {
  std::vector<HtmlTag> tags;
  // The first thing a careful writer never produces (a bare "<", ">" or "&", an attribute
  // value without double quotes...), with its byte offset; empty when there is none.
  std::string fault;
};

namespace html_detail {

// The blanks that end a tag name or separate attributes (a CR is read as a line feed).
inline bool is_tag_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  HtmlReading read() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '<') {
        tag();
      } else {
        if (c == '>') fault("bare '>'", i_);
        if (c == '&') entity(i_);
        ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  void fault(std::string_view what, size_t at) {
    if (out_.fault.empty()) out_.fault = std::string(what) + " at byte " + std::to_string(at);
  }

  // Only the entities the converter writes.
  void entity(size_t at) {
    for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;"})
      if (s_.substr(at, e.size()) == e) return;
    fault("bare '&'", at);
  }

  void skip_blanks() {
    while (i_ < s_.size() && is_tag_blank(s_[i_])) ++i_;
  }

  // At "<": a start or end tag, a comment-like construct, or a "<" that stays text.
  void tag() {
    const size_t open = i_++;
    HtmlTag t;
    if (i_ < s_.size() && s_[i_] == '/') {
      t.end = true;
      ++i_;
    }
    if (i_ >= s_.size() || !is_ascii_letter(s_[i_])) {
      if (i_ < s_.size() && (s_[i_] == '!' || s_[i_] == '?' || t.end)) {
        // Comments, declarations and bogus comments run to the next ">".
        fault("markup declaration", open);
        while (i_ < s_.size() && s_[i_] != '>') ++i_;
        if (i_ < s_.size()) ++i_;
      } else {
        fault("bare '<'", open);
      }
      return;
    }
    while (i_ < s_.size() && !is_tag_blank(s_[i_]) && s_[i_] != '/' && s_[i_] != '>')
      t.name += lower(s_[i_++]);
    bool after_value = false;  // just after a quoted value: a blank must come next
    for (;;) {
      if (i_ >= s_.size()) {
        fault("unterminated tag", open);
        return;
      }
      const char c = s_[i_];
      if (c == '>') {
        ++i_;
        break;
      }
      if (is_tag_blank(c) || c == '/') {
        after_value = false;
        ++i_;
        continue;
      }
      if (after_value) fault("attribute without a blank before it", i_);
      attribute(t);
      after_value = !t.attributes.empty() && t.attributes.back().quote != 0;
    }
    if (t.end && !t.attributes.empty()) fault("end tag with attributes", open);
    out_.tags.push_back(std::move(t));
  }

  void attribute(HtmlTag& t) {
    const size_t at = i_;
    HtmlAttribute a;
    // A first "=" belongs to the name.
    a.name += lower(s_[i_++]);
    while (i_ < s_.size() && !is_tag_blank(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' && s_[i_] != '=')
      a.name += lower(s_[i_++]);
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == '=') {
      ++i_;
      skip_blanks();
      if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
        a.quote = s_[i_++];
        const size_t begin = i_;
        while (i_ < s_.size() && s_[i_] != a.quote) ++i_;
        a.value = std::string(s_.substr(begin, i_ - begin));
        if (i_ < s_.size()) ++i_;  // at the end, the tag is unterminated
        for (size_t k = 0; k < a.value.size(); ++k) {
          if (a.value[k] == '<' || a.value[k] == '>') fault("bare '<' or '>' in an attribute value", begin + k);
          if (a.value[k] == '&') entity(begin + k);
        }
      } else {
        const size_t begin = i_;
        while (i_ < s_.size() && !is_tag_blank(s_[i_]) && s_[i_] != '>') ++i_;
        a.value = std::string(s_.substr(begin, i_ - begin));
      }
    }
    if (a.quote != '"') fault("attribute " + a.name + " without a double-quoted value", at);
    for (const HtmlAttribute& b : t.attributes)
      if (b.name == a.name) fault("repeated attribute " + a.name, at);
    t.attributes.push_back(std::move(a));
  }

  std::string_view s_;
  size_t i_ = 0;
  HtmlReading out_;
};

}  // namespace html_detail

inline HtmlReading read_html(std::string_view html) { return html_detail::Reader(html).read(); }

// Why a fragment leaves the converter's markup (its elements, hand-written tags without
// attributes, img with src, alt and loading), or empty when it stays inside.
inline std::string rich_html_fault(std::string_view html) {
  static constexpr std::array<std::string_view, 14> kTags{"p",   "ul", "ol",  "li",  "strong", "em", "code",
                                                          "img", "sub", "sup", "b", "i",      "u",  "br"};
  static constexpr std::array<std::string_view, 3> kImgAttributes{"src", "alt", "loading"};
  HtmlReading r = read_html(html);
  if (!r.fault.empty()) return r.fault;
  for (const HtmlTag& t : r.tags) {
    bool known = false;
    for (std::string_view name : kTags) known = known || name == t.name;
    if (!known) return "tag <" + t.name + ">";
    for (const HtmlAttribute& a : t.attributes) {
      bool allowed = false;
      if (t.name == "img")
        for (std::string_view name : kImgAttributes) allowed = allowed || name == a.name;
      if (!allowed) return "attribute " + a.name + " on <" + t.name + ">";
    }
  }
  return "";
}

}  // namespace la::test
