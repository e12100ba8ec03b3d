// Recording stand-ins for the service's ports and for installers, used only
// by the tests. All of them append to one shared journal, so a test sees the
// order of storage calls, boxes and installer steps in one list.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "entity/installer.h"
#include "entity/version_section.h"
#include "platform/error.h"
#include "service/ports.h"

namespace kelvo::service::testing {

using Journal = std::vector<std::string>;

// Makes the n-th call (1-based) of a named operation fail with a given error.
class FailSwitch {
 public:
  void FailOn(const std::string& call, platform::Error err, int occurrence = 1) {
    failures_.insert_or_assign(call, std::pair{occurrence, std::move(err)});
  }
  // Counts the call; the error to return when this one is to fail.
  std::optional<platform::Error> Next(const std::string& call) {
    int n = ++counts_[call];
    auto it = failures_.find(call);
    if (it == failures_.end() || it->second.first != n) return std::nullopt;
    return it->second.second;
  }

 private:
  std::map<std::string, std::pair<int, platform::Error>> failures_;
  std::map<std::string, int> counts_;
};

// The board: an installed name, a set of scratch directories.
class FakeLocalStorage : public LocalStorage, public FailSwitch {
 public:
  FakeLocalStorage(Journal& journal, std::string current) : current(std::move(current)), journal_(journal) {}

  platform::Status ChangeWallpaper() override {
    journal_.push_back("ChangeWallpaper");
    if (auto err = Next("ChangeWallpaper")) return platform::Fail(*err);
    return {};
  }
  platform::Result<std::string> CreateVersionDir(const std::string& version) override {
    journal_.push_back("CreateVersionDir " + version);
    if (auto err = Next("CreateVersionDir")) return platform::Fail(*err);
    dirs.insert(version);
    return "/scratch/" + version;
  }
  platform::Result<std::string> GetCurrentVersion() override {
    journal_.push_back("GetCurrentVersion");
    if (auto err = Next("GetCurrentVersion")) return platform::Fail(*err);
    return current;
  }
  platform::Status RemoveVersionDir(const std::string& version) override {
    journal_.push_back("RemoveVersionDir " + version);
    if (auto err = Next("RemoveVersionDir")) return platform::Fail(*err);
    dirs.erase(version);
    return {};
  }
  platform::Status SetCurrentVersion(const std::string& version) override {
    journal_.push_back("SetCurrentVersion " + version);
    if (auto err = Next("SetCurrentVersion")) return platform::Fail(*err);
    current = version;
    return {};
  }
  bool VersionDirExist(const std::string& version) override {
    journal_.push_back("VersionDirExist " + version);
    return dirs.contains(version);
  }

  std::string current;         // the recorded installed name
  std::set<std::string> dirs;  // versions whose scratch directory exists

 private:
  Journal& journal_;
};

class FakeRemoteStorage : public RemoteStorage {
 public:
  explicit FakeRemoteStorage(Journal& journal) : journal_(journal) {}

  platform::Result<std::vector<entity::VersionSection>> GetVersionList() override {
    journal_.push_back("GetVersionList");
    if (error) return platform::Fail(*error);
    return sections;
  }
  // Kept out of the journal, which tells the dialogue's steps; the versions
  // asked about are in sumsAskedFor.
  platform::Result<std::optional<platform::Sha256Sums>> GetVersionSums(const entity::VersionSection& section) override {
    sumsAskedFor.push_back(section.Name);
    if (sumsError) return platform::Fail(*sumsError);
    return sums;
  }

  std::vector<entity::VersionSection> sections;
  std::optional<platform::Error> error;
  std::optional<platform::Sha256Sums> sums;  // none: an unsigned build
  std::optional<platform::Error> sumsError;
  std::vector<std::string> sumsAskedFor;

 private:
  Journal& journal_;
};

// The package tools: readied on request, or refusing as a lock held too
// long or a failed repair would.
class FakePackageManager : public PackageManager {
 public:
  explicit FakePackageManager(Journal& journal) : journal_(journal) {}

  platform::Status MakeReadyToInstall() override {
    journal_.push_back("MakeReadyToInstall");
    if (error) return platform::Fail(*error);
    return {};
  }

  std::optional<platform::Error> error;

 private:
  Journal& journal_;
};

struct Box {
  bool question = false;
  std::string title, text, yesButtonText, noButtonText;
  std::int64_t width = -1, height = -1;
};

// The user: answers questions from a queue; either kind of box can be made
// to fail as a missing dialog tool would.
class FakeInteractiveBox : public InteractiveBox {
 public:
  explicit FakeInteractiveBox(Journal& journal) : journal_(journal) {}

  platform::Status ShowMsgBox(const std::string& title, const std::string& text, std::int64_t width,
                              std::int64_t height) override {
    journal_.push_back("MsgBox");
    boxes.push_back({false, title, text, "", "", width, height});
    if (msgBoxError) return platform::Fail(*msgBoxError);
    return {};
  }
  platform::Result<bool> ShowYesNoBox(const std::string& title, const std::string& text,
                                      const std::string& yesButtonText, const std::string& noButtonText,
                                      std::int64_t width, std::int64_t height) override {
    journal_.push_back("YesNoBox " + text);
    boxes.push_back({true, title, text, yesButtonText, noButtonText, width, height});
    if (yesNoError) return platform::Fail(*yesNoError);
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<bool> answers;
  std::optional<platform::Error> msgBoxError;
  std::optional<platform::Error> yesNoError;
  std::vector<Box> boxes;

 private:
  Journal& journal_;
};

// An item that records its steps; either step can be made to fail.
class FakeInstaller : public entity::Installer {
 public:
  FakeInstaller(Journal& journal, std::string name, bool optional)
      : name_(std::move(name)), optional_(optional), journal_(journal) {}

  platform::Status Download(const std::string& downloadPath, const platform::Sha256Sums* sums) const override {
    journal_.push_back("Download " + name_ + " " + downloadPath);
    sumsSeen = sums != nullptr ? std::optional<platform::Sha256Sums>(*sums) : std::nullopt;
    if (downloadError) return platform::Fail(*downloadError);
    return {};
  }
  std::string GetName() const override { return name_; }
  platform::Status Install(const std::string& downloadPath) const override {
    journal_.push_back("Install " + name_ + " " + downloadPath);
    if (installError) return platform::Fail(*installError);
    return {};
  }
  bool IsOptional() const override { return optional_; }

  std::optional<platform::Error> downloadError;
  mutable std::optional<platform::Sha256Sums> sumsSeen;  // of the last Download
  std::optional<platform::Error> installError;

 private:
  std::string name_;
  bool optional_;
  Journal& journal_;
};

}  // namespace kelvo::service::testing
