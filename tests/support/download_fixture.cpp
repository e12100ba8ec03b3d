/*
 * Makes logged lines comparable by replacing the one part that differs between runs, the time.
 */
#include "support/download_fixture.h"

#include <regex>

namespace kelvo::testing {

std::string MaskTime(const std::string& line) {
  // Seconds must be followed by the zone, so "03:04:05.6Z" does not match and stays visible.
  static const std::regex time(R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re");
  return std::regex_replace(line, time, R"("time":"<time>")");
}

std::vector<std::string> DownloadFixture::MaskedLines() const {
  std::vector<std::string> out;
  for (const auto& line : output_->Lines) out.push_back(MaskTime(line));
  return out;
}

}  // namespace kelvo::testing
