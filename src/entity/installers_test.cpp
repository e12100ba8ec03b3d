#include "entity/installers.h"

#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/package_gate_for_test.h"
#include "support/download_fixture.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::entity {
namespace {

using kelvo::testing::Exists;
using kelvo::testing::ReadFile;
using kelvo::testing::RecordedCalls;
using kelvo::testing::ScopedPathPrefix;
using kelvo::testing::WriteFile;
using kelvo::testing::WriteRecordingTool;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Calls = std::vector<std::vector<std::string>>;

class InstallersTest : public kelvo::testing::DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    // A stand-in for every tool a row's steps start (dpkg, apt, snap).
    for (const InstallerKind& kind : InstallerKinds()) {
      for (const InstallStep& step : kind.Install) {
        if (step.Tool != nullptr) WriteRecordingTool(tools_.Path(), step.Tool);
      }
    }
  }

  // Every kind of the table built on one name and version directory, named
  // by its log field ("deb_name"): a new kind's row is covered at once.
  // `optional` only where the kind's names carry a flag.
  std::vector<std::pair<std::string, InstallerPtr>> AllKinds(const std::string& name, const std::string& dirUrl,
                                                             bool optional = false) {
    std::vector<std::pair<std::string, InstallerPtr>> all;
    for (const InstallerKind& kind : InstallerKinds()) {
      const std::string field = kind.NameField;
      all.emplace_back(
          field.substr(0, field.find('_')),
          NewInstaller(kind.Kind, logger_, name, dirUrl, optional && kind.FormatError != nullptr, *client_));
    }
    return all;
  }

  // Stores an executable script in the directory the tests pass to Install, so the installer finds
  // it as if it had been downloaded.
  std::string Script(const std::string& name, const std::string& body) {
    WriteFile(dir_.Sub(name), "#!/bin/sh\n" + body + "\n", 0755);
    return dir_.Sub(name);
  }

  // Must be declared before path_, whose initializer reads its path; members are destroyed in
  // reverse, so path_ also goes before the directory does.
  kelvo::testing::TempDir tools_;
  ScopedPathPrefix path_{tools_.Path()};
  // Keeps the uses it was asked about in order. A test may preset the variables it answers for
  // dpkg and an error for a given use.
  entity::testing::RecordingPackageGate gate_;
};

TEST_F(InstallersTest, NamesAndOptionalFlags) {
  for (bool optional : {false, true}) {
    for (const auto& [kind, installer] : AllKinds("item-1", "https://h/v/", optional)) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(installer->GetName(), "item-1");
      const bool flagged = KindOfItem(*installer)->FormatError != nullptr;
      EXPECT_EQ(installer->IsOptional(), flagged && optional);
    }
  }
  EXPECT_EQ(NewPreinst(logger_, "postinst", "u", *client_)->GetName(), "postinst");
}

TEST_F(InstallersTest, DownloadFailureMessagesPerKind) {
  // "z" is not a hex digit, so "%zz" is no valid escape and the download fails while building the
  // URL, before any request.
  const std::string badBase = "https://h/%zz/";
  // The cause quotes the directory URL without the item's name and is the same for each kind; only
  // the text in front of it differs.
  const std::string cause = R"(parse "https://h/%zz/": invalid URL escape "%zz")";
  // Nothing listens on this port, so the URL is built without trouble and the request itself
  // fails.
  const kelvo::testing::ClosedPort closed;
  const std::string down = closed.Url("/v/");
  const std::string url = down + "pkg";
  struct Case {
    std::string Kind;
    std::string UrlFailure;
    std::string RequestPrefix;
  } cases[] = {
      {"deb", "во время формирование ссылки для скачивания deb-пакета pkg произошла ошибка: " + cause,
       "во время запроса по адресу " + url + " для получения deb-пакета pkg произошла ошибка: "},
      {"exec", "во время формирования url для запроса исполняемого файла pkg произошла ошибка: " + cause,
       "во время GET-запроса по адресу " + url + " произошла ошибка: "},
      {"apt", "во время формирования url для запроса preinst-скрипта для apt-приложения pkg произошла ошибка: " + cause,
       "во время GET-запроса по адресу " + url + " произошла ошибка: "},
      {"snap", "во время формирования url для запроса preinst-скрипта для snap-пакета pkg произошла ошибка: " + cause,
       "во время GET-запроса по адресу " + url + " произошла ошибка: "},
      {"preinst", "во время формирования url для запроса postinst-скрипта произошла ошибка: " + cause,
       "во время GET-запроса по адресу " + url + " произошла ошибка: "},
  };
  auto bad = AllKinds("pkg", badBase);
  auto unreachable = AllKinds("pkg", down);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Kind);
    // Guards the pairing by index: if AllKinds is reordered, the test stops here and does not
    // compare one kind's text with another's.
    ASSERT_EQ(bad[i].first, cases[i].Kind);
    auto st = bad[i].second->Download(dir_.Path(), nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), cases[i].UrlFailure);

    // Only the start of the text is fixed, because the cause after it comes from the failed
    // connection and may vary.
    st = unreachable[i].second->Download(dir_.Path(), nullptr);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Text(), StartsWith(cases[i].RequestPrefix));
    EXPECT_GT(st.error().Text().size(), cases[i].RequestPrefix.size());  // the cause follows
  }
}

// Debs and executables are named in the table: their file is created before
// the request and any answer but 200 fails. The scripts are optional: no
// file means no script, and only a server in trouble fails them.
TEST_F(InstallersTest, DownloadVariantPerKind) {
  auto server = NewServer();
  server->Answer("/v/missing", 404, "not here");
  server->Answer("/v/busy", 503, "try later");
  server->Start();
  const std::set<std::string> createFirst = {"deb", "exec"};
  for (const std::string item : {"missing", "busy"}) {
    for (const auto& [kind, installer] : AllKinds(item, server->Url("/v/"))) {
      SCOPED_TRACE(kind + " " + item);
      const bool first = createFirst.contains(kind);
      ::testing::internal::CaptureStderr();
      auto st = installer->Download(dir_.Path(), nullptr);
      ::testing::internal::GetCapturedStderr();
      // The one combination that succeeds is a script answered with 404. For example, apt with
      // "missing" passes, while apt with "busy" fails on 503 and deb fails on both.
      if (item == "missing" && !first) {
        EXPECT_TRUE(st) << st.error().Text();
      } else {
        ASSERT_FALSE(st);
        EXPECT_THAT(st.error().Text(), HasSubstr(item == "missing" ? "статус-код 404" : "статус-код 503"));
      }
      // A deb or executable leaves its empty file even after failing; a script leaves none, even
      // on 503. The file is removed after each kind, since the next one uses the same name and
      // would otherwise be judged by this one's leftover.
      EXPECT_EQ(Exists(dir_.Sub(item)), first);
      if (first) {
        EXPECT_EQ(ReadFile(dir_.Sub(item)), "");  // nothing of the error page is kept
      }
      ::unlink(dir_.Sub(item).c_str());
    }
  }
}

// The maker's checker calls a kind's absent file MISSING by FileRequired; it
// must be exactly the kinds whose download fails without the file.
TEST_F(InstallersTest, FileRequiredIsWhatAnAbsentFileDoesToTheDownload) {
  auto server = NewServer();
  server->Answer("/v/absent", 404, "not here");
  server->Start();
  // Walks the ids up to the count, not AllKinds, so a kind added to the enum is checked without
  // touching this test.
  for (std::size_t i = 0; i < kInstallerKindCount; ++i) {
    const auto kind = static_cast<InstallerKindId>(i);
    SCOPED_TRACE(i);
    auto installer = NewInstaller(kind, logger_, "absent", server->Url("/v/"), false, *client_);
    ::testing::internal::CaptureStderr();
    auto st = installer->Download(dir_.Path(), nullptr);
    ::testing::internal::GetCapturedStderr();
    // A status is true on success, so `!st` reads "the download failed": for a deb both sides are
    // true, for an apt script both are false.
    EXPECT_EQ(!st, FileRequired(kind));
    ::unlink(dir_.Sub("absent").c_str());
  }
}

// An install can fail in its tool, in its script or on its name, and each failure has its own text
// for the kind.
TEST_F(InstallersTest, InstallFailureMessagesPerKind) {
  WriteRecordingTool(tools_.Path(), "dpkg", "exit 1");
  WriteRecordingTool(tools_.Path(), "apt", "exit 100");
  // The shell kills itself with SIGTERM, so the child ends by a signal and the text must say
  // "signal: terminated", not an exit status.
  WriteRecordingTool(tools_.Path(), "snap", "kill -TERM $$");
  // Each script has its own exit code, so the number in a message shows which child failed.
  Script("runme", "exit 4");
  Script("postinst", "exit 5");
  Script("badpre", "exit 6");
  // Install is a callable so that each install runs inside the loop, under its own trace. "vim"
  // and "core" have no script in the directory and reach the tool; "badpre" has one and stops at
  // its exit status 6.
  struct Case {
    std::string What;
    std::function<platform::Status()> Install;
    std::string Message;
  } cases[] = {
      {"deb", [&] { return NewDeb(logger_, "p.deb", "u", *client_)->Install(dir_.Path(), gate_); },
       "во время установки deb-пакета p.deb произошла ошибка: exit status 1"},
      {"exec", [&] { return NewExec(logger_, "runme", "u", *client_)->Install(dir_.Path(), gate_); },
       "во время выполнения исполняемого файла runme произошла ошибка: exit status 4"},
      {"apt tool", [&] { return NewApt(logger_, "vim", "u", false, *client_)->Install(dir_.Path(), gate_); },
       "во время установки apt-приложения vim произошла ошибка: exit status 100"},
      {"apt script", [&] { return NewApt(logger_, "badpre", "u", false, *client_)->Install(dir_.Path(), gate_); },
       "во время выполнения скрипта перед установкой apt-приложения badpre произошла ошибка: exit status 6"},
      {"snap tool", [&] { return NewSnap(logger_, "core", "u", true, *client_)->Install(dir_.Path(), gate_); },
       "во время установки snap-пакета core произошла ошибка: signal: terminated"},
      {"snap script", [&] { return NewSnap(logger_, "badpre", "u", true, *client_)->Install(dir_.Path(), gate_); },
       "во время выполнения скрипта перед установкой snap-пакета badpre произошла ошибка: exit status 6"},
      {"postinst", [&] { return NewPreinst(logger_, "postinst", "u", *client_)->Install(dir_.Path(), gate_); },
       "во время выполнения preinst-скрипта postinst произошла ошибка: exit status 5"},
      {"apt option", [&] { return NewApt(logger_, "-o", "u", false, *client_)->Install(dir_.Path(), gate_); },
       "во время установки apt-приложения -o произошла ошибка: имя пакета не может начинаться с \"-\""},
      {"snap option", [&] { return NewSnap(logger_, "--classic", "u", false, *client_)->Install(dir_.Path(), gate_); },
       "во время установки snap-пакета --classic произошла ошибка: имя пакета не может начинаться с \"-\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto st = c.Install();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.Message);
  }
  // A failing script stops the tool, and a name read as an option runs nothing.
  EXPECT_THAT(RecordedCalls(tools_.Path(), "apt"), ElementsAre(ElementsAre("-y", "install", "vim")));
  EXPECT_THAT(RecordedCalls(tools_.Path(), "snap"), ElementsAre(ElementsAre("install", "core")));
}

TEST_F(InstallersTest, DebInstallRunsDpkgOnTheStoredFile) {
  // The trailing slash checks that the path is cleaned: dpkg must receive the file's path with a
  // single slash before the name.
  auto st = NewDeb(logger_, "tool_1.0_arm64.deb", "u", *client_)->Install(dir_.Path() + "/", gate_);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_THAT(RecordedCalls(tools_.Path(), "dpkg"),
              ElementsAre(ElementsAre("--install", dir_.Sub("tool_1.0_arm64.deb"))));
}

TEST_F(InstallersTest, ExecInstallRunsTheFileWithNoArguments) {
  // The script writes its argument count and its own path, so a run without arguments leaves "0",
  // a space and the full path of "setup".
  Script("setup", "echo \"$# $0\" > '" + dir_.Sub("ran") + "'");
  auto st = NewExec(logger_, "setup", "u", *client_)->Install(dir_.Path(), gate_);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(ReadFile(dir_.Sub("ran")), "0 " + dir_.Sub("setup") + "\n");

  // Unlike the scripts, an executable that is absent is an error: it is started without asking
  // whether it exists, and the failed start becomes the cause.
  st = NewExec(logger_, "never-downloaded", "u", *client_)->Install(dir_.Path(), gate_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(),
              StartsWith("во время выполнения исполняемого файла never-downloaded произошла ошибка: fork/exec " +
                         dir_.Sub("never-downloaded") + ": "));
}

TEST_F(InstallersTest, PackageScriptRunsBeforeTheToolWhenPresent) {
  // Scripts and tools append to this one file, so its lines show the order in which the children
  // ran.
  const std::string order = dir_.Sub("order");
  WriteRecordingTool(tools_.Path(), "apt", "echo apt >> '" + order + "'");
  WriteRecordingTool(tools_.Path(), "snap", "echo snap >> '" + order + "'");
  Script("with-script", "echo \"script $#\" >> '" + order + "'");

  // The flag must not change what Install does: asking the user is not its job, so both rounds run
  // the same children.
  for (bool optional : {false, true}) {
    ASSERT_TRUE(NewApt(logger_, "with-script", "u", optional, *client_)->Install(dir_.Path(), gate_));
    ASSERT_TRUE(NewSnap(logger_, "with-script", "u", optional, *client_)->Install(dir_.Path(), gate_));
  }
  ASSERT_TRUE(NewApt(logger_, "no-script", "u", false, *client_)->Install(dir_.Path(), gate_));
  ASSERT_TRUE(NewSnap(logger_, "no-script", "u", false, *client_)->Install(dir_.Path(), gate_));

  // Each of the two rounds adds "script 0", "apt", "script 0", "snap"; the two installs without a
  // script then add just "apt" and "snap". The 0 shows that the script gets no arguments.
  EXPECT_EQ(ReadFile(order), "script 0\napt\nscript 0\nsnap\nscript 0\napt\nscript 0\nsnap\napt\nsnap\n");
  EXPECT_THAT(RecordedCalls(tools_.Path(), "apt"),
              ElementsAre(ElementsAre("-y", "install", "with-script"), ElementsAre("-y", "install", "with-script"),
                          ElementsAre("-y", "install", "no-script")));
  EXPECT_THAT(RecordedCalls(tools_.Path(), "snap"),
              ElementsAre(ElementsAre("install", "with-script"), ElementsAre("install", "with-script"),
                          ElementsAre("install", "no-script")));
}

TEST_F(InstallersTest, VersionScriptRunsOnlyWhenStored) {
  // Neither script is stored yet, and both installs must succeed without starting anything.
  ASSERT_TRUE(NewPreinst(logger_, "preinst", "u", *client_)->Install(dir_.Path(), gate_));
  ASSERT_TRUE(NewPreinst(logger_, "postinst", "u", *client_)->Install(dir_.Path(), gate_));
  EXPECT_FALSE(Exists(dir_.Sub("ran")));

  Script("preinst", "echo \"$#\" > '" + dir_.Sub("ran") + "'");
  ASSERT_TRUE(NewPreinst(logger_, "preinst", "u", *client_)->Install(dir_.Path(), gate_));
  EXPECT_EQ(ReadFile(dir_.Sub("ran")), "0\n");

  // A script without an interpreter line cannot start, and that is the cause.
  WriteFile(dir_.Sub("postinst"), "echo hi\n", 0755);
  // The file exists, so it is started, but the kernel refuses a text file without "#!" and no
  // shell is tried in its place.
  auto st = NewPreinst(logger_, "postinst", "u", *client_)->Install(dir_.Path(), gate_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(),
              StartsWith("во время выполнения preinst-скрипта postinst произошла ошибка: fork/exec " +
                         dir_.Sub("postinst") + ": "));
}

// Each child asks the gate, just before it starts, as what it starts: dpkg
// gets the variables of the lock held for it, apt and everything else none;
// a gate that refuses stops the install before that child.
TEST_F(InstallersTest, EveryChildAsksTheGateAndStartsWithWhatItAnswers) {
  const std::string seen = dir_.Sub("seen");
  // Each child appends its base name and the lock variable's value, or "unset" when the variable
  // is absent, so dpkg given the value 1 writes "dpkg 1".
  const std::string record = "echo \"$(basename \"$0\") ${DPKG_FRONTEND_LOCKED-unset}\" >> '" + seen + "'";
  for (const char* tool : {"dpkg", "apt", "snap"}) WriteRecordingTool(tools_.Path(), tool, record);
  for (const char* item : {"withpre", "runme", "preinst"}) Script(item, record);
  // The gate answers with this only for dpkg; if it leaked to another child, that child's line
  // would end in 1 instead of "unset".
  gate_.DpkgEnv = {"DPKG_FRONTEND_LOCKED=1"};
  using Use = PackageUse;
  // Uses lists what the gate must be asked, in order, and Seen what the children must write. A
  // package with a script asks twice, first for the script as kNone and then for its tool; snap is
  // kNone as well.
  const struct {
    InstallerPtr Item;
    std::vector<Use> Uses;
    std::string Seen;
  } cases[] = {
      {NewDeb(logger_, "p.deb", "u", *client_), {Use::kDpkg}, "dpkg 1\n"},
      {NewExec(logger_, "runme", "u", *client_), {Use::kNone}, "runme unset\n"},
      {NewApt(logger_, "withpre", "u", false, *client_), {Use::kNone, Use::kApt}, "withpre unset\napt unset\n"},
      {NewApt(logger_, "nopre", "u", true, *client_), {Use::kApt}, "apt unset\n"},
      {NewSnap(logger_, "withpre", "u", false, *client_), {Use::kNone, Use::kNone}, "withpre unset\nsnap unset\n"},
      {NewPreinst(logger_, "preinst", "u", *client_), {Use::kNone}, "preinst unset\n"},
      {NewPreinst(logger_, "postinst", "u", *client_), {}, ""},  // never stored: nothing starts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Item->GetName());
    ::unlink(seen.c_str());
    // The gate and the output file are shared by the cases, so both are emptied before each one.
    gate_.Uses.clear();
    auto st = c.Item->Install(dir_.Path(), gate_);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(gate_.Uses, c.Uses);
    // With no child started the file does not exist, which counts as empty output.
    EXPECT_EQ(Exists(seen) ? ReadFile(seen) : "", c.Seen);
  }

  ::unlink(seen.c_str());
  const platform::Error busy = platform::Error::New("во время ожидания освобождения dpkg произошла ошибка: ...");
  // Only the apt use is refused; the script asks as kNone and still gets through.
  gate_.Errors.insert({Use::kApt, busy});
  auto st = NewApt(logger_, "withpre", "u", false, *client_)->Install(dir_.Path(), gate_);
  ASSERT_FALSE(st);
  // The gate's error comes back as it is, without the kind's own "during installation" text around
  // it, so callers can recognise it.
  EXPECT_TRUE(st.error() == busy) << st.error().Text();
  EXPECT_EQ(ReadFile(seen), "withpre unset\n");  // its script ran, apt did not
}

TEST_F(InstallersTest, LogLinesOfEveryKind) {
  auto server = NewServer();
  server->Answer("/v/item", 200, "#!/bin/sh\nexit 0\n");
  server->Start();
  // No trailing slash here, so the download has to add one to reach "/v/item", while the log must
  // show the directory URL as it was given.
  const std::string dirUrl = server->Url("/v");
  for (const auto& [kind, installer] : AllKinds("item", dirUrl, true)) {
    SCOPED_TRACE(kind);
    ::testing::internal::CaptureStderr();
    auto st = installer->Download(dir_.Path(), nullptr);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().Text();
    st = installer->Install(dir_.Path(), gate_);
    ASSERT_TRUE(st) << st.error().Text();
  }
  // Quotes in a name must be escaped in the JSON line, while the space and the Cyrillic letters
  // stay as they are. Nothing is downloaded, so this adds an install line alone.
  NewApt(logger_, "мой \"пакет\"", dirUrl, false, *client_)->Install(dir_.Path(), gate_);

  const std::string tail = R"(,"time":"<time>","message":")";
  // Each kind logs one line for its download and one for its install, with the same fields in
  // both.
  auto lines = [&](const std::string& fields) {
    return std::vector<std::string>{R"({"level":"info",)" + fields + tail + "Скачивание\"}\n",
                                    R"({"level":"info",)" + fields + tail + "Установка\"}\n"};
  };
  const std::string url = R"("version_dir_url":")" + dirUrl + "\"";
  std::vector<std::string> want;
  // In the order of AllKinds. Only the apt and snap lines carry "optional"; the others must not
  // have the field at all.
  for (const auto& fields :
       {R"("deb_name":"item",)" + url, R"("exec_name":"item",)" + url,
        R"("apt_name":"item",)" + url + R"(,"optional":true)", R"("snap_name":"item",)" + url + R"(,"optional":true)",
        R"("preinst_name":"item",)" + url}) {
    for (auto& line : lines(fields)) want.push_back(line);
  }
  want.push_back(R"({"level":"info","apt_name":"мой \"пакет\"",)" + url + R"(,"optional":false)" + tail +
                 "Установка\"}\n");
  // The whole log is compared in order: two lines for each of five kinds and one for the last
  // package, 11 in all, so an extra line fails too.
  EXPECT_THAT(MaskedLines(), ::testing::ElementsAreArray(want));
  EXPECT_THAT(RecordedCalls(tools_.Path(), "dpkg"), ElementsAre(ElementsAre("--install", dir_.Sub("item"))));
}

// The keys of README's key table, the one makers write version tables by: the
// first cell of each row below its head.
std::set<std::string> ReadmeTableKeys() {
  // README is read from the source tree, whose path is a string fixed at build time.
  std::istringstream readme(ReadFile(std::string(KELVO_SOURCE_DIR) + "/README.md"));
  std::set<std::string> keys;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("| Key |")) {
      inTable = true;
    } else if (inTable && line.starts_with("| `")) {
      // Index 3 is the first character after the opening backtick. In a row starting "| `Deb`" the
      // closing one is at 6, so three characters are taken: "Deb".
      keys.insert(line.substr(3, line.find('`', 3) - 3));
    } else if (inTable && !line.starts_with("|---")) {
      // The first line that is neither a key row nor the separator ends the table, so later tables
      // in README are not read. A row whose first cell lacks the backtick ends it as well.
      break;
    }
  }
  return keys;
}

// A format error is the error of a key's flagged names: a kind without a key
// has none.
TEST(InstallerKindsTest, OnlyAKeysNamesCarryFlags) {
  for (const InstallerKind& kind : InstallerKinds()) {
    EXPECT_TRUE(kind.FormatError == nullptr || kind.TableKey != nullptr) << kind.Label;
  }
}

// A new kind's key is written down where makers look for it.
TEST(InstallerKindsTest, ReadmeKeyTableNamesEveryKey) {
  const std::set<std::string> keys = ReadmeTableKeys();
  // If the table's head is reworded, no keys are found; stopping here names that cause instead of
  // reporting each kind's key as absent.
  ASSERT_TRUE(keys.contains("Version")) << "README's key table not found";
  for (const InstallerKind& kind : InstallerKinds()) {
    // A kind with no key of its own has nothing to look up. The check goes one way: README may
    // list keys that belong to no kind, and they pass.
    if (kind.TableKey != nullptr) {
      EXPECT_TRUE(keys.contains(kind.TableKey)) << kind.TableKey;
    }
  }
}

// The other lists of kinds a maker reads, README's list of what a version's
// directory holds and the checker's manual page: every key of the table in
// each, so that a new kind cannot be left out of them unseen.
TEST(InstallerKindsTest, ReadmeAndTheCheckersManualNameEveryKey) {
  const std::string readme = ReadFile(std::string(KELVO_SOURCE_DIR) + "/README.md");
  const auto start = readme.find("A version's directory holds:");
  ASSERT_NE(start, std::string::npos) << "README's list of a version's files not found";
  const std::string listed = readme.substr(start, readme.find("\n\n", readme.find("\n- ", start)) - start);
  const std::string manual = ReadFile(std::string(KELVO_SOURCE_DIR) + "/man/kelvo-version-table-check.1");
  for (const InstallerKind& kind : InstallerKinds()) {
    if (kind.TableKey == nullptr) continue;
    const std::string key = kind.TableKey;
    EXPECT_NE(listed.find("`" + key + "`"), std::string::npos) << key << " in README's list";
    const bool bold = manual.find("\n.B " + key + "\n") != std::string::npos ||
                      manual.find("\n.BR " + key + " ") != std::string::npos;
    EXPECT_TRUE(bold) << key << " in kelvo-version-table-check(1)";
  }
}

}  // namespace
}  // namespace kelvo::entity
