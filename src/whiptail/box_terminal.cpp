/*
 * Splits the check in two: one function gathers what the process has into a BoxTerminal, the other
 * judges that struct without looking at the process again. The judge can therefore be given
 * made-up values and still answer as it would on a board. It does not stop at the first fault:
 * reasons and remedies collect in two lists, which become a single error at the end.
 */
#include "whiptail/box_terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/process/spawn_setup.h"
#include "platform/text/go_quote.h"

namespace kelvo::whiptail {

BoxTerminal ProbeBoxTerminal() {
  BoxTerminal terminal;
  terminal.InputIsTerminal = ::isatty(STDIN_FILENO) == 1;
  terminal.OutputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  if (const char* term = std::getenv("TERM")) terminal.Term = term;
  // Support keeps its default kUsable when TERM is unset or empty, so it says nothing by itself:
  // Term has to be tested before it, as CheckBoxTerminal does.
  if (terminal.Term && !terminal.Term->empty()) terminal.Support = FindTermSupport(*terminal.Term, BoardTerminfo());
  // The same search the boxes' own start makes (RunChild).
  terminal.ToolFound = platform::LookPath("whiptail").has_value();
  const char* path = std::getenv("PATH");
  // A std::string must not be built from a null pointer, so an unset PATH is kept as empty text.
  terminal.SearchPath = path != nullptr ? path : "";
  return terminal;
}

platform::Status CheckBoxTerminal(const BoxTerminal& terminal) {
  std::vector<std::string> missing, remedies;
  if (!terminal.InputIsTerminal) missing.push_back("стандартный ввод не является терминалом");
  if (!terminal.OutputIsTerminal) missing.push_back("стандартный вывод не является терминалом");
  // One remedy serves both streams, so it is added once even when neither is a terminal.
  if (!terminal.InputIsTerminal || !terminal.OutputIsTerminal) {
    remedies.push_back(
        "Запустите kelvo-os-update в терминале: по ssh — с ключом -t (ssh -t <плата> sudo kelvo-os-update), "
        "не из cron или службы и без перенаправления ввода и вывода (| tee, > файл).");
  }
  if (!terminal.Term || terminal.Term->empty()) {
    missing.push_back(terminal.Term ? "переменная окружения TERM пуста" : "переменная окружения TERM не задана");
    remedies.push_back("Задайте тип терминала в переменной TERM, например TERM=xterm.");
  }
  // Excludes the unset and empty TERM handled just above, so TERM adds at most one reason and one
  // remedy.
  if (terminal.Term && !terminal.Term->empty() && terminal.Support != TermSupport::kUsable) {
    const std::string named = "TERM=" + platform::GoQuote(*terminal.Term);
    missing.push_back(terminal.Support == TermSupport::kNoEntry
                          ? "тип терминала " + named + " неизвестен на этой плате: описания terminfo для него нет"
                          : "терминал " + named + " не умеет очищать экран и ставить курсор");
    remedies.push_back(
        "Задайте известный плате тип терминала, например TERM=xterm-256color "
        "(ssh -t <плата> sudo TERM=xterm-256color kelvo-os-update); больше описаний терминалов — в пакете "
        "ncurses-term (apt install ncurses-term).");
  }
  if (!terminal.ToolFound) {
    missing.push_back("программа whiptail не найдена в PATH (" + terminal.SearchPath + ")");
    remedies.push_back("Установите её: apt install whiptail.");
  }
  if (missing.empty()) return {};

  std::string text = "окна whiptail показать негде: ";
  // Reasons share the first line, parted by "; ", and each remedy gets its own line. With input
  // redirected and whiptail absent, that is two reasons on one line and two lines below it.
  for (std::size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : "; ") + missing[i];
  for (const std::string& remedy : remedies) text += "\n" + remedy;
  return platform::Fail(platform::Error::New(text));
}

}  // namespace kelvo::whiptail
