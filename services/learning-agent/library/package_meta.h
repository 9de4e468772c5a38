// The package metadata a library is written with: what goes into the manifest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace la {

// The version a package gets when none is asked for: the generated package's, a collection's,
// and the app's bank of a library whose metadata names none.
inline constexpr std::string_view kDefaultPackageVersion = "1.0.0";

// What the generation pipeline knows about the library it hands to the writer; each text
// goes to the manifest member of the same name.
struct PackageMeta {
  std::string slug;
  std::string version;
  std::string title;
  std::string subject;
  std::string category;
  std::string rights;
  std::string license;
  std::string updated;
  std::string language;
  std::string min_app_version;
  std::string exam;
  std::string year;  // written as a number only when the whole text is a decimal number
  std::string author;
  std::vector<std::string> tags;
  std::string description;
  std::string generator;  // "mirevol-agent/llm" or "mirevol-agent/mock"
  std::string generator_version;
};

}  // namespace la
