// The files a run leaves for production-line scripts and a factory execution system:
//   Result.txt          the result code ("%d" with OutputResult 1) or "pass"/"fail";
//   the configured result file of config.ini [RESULT] (Filename, default Result.txt), a
//                       header line (Header) and a result line (Format) built from
//                       templates with {token} fields;
//   the log files       of AppLog.h; the shop-floor return file of ShopFloor.h.
// A file that cannot be written is skipped without a message, as the tool always did;
// every file is replaced atomically, so a script never reads half of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppResult.h"
#include "platform/Clock.h"

namespace fw::app {

inline constexpr const char* kResultFileName = "Result.txt";
inline constexpr const char* kResultConfigName = "config.ini";

// A template: literal text and fields. Field names pid, vid, bcd, sub, sn, manustr,
// serialstr, result, errcode, msg, header, tab, nl (any letter case) and location (the
// camera's USB location), and Y, m, d, H, M, S (exactly so) are fields; a brace group
// with any other name is copied as it stands.
struct TemplatePart {
  int field = -1;    // the field's code, -1 for literal text
  std::string text;  // the literal text
};
using Template = std::vector<TemplatePart>;

Template ParseTemplate(std::string_view text);

struct ResultDefinition {
  std::string filename = kResultFileName;
  std::string header_text;  // the Header template as written
  Template header;
  Template format;
};

// Reads config.ini of the program folder; defaults without it.
ResultDefinition LoadResultDefinition(const std::string& program_folder);

// What a result line tells about one camera.
struct ResultRecord {
  std::uint16_t pid = 0;
  std::uint16_t vid = 0;
  std::uint16_t bcd = 0;
  std::uint16_t sub = 0;
  std::string sn;
  std::string manufacturer;
  std::string serial;
  std::string location;
  AppResult code = kSuccess;
};

std::string ExpandTemplate(const Template& parts, const ResultRecord& record, const std::string& header_text,
                           const LocalTime& now);

struct ResultWriting {
  std::string program_folder;
  std::int32_t output_result = 1;   // [SETTING] OutputResult
  bool command_line_operation = false;  // a command-line download, dump or erase
  bool name_cameras = false;        // several cameras: each result line starts with its location and a tab
};

// Result.txt when a command-line operation ended or OutputResult is above 0, then the
// configured result file with one result line per record. `overall` is the run's result.
void WriteResultFiles(const ResultWriting& how, const ResultDefinition& definition, AppResult overall,
                      const std::vector<ResultRecord>& records, const LocalTime& now);

}  // namespace fw::app
