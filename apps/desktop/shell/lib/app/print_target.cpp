/*
 * Works out PDF paths for printing, purely from its arguments: nothing here creates or checks a
 * file. One function accepts a path given by the environment for automated runs, the other turns a
 * document title into a usable file name.
 */
#include "app/print_target.h"

#include <string>
#include <string_view>

#include "util/utf8.h"

namespace mirevol {

std::optional<std::filesystem::path> print_to_file_target(bool automation, const char* env_value,
                                                          unsigned print_number) {
  if (!automation || !env_value) return std::nullopt;
  const std::filesystem::path path(env_value);
  if (!path.is_absolute() || path.extension() != ".pdf" || !path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  const std::string number = std::to_string(print_number);
  // The search resumes behind the inserted digits, so each placeholder is replaced once: print 12
  // turns "a%n-%n.pdf" into "a12-12.pdf".
  for (auto at = name.find("%n"); at != std::string::npos; at = name.find("%n", at + number.size())) {
    name.replace(at, 2, number);
  }
  return (path.parent_path() / name).lexically_normal();
}

namespace {

// A file name's bytes stay well under the usual 255 with ".pdf" added.
constexpr size_t kMaxPdfNameBytes = 200;
constexpr std::string_view kBlankTitleName = "考卷";

bool bad_in_file_name(unsigned char c) {
  return c < 0x20 || c == 0x7f || std::string_view("/\\:*?\"<>|").find(char(c)) != std::string_view::npos;
}

}  // namespace

std::filesystem::path print_pdf_path(const std::filesystem::path& documents, std::string_view title) {
  std::string name = to_utf8_lossy(title);
  for (char& c : name) {
    if (bad_in_file_name(static_cast<unsigned char>(c))) c = '-';
  }
  // No hidden file, no name of dots or blanks only.
  const size_t first = name.find_first_not_of(". ");
  // Trims dots and blanks at both ends, so "..Exam 1. " becomes "Exam 1"; a title of nothing else
  // becomes empty and gets the blank-title name below.
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(". ") - first + 1);
  if (name.size() > kMaxPdfNameBytes) {
    // name[cut] is the first byte dropped, so the cut steps back while that byte continues a
    // character. With 100 three-byte characters it moves from 200 to 198 and keeps 66 whole ones.
    size_t cut = kMaxPdfNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty()) name = kBlankTitleName;
  return documents / (name + ".pdf");
}

}  // namespace mirevol
