// The learning library in memory, as both generation roads fill it: chapters of sections with
// knowledge points and questions, cases per chapter, and the knowledge plates. The document
// writer turns it into the plexa/v1 document; the outline steps work on the same record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/figures.h"

namespace la {

struct KnowledgePoint {
  std::string text;
  int weight = 0;
};

struct QuestionRecord {
  std::string type;  // "single", "multiple" or "judge"
  std::string stem;
  std::vector<std::string> options;  // empty for judge
  std::vector<std::string> answer;   // letters, or the one word "正确" / "错误"
  std::string analysis;
  std::string difficulty;  // "易", "中" or "难"
  std::vector<std::string> tags;
  std::optional<FigureSpec> figure;
};

struct SubQuestion {
  std::string stem;
  std::string answer;
  std::string analysis;
};

struct CaseRecord {
  std::string title;
  std::string category;  // a plate name or empty
  std::string material;
  std::string analysis;
  std::string quick_note;
  std::string difficulty;
  std::vector<std::string> tags;
  std::vector<SubQuestion> sub_questions;
  std::optional<FigureSpec> figure;
};

struct SectionRecord {
  std::string name;
  std::string summary;
  std::vector<KnowledgePoint> points;
  std::vector<QuestionRecord> questions;
  int weight = 3;  // 1..5
};

struct ChapterRecord {
  std::string name;
  std::string summary;
  std::vector<SectionRecord> sections;
  std::vector<CaseRecord> cases;
  int weight = 3;  // 1..5
};

struct PlateRecord {
  std::string id;
  std::string name;
  std::string color;  // "#" and six hexadecimal digits
  std::string lead;
  std::vector<std::string> points;
  std::vector<std::string> exam;      // the hot topics
  std::vector<std::string> chapters;  // names of the chapters the plate covers
};

// Also the outline: before questions are made, the same record holds the chapters, sections
// and points that the user confirms.
struct LibraryRecord {
  std::string title;
  std::string subject;
  std::string category;
  std::string description;
  std::vector<ChapterRecord> chapters;
  std::vector<PlateRecord> plates;
};

}  // namespace la
