// A tiny PDF writer for fixtures: one object per line of the layout, one page per entry.
// ASCII lines are set in the standard Helvetica; other lines in a Type0 font with the
// Identity-H encoding and a ToUnicode map (no font program), which readers map back to text.
// Optionally Flate streams, RC4 encryption (standard handler, revision 2) and broken pages.
#pragma once

#include <zlib.h>

#include <array>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/utf8.h"

namespace la::test {

// MD5 (RFC 1321), for the key of the standard security handler.
inline std::array<std::uint8_t, 16> md5(std::string_view data) {
  // These tables are indexed by the step number i of the loop below: k is added into each step and
  // r gives its left rotation.
  static const std::uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                            14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  // Padding brings the length to a multiple of 64: one 0x80 byte, zeros up to 56 modulo 64, then
  // eight length bytes. A 55-byte input fits one block; a 56-byte input needs 120 bytes before the
  // length and so takes two.
  std::string m(data);
  // Counted before the padding goes in, since the digest covers the length of the original data.
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  m.push_back('\x80');
  while (m.size() % 64 != 56) m.push_back('\0');
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<char>(bits >> (8 * i)));
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      // Words are read low byte first. The cast to an unsigned byte stops a char of 0x80 or more
      // from sign-extending over the other bytes of the word.
      for (int b = 0; b < 4; ++b) w[i] |= std::uint32_t{static_cast<std::uint8_t>(m[off + 4 * i + b])} << (8 * b);
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      // Each group of sixteen steps has its own mixing function and its own order g of visiting
      // the sixteen words.
      if (i < 16) f = (b & c) | (~b & d), g = i;
      else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
      else f = c ^ (b | ~d), g = (7 * i) % 16;
      // The four values shift round by one place. The order matters: f was computed from the old
      // b, c and d, and c must take the old b before b is replaced.
      const std::uint32_t t = d;
      d = c;
      c = b;
      const std::uint32_t x = a + f + k[i] + w[g];
      // A left rotation by r[i]. The table's values run from 4 to 23, so neither shift reaches 32,
      // which would be undefined.
      b = b + ((x << r[i]) | (x >> (32 - r[i])));
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  std::array<std::uint8_t, 16> out{};
  // The state is written low byte first: out[5] is bits 8 to 15 of h[1].
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return out;
}

// RC4 XORs the data with a key stream, so the same call encrypts and decrypts, and the length does
// not change. The key must not be empty, because its size is a divisor below.
inline std::string rc4(std::string_view key, std::string_view data) {
  std::uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  // The key, repeated as often as needed, shuffles the identity table. This j is separate from the
  // one in the output loop, which starts again at 0.
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<std::uint8_t>(key[i % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  std::string out(data);
  for (std::size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 255]);
  }
  return out;
}

// What make_pdf is to write. The setters return the object itself, so options chain onto a
// constructor call, and each may be combined with the others.
struct PdfSpec {
  explicit PdfSpec(std::vector<std::vector<std::string>> lines_of_pages) : pages(std::move(lines_of_pages)) {}
  PdfSpec& flated() { flate = true; return *this; }
  PdfSpec& encrypted(std::string password = "") { encrypt = true; user_password = std::move(password); return *this; }
  PdfSpec& broken(std::size_t page) { broken_pages.insert(page); return *this; }

  std::vector<std::vector<std::string>> pages;  // the lines of each page
  bool flate = false;
  bool encrypt = false;       // RC4, 40-bit key
  std::string user_password;  // with encrypt: empty opens without asking
  // An index beyond the last page has no effect, as make_pdf only looks up pages that exist.
  std::set<std::size_t> broken_pages;  // 0-based: the page object is no dictionary
};

namespace pdf_detail {

inline std::string hex(std::string_view bytes) {
  return to_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Gives zlib-wrapped data, the form that /FlateDecode expects. The buffer starts at zlib's
// worst-case size, and compress2 overwrites size with the real length, to which the string is then
// cut.
inline std::string deflate(std::string_view data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

inline bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A PDF string in parentheses. Parentheses and backslashes are escaped so that text cannot end the
// string early: a(b) becomes (a\(b\)).
inline std::string literal(std::string_view s) {
  std::string out = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + ")";
}

inline std::string utf16be(char32_t cp) {
  std::string out;
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 255));
  };
  // Code points above the basic plane become a surrogate pair. For U+1F600 the remainder is
  // 0xF600, whose upper bits give D83D and whose lower ten bits give DE00.
  if (cp >= 0x10000) {
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    unit(cp);
  }
  return out;
}

}  // namespace pdf_detail

// Page contents are built first, because they assign the identifiers that the ToUnicode map and
// the widths then list. Keys come next, since every stream may need them, then the objects, and
// last the file body with the offsets its cross-reference table needs.
inline std::string make_pdf(const PdfSpec& spec) {
  using namespace pdf_detail;
  // Character identifiers of the Type0 font: 1, 2, … in order of first use.
  std::map<char32_t, unsigned> cids;
  std::vector<std::string> contents;
  for (const auto& lines : spec.pages) {
    // Text starts near the top left, and each T* moves down by the 14-unit leading. Lines are
    // neither wrapped nor carried to another page.
    std::string c = "BT\n14 TL\n72 760 Td\n";
    for (const std::string& line : lines) {
      // An empty line counts as ASCII, so it still shows an empty string and moves down one line.
      if (ascii(line)) {
        c += "/F1 12 Tf " + literal(line) + " Tj T*\n";
      } else {
        std::string codes;
        for (char32_t cp : utf8_decode(line)) {
          // emplace keeps an existing entry, so a repeated character reuses its number, also
          // across pages: three characters of which the last repeats the first get 1, 2, 1. ASCII
          // characters in a mixed line are numbered too.
          auto [it, fresh] = cids.emplace(cp, static_cast<unsigned>(cids.size() + 1));
          // Identity-H reads two bytes per character, high byte first, matching the four-digit
          // codes in the map below.
          codes += static_cast<char>(it->second >> 8);
          codes += static_cast<char>(it->second & 255);
        }
        c += "/F2 12 Tf <" + hex(codes) + "> Tj T*\n";
      }
    }
    contents.push_back(c + "ET\n");
  }
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<unsigned, char32_t>> entries;
  for (auto [cp, cid] : cids) entries.emplace_back(cid, cp);
  // A bfchar section may hold at most 100 entries, so 250 characters make sections of 100, 100 and
  // 50.
  for (std::size_t i = 0; i < entries.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (std::size_t j = i; j < i + n; ++j) {
      const std::string cid{static_cast<char>(entries[j].first >> 8), static_cast<char>(entries[j].first & 255)};
      cmap += "<" + hex(cid) + "> <" + hex(utf16be(entries[j].second)) + ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  // Latin letters and spaces half as wide as ideographs, so that a space reads as a space
  // and not as the gap between two blocks.
  std::string widths;
  // Gives one width per identifier, such as "3 [500] ". Characters left out here take the default
  // of 1000 from /DW.
  for (auto [cp, cid] : cids)
    if (cp < 0x80) widths += std::to_string(cid) + " [" + (cp == ' ' ? "250" : "500") + "] ";

  // Objects: 1 catalog, 2 pages, 3 Helvetica, 4 Type0, 5 CID font, 6 descriptor, 7 ToUnicode,
  // then per page its page object and its content stream; last the encryption dictionary.
  const std::size_t n_pages = spec.pages.size();
  // Page i is object 8 + 2i and its content 9 + 2i. With two pages these are 8 to 11, and the
  // encryption dictionary is 12.
  const std::size_t first_page = 8;
  const std::size_t encrypt_obj = first_page + 2 * n_pages;
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end.
  const std::string padding(
      "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
      "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
      32);
  const std::string file_id = "mirevol-fixture!";
  std::string file_key, owner_entry, user_entry;
  if (spec.encrypt) {
    // Exactly 32 bytes come out: a short password is filled up from the padding, an empty one is
    // all padding, and a longer one is cut.
    auto padded = [&](const std::string& pw) { return (pw + padding).substr(0, 32); };
    const auto owner_digest = md5(padded(spec.user_password + "-owner"));
    // The owner entry is the padded user password encrypted under a key from the owner password,
    // which is the user password with "-owner" added.
    owner_entry = rc4(std::string(reinterpret_cast<const char*>(owner_digest.data()), 5), padded(spec.user_password));
    // Hashed into the file key, low byte first, so it must equal the /P value written in the
    // encryption dictionary.
    const std::int32_t permissions = -4;
    std::string p;
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<char>(static_cast<std::uint32_t>(permissions) >> (8 * i)));
    // A reader repeats this hash from the password, /O, /P and the first /ID string. The order of
    // the parts is fixed, and a change to one of them on one side only makes the file unreadable.
    const auto key_digest = md5(padded(spec.user_password) + owner_entry + p + file_id);
    file_key.assign(reinterpret_cast<const char*>(key_digest.data()), 5);
    // A reader checks a password by deriving the key and comparing its own encryption of the
    // padding with this entry.
    user_entry = rc4(file_key, padding);
  }
  // Compression comes before encryption, as readers decrypt first and then inflate. /Length counts
  // the bytes after both steps. obj must be the number the stream is stored under, since it enters
  // the key.
  auto stream = [&](std::size_t obj, std::string data) {
    std::string extra;
    if (spec.flate) {
      data = deflate(data);
      extra = " /Filter /FlateDecode";
    }
    if (spec.encrypt) {
      // Each stream has its own key: the 5-byte file key, three bytes of object number and two of
      // generation 0 are hashed, and the first 10 bytes of the digest (5 + 5) are used.
      std::string salt = file_key;
      salt += static_cast<char>(obj & 255);
      salt += static_cast<char>((obj >> 8) & 255);
      salt += static_cast<char>((obj >> 16) & 255);
      salt += std::string("\0\0", 2);
      const auto digest = md5(salt);
      data = rc4(std::string(reinterpret_cast<const char*>(digest.data()), 10), data);
    }
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
  };

  // The index is the object number, so slot 0 stays empty. The last slot exists only with
  // encryption.
  std::vector<std::string> objects(encrypt_obj + (spec.encrypt ? 1 : 0));
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (std::size_t i = 0; i < n_pages; ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n_pages) + " >>";
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  objects[4] = "<< /Type /Font /Subtype /Type0 /BaseFont /FixtureCJK /Encoding /Identity-H "
               "/DescendantFonts [5 0 R] /ToUnicode 7 0 R >>";
  objects[5] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /FixtureCJK "
               "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
               "/FontDescriptor 6 0 R /DW 1000 /W [" + widths + "] /CIDToGIDMap /Identity >>";
  objects[6] = "<< /Type /FontDescriptor /FontName /FixtureCJK /Flags 4 /FontBBox [0 -200 1000 900] "
               "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>";
  objects[7] = stream(7, cmap);
  for (std::size_t i = 0; i < n_pages; ++i) {
    const std::size_t page = first_page + 2 * i;
    // A broken page keeps its place in /Kids and /Count, and its content stream is still written,
    // so the numbers of the other objects do not move.
    objects[page] = spec.broken_pages.count(i)
                        ? "(not a page)"
                        : "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                              std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>";
    objects[page + 1] = stream(page + 1, contents[i]);
  }
  if (spec.encrypt)
    objects[encrypt_obj] = "<< /Filter /Standard /V 1 /R 2 /O <" + hex(owner_entry) + "> /U <" + hex(user_entry) +
                           "> /P -4 >>";

  // The four high bytes in the second line mark the file as binary for tools that would otherwise
  // treat it as text.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets(objects.size(), 0);
  for (std::size_t i = 1; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the object's number.
    offsets[i] = out.size();
    out += std::to_string(i) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count includes entry 0, the head of the free list, which has no object behind it.
  out += "xref\n0 " + std::to_string(objects.size()) + "\n0000000000 65535 f \n";
  for (std::size_t i = 1; i < objects.size(); ++i) {
    char line[24];
    // Each entry must be exactly 20 bytes, the space before the newline included, because readers
    // find entry n by multiplication.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size()) + " /Root 1 0 R /ID [<" + hex(file_id) + "> <" +
         hex(file_id) + ">]";
  if (spec.encrypt) out += " /Encrypt " + std::to_string(encrypt_obj) + " 0 R";
  // Readers start at the end of the file and follow this offset to the table.
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace la::test
