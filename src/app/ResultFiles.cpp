/*
 * Builds the result files from templates. ParseTemplate splits a config.ini text once into literal
 * runs and field codes, and ExpandTemplate fills each field from a ResultRecord and the local
 * time. WriteResultFiles writes Result.txt and then the configured file: a header line expanded
 * from the first record, followed by the Format expanded for each record. LoadResultDefinition
 * supplies the parsed header and format; its default Format "{result}{nl}" gives one line per
 * camera, such as "PASS\n".
 */
#include "app/ResultFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw::app {

namespace {

// The order of these enumerators matches kNamed below, so a name's index in that array is its
// field code; kYear through kSecond follow kTime's order.
enum Field {
  kPid, kVid, kBcd, kSub, kSn, kManuStr, kSerialStr, kResult, kErrCode, kMsg, kHeader, kTab, kNl,
  kYear, kMonth, kDay, kHour, kMinute, kSecond, kLocation,
};

int FieldOf(const std::string& name) {
  static const char* const kNamed[] = {"pid", "vid", "bcd", "sub", "sn", "manustr", "serialstr",
                                       "result", "errcode", "msg", "header", "tab", "nl"};
  static const char* const kTime[] = {"Y", "m", "d", "H", "M", "S"};
  // The time letters are matched before the name is lowered, because m (month) and M (minute)
  // differ only in case.
  for (int i = 0; i < 6; ++i) {
    if (name == kTime[i]) return kYear + i;
  }
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (int i = 0; i < 13; ++i) {
    if (lower == kNamed[i]) return i;
  }
  if (lower == "location") return kLocation;
  return -1;
}

void AddLiteral(Template* parts, std::string_view text) {
  if (text.empty()) return;
  // Neighbouring literals merge into one part, so "a{bad}b" parses to a single literal part
  // "a{bad}b".
  if (!parts->empty() && parts->back().field < 0) {
    parts->back().text += text;
  } else {
    parts->push_back({-1, std::string(text)});
  }
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  // The %.4x precision pads to four lowercase digits: 0x1A2 gives "01a2".
  std::snprintf(text, sizeof text, "%.4x", value);
  return text;
}

std::string Two(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string FieldValue(int field, const ResultRecord& r, const std::string& header_text, const LocalTime& now) {
  switch (field) {
    case kPid: return Hex4(r.pid);
    case kVid: return Hex4(r.vid);
    case kBcd: return Hex4(r.bcd);
    case kSub: return Hex4(r.sub);
    case kSn: return r.sn;
    case kManuStr: return r.manufacturer;
    case kSerialStr: return r.serial;
    // Only kSuccess reads PASS; any other code reads FAIL.
    case kResult: return r.code == kSuccess ? "PASS" : "FAIL";
    case kErrCode: return std::to_string(r.code);
    case kMsg: return ResultName(r.code);
    case kHeader: return header_text;
    case kTab: return "\t";
    case kNl: return "\n";
    case kYear: {
      char text[16];
      std::snprintf(text, sizeof text, "%04d", now.year);
      return text;
    }
    case kMonth: return Two(now.month);
    case kDay: return Two(now.day);
    case kHour: return Two(now.hour);
    case kMinute: return Two(now.minute);
    case kSecond: return Two(now.second);
    case kLocation: return r.location;
    default: return {};
  }
}

}  // namespace

Template ParseTemplate(std::string_view text) {
  Template parts;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find('{', i);
    if (open == std::string_view::npos) {
      AddLiteral(&parts, text.substr(i));
      break;
    }
    const auto close = text.find('}', open + 1);
    // A '{' with no later '}' leaves the rest of the text, brace included, as literal text.
    if (close == std::string_view::npos) {
      AddLiteral(&parts, text.substr(i));
      break;
    }
    AddLiteral(&parts, text.substr(i, open - i));
    // "{}" yields an empty name, which matches no field and is kept as literal "{}".
    const int field = FieldOf(std::string(text.substr(open + 1, close - open - 1)));
    if (field >= 0) {
      parts.push_back({field, {}});
    } else {
      // An unknown name stays in the line as written: it takes no field's place.
      AddLiteral(&parts, text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return parts;
}

ResultDefinition LoadResultDefinition(const std::string& program_folder) {
  const ProfileSnapshot ini = Profile(JoinPath(program_folder, kResultConfigName)).Snapshot();
  ResultDefinition definition;
  definition.filename = ini.GetString("RESULT", "Filename", kResultFileName);
  definition.header_text = ini.GetString("RESULT", "Header", "");
  definition.header = ParseTemplate(definition.header_text);
  definition.format = ParseTemplate(ini.GetString("RESULT", "Format", "{result}{nl}"));
  return definition;
}

std::string ExpandTemplate(const Template& parts, const ResultRecord& record, const std::string& header_text,
                           const LocalTime& now) {
  std::string out;
  for (const TemplatePart& part : parts) out += part.field < 0 ? part.text : FieldValue(part.field, record, header_text, now);
  return out;
}

void WriteResultFiles(const ResultWriting& how, const ResultDefinition& definition, AppResult overall,
                      const std::vector<ResultRecord>& records, const LocalTime& now) {
  if (how.command_line_operation || how.output_result > 0) {
    // OutputResult 1 writes the code as a number. Any other value, including 0 during a
    // command-line operation, writes "pass" or "fail".
    const std::string value = how.output_result == 1 ? std::to_string(overall) : overall == kSuccess ? "pass" : "fail";
    WriteWholeFile(JoinPath(how.program_folder, kResultFileName), value);
  }
  std::string text;
  if (!definition.header_text.empty()) {
    // The header expands against the first record, or against an empty record when there is none,
    // so camera fields in Header describe only the first camera. The configured file is written
    // even when it ends up empty.
    const ResultRecord first = records.empty() ? ResultRecord{} : records.front();
    text = ExpandTemplate(definition.header, first, definition.header_text, now) + "\n";
  }
  for (const ResultRecord& record : records) {
    // With several cameras, each line starts with the camera's location and a tab before the
    // Format text.
    if (how.name_cameras) text += record.location + "\t";
    text += ExpandTemplate(definition.format, record, definition.header_text, now);
  }
  WriteWholeFile(JoinPath(how.program_folder, definition.filename), text);
}

}  // namespace fw::app
