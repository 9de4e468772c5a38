// The fixed system prompts of the model road's four kinds of call.
#pragma once

#include <string_view>

namespace la {

extern const std::string_view kOutlinePrompt;
extern const std::string_view kKnowledgePrompt;
extern const std::string_view kQuestionsPrompt;
extern const std::string_view kCasesPrompt;

}  // namespace la
