// The encodings Chinese and Unicode text arrives in, turned into UTF-8 before any road reads
// it: the byte-order mark first, then the encoding the transport declared, then (HTML only) the
// one the page's <meta> names, else UTF-8. Text that is mostly undecodable is no text at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace la {

// An encoding read here. `converter` is the ICU name; empty for UTF-8, which needs no change.
struct TextEncoding {
  std::string_view converter;
};

// The encoding of a charset label ("GBK", "gb2312", "utf-16le", "UTF-8" ...), or nothing when
// the label names none read here. Labels as browsers take them: GB2312 and GBK pages are read
// as GB18030, their superset, since pages labelled GB2312 commonly hold GBK characters.
std::optional<TextEncoding> encoding_for_label(std::string_view label);

struct ByteOrderMark {
  TextEncoding encoding;
  std::size_t length = 0;
};
// The mark at the start of the bytes (UTF-8, UTF-16 LE or BE), if any.
std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes);

// The charset label a <meta charset="..."> or <meta ... content="...; charset=..."> names
// within the first 1024 bytes of a page; empty when none does.
std::string meta_charset_label(std::string_view page);

// The bytes in `encoding` as UTF-8; ill-formed sequences become U+FFFD.
AgentResult<std::string> convert_to_utf8(std::string_view bytes, TextEncoding encoding);

// More than a quarter of the characters are ill-formed UTF-8, U+FFFD or control characters
// other than white space: the bytes of a binary file (or of text in an encoding not declared),
// which read as text would be a page of replacement marks.
bool mostly_undecodable(std::string_view bytes);

}  // namespace la
