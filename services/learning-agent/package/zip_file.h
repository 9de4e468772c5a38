// A ZIP file on disk read where its directory points, never whole: its end record, central
// directory and local headers when opened, then the bytes of whichever entries the caller
// reads. For unpacking, and for telling a collection ZIP from a package ZIP by its names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip.h"
#include "base/error.h"
#include "base/files.h"

namespace la {

class ZipFile {
 public:
  // Fails with LA013 ("读取 ZIP 失败 {path}：…") when the file cannot be read, and with LA010
  // ("无法读取 ZIP：{reader's error}") for an archive list_zip refuses.
  static AgentResult<ZipFile> open(const std::filesystem::path& path, const ZipLimits& limits = {});

  // As list_zip gives them.
  const std::vector<ZipEntryPlace>& entries() const { return entries_; }
  const ZipLimits& limits() const { return limits_; }
  // `size` bytes at `at` into `into`, all of them or an LA013 error.
  AgentStatus read_into(std::uint64_t at, char* into, std::size_t size);
  AgentResult<std::string> read(std::uint64_t at, std::size_t size);
  // LA010 for a reader error found while taking entries out, such as a CRC-32 that differs.
  static AgentError damaged(const std::string& reader_error);

 private:
  ZipFile(std::filesystem::path path, FileReader file, const ZipLimits& limits)
      : path_(std::move(path)), file_(std::move(file)), limits_(limits) {}
  std::filesystem::path path_;
  FileReader file_;
  ZipLimits limits_;
  std::vector<ZipEntryPlace> entries_;
};

}  // namespace la
