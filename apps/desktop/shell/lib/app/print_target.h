// Where print_window sends the page: the print dialog, or, for the window tests only, a PDF file
// printed without a dialog (there is no printer under Xvfb and nobody to press its button).
#pragma once

#include <filesystem>
#include <optional>

namespace mirevol {

// The environment variable that names the PDF file; honoured only under --automation.
inline constexpr char kPrintToFileEnv[] = "MIREVOL_PRINT_TO_FILE";

// The file to print into: an absolute path ending in ".pdf" named by `env_value` while the program
// runs under automation; nothing (the dialog) otherwise. "%n" in the file name stands for the
// print's number in this run (1, 2, ...), so that a test keeps the file of every print.
std::optional<std::filesystem::path> print_to_file_target(bool automation, const char* env_value,
                                                          unsigned print_number = 1);

}  // namespace mirevol
