// Where print_window sends the page: the print dialog, or, for the window tests only, a PDF file
// printed without a dialog (there is no printer under Xvfb and nobody to press its button).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mirevol {

// The environment variable that names the PDF file; honoured only under --automation.
inline constexpr char kPrintToFileEnv[] = "MIREVOL_PRINT_TO_FILE";

// The file to print into: an absolute path ending in ".pdf" named by `env_value` while the program
// runs under automation; nothing (the dialog) otherwise. "%n" in the file name stands for the
// print's number in this run (1, 2, ...), so that a test keeps the file of every print.
std::optional<std::filesystem::path> print_to_file_target(bool automation, const char* env_value,
                                                          unsigned print_number = 1);

// The PDF the print dialog proposes for a document: its title as the file name (characters a
// file name should not hold become "-", a name cut short at a character's end, "考卷" for a blank
// title) with ".pdf", in `documents`. Without it GTK proposes "output.pdf" in the working folder.
std::filesystem::path print_pdf_path(const std::filesystem::path& documents, std::string_view title);

}  // namespace mirevol
