#include "service/version_name.h"

#include "helpers/version_adaptor.h"
#include "platform/name_rule.h"
#include "service/dialogue_texts.h"

namespace kelvo::service {

platform::Status CheckVersionName(const std::string& downloadDir, const std::string& name) {
  // The name is what the next run reads back as the installed version; one
  // that it cannot read would stop every later run for good. Nor may such
  // a name (bin, scripts, ...) reach the scratch-directory steps.
  if (auto readable = helpers::GetVersionAndDate(name); !readable) {
    return platform::Fail(platform::Error::New(UnreadableVersionNameText(name, readable.error())));
  }
  // The reader's match may find a version inside a path
  // ("sbin/v9.9.9_d01.01.24/.."): the name must be one directory entry.
  if (auto child = platform::ChildPath(downloadDir, name); !child) {
    return platform::Fail(platform::Error::New(VersionNameIsAPathText(name, child.error())));
  }
  return {};
}

}  // namespace kelvo::service
