/*
 * Sizes are checked here before they become arguments: zero passes, a negative width hides a
 * negative height, and the numbers go in as decimal text.
 */
#include "whiptail/box_size.h"

#include "whiptail/errors.h"

namespace kelvo::whiptail {

platform::Status CheckBoxSize(std::int64_t width, std::int64_t height) {
  if (width < 0) return platform::Fail(NegativeValueWidth);
  if (height < 0) return platform::Fail(NegativeValueHeight);
  return {};
}

void AppendBoxSize(std::vector<std::string>& args, std::int64_t width, std::int64_t height) {
  args.push_back(std::to_string(height));
  args.push_back(std::to_string(width));
}

}  // namespace kelvo::whiptail
