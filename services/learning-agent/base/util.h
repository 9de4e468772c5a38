// Small helpers shared across the agent: characters (cutting, joining, trimming, ASCII case),
// mapping in a fresh buffer ahead of filling it, path helpers, text measures and normalisations
// (keywords, slugs, safe file names, snippets), UTC dates and time stamps.
//
// Texts are UTF-8, read with base/utf8's decoder: an invalid byte sequence reads as one
// U+FFFD per maximal invalid subpart, and helpers that build text write it as U+FFFD, so
// what they return is always valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/utf8.h"

namespace la {

// ---- Characters -------------------------------------------------------------------------

// The first n characters.
std::string take_chars(std::string_view text, size_t n);
std::string join_strings(const std::vector<std::string>& parts, std::string_view sep);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// Removes White_Space characters at both ends; the bytes in between are kept as they are.
std::string_view trim(std::string_view text);
// Lower-cases ASCII letters only; names, extensions and keywords of formats are ASCII.
std::string ascii_lower(std::string_view text);
// text begins with lower_prefix when ASCII letters are compared without case.
bool starts_with_nocase(std::string_view text, std::string_view lower_prefix);

// ---- Memory -----------------------------------------------------------------------------

// Maps in the pages of a fresh buffer with one call before it is filled, as huge pages where
// it spans them. A package is held in memory whole, and on virtual machines each first touch
// of a fresh page is slow enough that faulting in tens of megabytes page by page dominated
// reading one; small pages mapped in ahead still cost a fault on their first touch there,
// huge pages do not. Advice only: a kernel that refuses it leaves the buffer as it was.
void prefault(char* data, std::size_t size);

// ---- Paths ------------------------------------------------------------------------------

// A path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The base with each non-empty "/"-separated piece of rel appended as a component.
std::filesystem::path join_rel_path(const std::filesystem::path& base, std::string_view rel);
// ".pdf" for "Notes.PDF" (ASCII lower-cased); "" when the name has no dot past its first
// character.
std::string dot_extension(const std::filesystem::path& path);
// The last component ("" for an empty path, a root, or a path ending in "..").
std::string file_name_string(const std::filesystem::path& path);
// The last component without its last extension ("a.tar" for "a.tar.gz").
std::string file_stem_string(const std::filesystem::path& path);
// The trimmed text starts with "http://" or "https://", the scheme in any case.
bool is_http_url(std::string_view text);

// ---- Text -------------------------------------------------------------------------------

// Characters that are CJK ideographs (U+4E00-U+9FFF, U+3400-U+4DBF), ASCII digits or letters.
size_t effective_chars(std::string_view text);
bool is_stop_word(std::string_view word);
// At most n (keyword, count) pairs, most frequent first, ties by keyword bytewise.
std::vector<std::pair<std::string, size_t>> top_keywords(std::string_view text, size_t n);
// An ASCII slug of at most 56 characters, or "{prefix}-{first 8 digits of sha1_hex(text)}".
std::string slugify(std::string_view text, std::string_view prefix);
// A file-name-safe text of at most 80 characters; "source" when nothing is left.
std::string safe_file_name(std::string_view text);
// The trimmed text, cut to n characters ending in "…" when longer.
std::string truncate_chars(std::string_view text, size_t n);
// One line of at most n characters, without a trailing "。", "；" or ";".
std::string clean_snippet(std::string_view text, size_t n);

// ---- Time -------------------------------------------------------------------------------

// "YYYY-MM-DD" of the current UTC date.
std::string today_date();
// "YYYY-MM-DDTHH:MM:SSZ" of the current UTC time, whole seconds.
std::string now_iso();
// The same forms for a number of seconds since 1970-01-01T00:00:00Z (proleptic Gregorian;
// the year has at least four digits, after a "-" when it is negative).
std::string date_from_unix(int64_t seconds);
std::string iso_from_unix(int64_t seconds);

// ---- Text, counted in passes of their own -----------------------------------------------

// One of the characters effective_chars counts, for passes that count them on the way.
// Inline: those passes ask it of every character of long notes.
inline bool is_effective_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= '0' && c <= '9') ||
         ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

}  // namespace la
