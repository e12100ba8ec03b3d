/*
 * Splits the terminal check into gathering facts and judging them, so the judgement reads nothing
 * but the struct it is given. Causes and remedies pile up in two separate lists, because one
 * remedy may answer several causes. Both lists are then joined into a single error.
 */
#include "whiptail/box_terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/process/spawn_setup.h"

namespace kelvo::whiptail {

BoxTerminal ProbeBoxTerminal() {
  BoxTerminal terminal;
  terminal.InputIsTerminal = ::isatty(STDIN_FILENO) == 1;
  terminal.OutputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  if (const char* term = std::getenv("TERM")) terminal.Term = term;
  // The same search the boxes' own start makes (RunChild).
  terminal.ToolFound = platform::LookPath("whiptail").has_value();
  const char* path = std::getenv("PATH");
  // getenv gives null for an unset PATH, and a std::string must not be built from a null pointer.
  terminal.SearchPath = path != nullptr ? path : "";
  return terminal;
}

platform::Status CheckBoxTerminal(const BoxTerminal& terminal) {
  std::vector<std::string> missing, remedies;
  if (!terminal.InputIsTerminal) missing.push_back("стандартный ввод не является терминалом");
  if (!terminal.OutputIsTerminal) missing.push_back("стандартный вывод не является терминалом");
  // Input and output share one remedy, so it is added once even when both are missing.
  if (!terminal.InputIsTerminal || !terminal.OutputIsTerminal) {
    remedies.push_back(
        "Запустите kelvo-os-update в терминале: по ssh — с ключом -t (ssh -t <плата> sudo kelvo-os-update), "
        "не из cron или службы и без перенаправления ввода и вывода (| tee, > файл).");
  }
  if (!terminal.Term || terminal.Term->empty()) {
    missing.push_back(terminal.Term ? "переменная окружения TERM пуста" : "переменная окружения TERM не задана");
    remedies.push_back("Задайте тип терминала в переменной TERM, например TERM=xterm.");
  }
  if (!terminal.ToolFound) {
    missing.push_back("программа whiptail не найдена в PATH (" + terminal.SearchPath + ")");
    remedies.push_back("Установите её: apt install whiptail.");
  }
  if (missing.empty()) return {};

  // Causes share the first line, parted by "; ", and each remedy starts a line of its own.
  std::string text = "окна whiptail показать негде: ";
  for (std::size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : "; ") + missing[i];
  for (const std::string& remedy : remedies) text += "\n" + remedy;
  return platform::Fail(platform::Error::New(text));
}

}  // namespace kelvo::whiptail
