// Recording stand-ins for the service's ports and for installers, used only
// by the tests. All of them append to one shared journal, so a test sees the
// order of storage calls, boxes and installer steps in one list.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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
  FakeLocalStorage(Journal& journal, std::string current) : Current(std::move(current)), journal_(journal) {}

  platform::Status ChangeWallpaper() override {
    journal_.push_back("ChangeWallpaper");
    if (auto err = Next("ChangeWallpaper")) return platform::Fail(*err);
    return {};
  }
  platform::Result<std::string> CreateVersionDir(const std::string& version) override {
    journal_.push_back("CreateVersionDir " + version);
    if (auto err = Next("CreateVersionDir")) return platform::Fail(*err);
    Dirs.insert(version);
    return "/scratch/" + version;
  }
  platform::Result<std::string> GetCurrentVersion() override {
    journal_.push_back("GetCurrentVersion");
    if (auto err = Next("GetCurrentVersion")) return platform::Fail(*err);
    return Current;
  }
  platform::Status RemoveVersionDir(const std::string& version) override {
    journal_.push_back("RemoveVersionDir " + version);
    if (auto err = Next("RemoveVersionDir")) return platform::Fail(*err);
    Dirs.erase(version);
    return {};
  }
  platform::Status SetCurrentVersion(const std::string& version) override {
    journal_.push_back("SetCurrentVersion " + version);
    if (auto err = Next("SetCurrentVersion")) return platform::Fail(*err);
    Current = version;
    return {};
  }
  bool VersionDirExist(const std::string& version) override {
    journal_.push_back("VersionDirExist " + version);
    return Dirs.contains(version);
  }
  // Kept out of the journal, which tells the dialogue's steps.
  platform::Status CheckRoom(const std::string& versionDir, std::int64_t bytes) override {
    RoomAskedFor.emplace_back(versionDir, bytes);
    if (RoomError) return platform::Fail(*RoomError);
    return {};
  }

  std::optional<std::string> KeptVersionDir(const std::string& version, const std::string& sums) override {
    journal_.push_back("KeptVersionDir " + version + " " + sums);
    auto found = Records.find(version);
    if (!Dirs.contains(version) || found == Records.end() || found->second != sums) return std::nullopt;
    return "/scratch/" + version;
  }
  platform::Status RecordKeptVersion(const std::string& version, const std::string& sums) override {
    journal_.push_back("RecordKeptVersion " + version + " " + sums);
    if (auto err = Next("RecordKeptVersion")) return platform::Fail(*err);
    Records[version] = sums;
    return {};
  }
  // Kept out of the journal, like CheckRoom; adds KeptInDir to the files.
  platform::Status FindKeptFiles(const std::string& versionDir, entity::VersionFiles& files) override {
    KeptAskedFor.push_back(versionDir);
    if (KeptError) return platform::Fail(*KeptError);
    for (const auto& [name, kept] : KeptInDir) {
      files.Kept[name] = kept;
      files.Stored += kept.Bytes;
    }
    return {};
  }

  std::vector<std::pair<std::string, std::int64_t>> RoomAskedFor;
  std::optional<platform::Error> RoomError;
  std::map<std::string, std::string> Records;  // version -> the Sums its kept record names
  std::map<std::string, entity::KeptFile> KeptInDir;
  std::vector<std::string> KeptAskedFor;
  std::optional<platform::Error> KeptError;

  platform::Status RemoveUpdateNotice() override {
    journal_.push_back("RemoveUpdateNotice");
    if (auto err = Next("RemoveUpdateNotice")) return platform::Fail(*err);
    return {};
  }

  std::optional<std::vector<std::string>> RebootRequired() override {
    journal_.push_back("RebootRequired");
    return Reboot;
  }
  std::optional<std::vector<std::string>> Reboot;  // what RebootRequired answers

  std::string Current;         // the recorded installed name
  std::set<std::string> Dirs;  // versions whose scratch directory exists

 private:
  Journal& journal_;
};

class FakeRemoteStorage : public RemoteStorage {
 public:
  explicit FakeRemoteStorage(Journal& journal) : journal_(journal) {}

  platform::Result<std::vector<entity::VersionSection>> GetVersionList() override {
    journal_.push_back("GetVersionList");
    if (Error) return platform::Fail(*Error);
    return Sections;
  }
  // Kept out of the journal, which tells the dialogue's steps; the versions
  // asked about are in sumsAskedFor.
  platform::Result<entity::VersionFiles> GetVersionSums(const entity::VersionSection& section) override {
    SumsAskedFor.push_back(section.Name);
    if (SumsError) return platform::Fail(*SumsError);
    return Sums;
  }

  std::vector<entity::VersionSection> Sections;
  std::optional<platform::Error> Error;
  entity::VersionFiles Sums;  // no Sums: an unsigned build
  std::optional<platform::Error> SumsError;
  std::vector<std::string> SumsAskedFor;

 private:
  Journal& journal_;
};

// The package tools: readied, waited for and locked on request ("HoldLock",
// then "ReleaseLock" when the held lock goes away), or refusing as a lock
// held too long or a failed repair would.
class FakePackageManager : public PackageManager {
 public:
  explicit FakePackageManager(Journal& journal) : journal_(journal) {}

  platform::Status MakeReadyToInstall() override {
    journal_.push_back("MakeReadyToInstall");
    if (Error) return platform::Fail(*Error);
    return {};
  }
  platform::Status WaitForLock() override {
    journal_.push_back("WaitForLock");
    if (WaitError) return platform::Fail(*WaitError);
    return {};
  }
  platform::Result<std::unique_ptr<HeldPackageLock>> HoldLock() override {
    journal_.push_back("HoldLock");
    if (HoldError) return platform::Fail(*HoldError);
    return std::make_unique<Held>(journal_);
  }

  std::optional<platform::Error> Error;      // of MakeReadyToInstall
  std::optional<platform::Error> WaitError;  // of WaitForLock
  std::optional<platform::Error> HoldError;  // of HoldLock

 private:
  class Held : public HeldPackageLock {
   public:
    explicit Held(Journal& journal) : journal_(journal) {}
    ~Held() override { journal_.push_back("ReleaseLock"); }
    std::vector<std::string> DpkgEnv() const override { return {"DPKG_FRONTEND_LOCKED=1"}; }

   private:
    Journal& journal_;
  };

  Journal& journal_;
};

// The system log's side of the run: its own list, so that the journal of
// storage calls and boxes reads as before.
class FakeRunReport : public RunReport {
 public:
  void SetVersionInProgress(const std::string& version) override { Events.push_back("in progress " + version); }
  void VersionRecorded(const std::string& version) override { Events.push_back("recorded " + version); }

  std::vector<std::string> Events;
};

// The guarded install steps: its own list of what began and ended, so that
// the journal of storage calls and boxes reads as before. Lost and Stop say
// what the run's signals would have said.
class FakeInstallSession : public InstallSession {
 public:
  void Begin(const std::string& version) override {
    Events.push_back("begin " + version);
    begun_ = true;
  }
  void End() override {
    if (begun_) Events.push_back("end");
    begun_ = false;
  }
  void EndFailed() override {
    if (begun_) Events.push_back("end, failed");
    begun_ = false;
  }
  std::optional<std::string> StopAsked() override { return Stop ? Stop() : std::nullopt; }
  bool TerminalLost() override { return Lost; }

  std::vector<std::string> Events;
  bool Lost = false;
  std::function<std::optional<std::string>()> Stop;

 private:
  bool begun_ = false;
};

struct Box {
  bool Question = false;
  std::string Title, Text, YesButtonText, NoButtonText;
  std::int64_t Width = -1, Height = -1;
};

// The user: answers questions from a queue; either kind of box can be made
// to fail as a missing dialog tool would.
class FakeInteractiveBox : public InteractiveBox {
 public:
  explicit FakeInteractiveBox(Journal& journal) : journal_(journal) {}

  platform::Status ShowMsgBox(const std::string& title, const std::string& text, std::int64_t width,
                              std::int64_t height) override {
    journal_.push_back("MsgBox");
    Boxes.push_back({false, title, text, "", "", width, height});
    if (MsgBoxError) return platform::Fail(*MsgBoxError);
    return {};
  }
  platform::Result<bool> ShowYesNoBox(const std::string& title, const std::string& text,
                                      const std::string& yesButtonText, const std::string& noButtonText,
                                      std::int64_t width, std::int64_t height) override {
    journal_.push_back("YesNoBox " + text);
    Boxes.push_back({true, title, text, yesButtonText, noButtonText, width, height});
    if (YesNoError) return platform::Fail(*YesNoError);
    if (Answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }

  std::deque<bool> Answers;
  std::optional<platform::Error> MsgBoxError;
  std::optional<platform::Error> YesNoError;
  std::vector<Box> Boxes;

 private:
  Journal& journal_;
};

// An item that records its steps; either step can be made to fail. Its
// install starts a child for each of Children, each after asking the gate
// ("Run <name>" and the variables it was given).
class FakeInstaller : public entity::Installer {
 public:
  FakeInstaller(Journal& journal, std::string name, bool optional, std::vector<entity::PackageUse> children = {})
      : Children(std::move(children)), name_(std::move(name)), optional_(optional), journal_(journal) {}

  platform::Status Download(const std::string& downloadPath, entity::VersionFiles* versionFiles) const override {
    journal_.push_back("Download " + name_ + " " + downloadPath);
    SumsSeen = versionFiles != nullptr ? versionFiles->Sums : std::nullopt;
    KeptSeen.clear();
    if (versionFiles != nullptr) {
      for (const auto& [name, kept] : versionFiles->Kept) KeptSeen.insert(name);
    }
    if (DownloadError) return platform::Fail(*DownloadError);
    return {};
  }
  std::string GetName() const override { return name_; }
  platform::Status Install(const std::string& downloadPath, entity::PackageGate& gate) const override {
    journal_.push_back("Install " + name_ + " " + downloadPath);
    for (entity::PackageUse use : Children) {
      auto env = gate.BeforeChild(use);
      if (!env) return platform::Fail(env.error());
      std::string run = "Run " + name_;
      for (const std::string& entry : *env) run += " " + entry;
      journal_.push_back(run);
    }
    if (InstallError) return platform::Fail(*InstallError);
    return {};
  }
  bool IsOptional() const override { return optional_; }

  std::vector<entity::PackageUse> Children;
  std::optional<platform::Error> DownloadError;
  mutable std::optional<platform::Sha256Sums> SumsSeen;  // of the last Download
  mutable std::set<std::string> KeptSeen;                // the kept files' names it was given
  std::optional<platform::Error> InstallError;

 private:
  std::string name_;
  bool optional_;
  Journal& journal_;
};

}  // namespace kelvo::service::testing
