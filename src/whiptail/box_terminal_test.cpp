/*
 * Checks the wording of the terminal error against hand-made BoxTerminal values, so the result
 * doesn't depend on where the tests run. Each case starts from a usable terminal, spoils part of
 * it and compares the whole text, which also pins the order of causes and remedies.
 */
#include "whiptail/box_terminal.h"

#include <gtest/gtest.h>

namespace kelvo::whiptail {
namespace {

BoxTerminal UsableTerminal() {
  BoxTerminal t;
  t.InputIsTerminal = true;
  t.OutputIsTerminal = true;
  t.Term = "xterm";
  t.ToolFound = true;
  t.SearchPath = "/usr/sbin:/usr/bin";
  return t;
}

TEST(BoxTerminalTest, EachMissingPartIsNamedWithItsRemedy) {
  const std::string run =
      "Запустите kelvo-os-update в терминале: по ssh — с ключом -t (ssh -t <плата> sudo kelvo-os-update), "
      "не из cron или службы и без перенаправления ввода и вывода (| tee, > файл).";
  const std::string term = "Задайте тип терминала в переменной TERM, например TERM=xterm.";
  struct Case {
    const char* Name;
    // A plain function pointer: the lambdas capture nothing and work only on the value passed in.
    void (*Break)(BoxTerminal&);
    std::string Text;  // empty: no error
  } cases[] = {
      {"all there", [](BoxTerminal&) {}, ""},
      {"TERM of one letter", [](BoxTerminal& t) { t.Term = "x"; }, ""},
      {"input", [](BoxTerminal& t) { t.InputIsTerminal = false; },
       "окна whiptail показать негде: стандартный ввод не является терминалом\n" + run},
      {"output", [](BoxTerminal& t) { t.OutputIsTerminal = false; },
       "окна whiptail показать негде: стандартный вывод не является терминалом\n" + run},
      {"TERM unset", [](BoxTerminal& t) { t.Term.reset(); },
       "окна whiptail показать негде: переменная окружения TERM не задана\n" + term},
      {"TERM empty", [](BoxTerminal& t) { t.Term = ""; },
       "окна whiptail показать негде: переменная окружения TERM пуста\n" + term},
      {"whiptail", [](BoxTerminal& t) { t.ToolFound = false; },
       "окна whiptail показать негде: программа whiptail не найдена в PATH (/usr/sbin:/usr/bin)\n"
       "Установите её: apt install whiptail."},
      // cron: nothing at all; one remedy per kind of cause, in the order named.
      {"nothing",
       [](BoxTerminal& t) {
         // Puts every field back to its default, so TERM is nullopt and not an empty string; hence
         // "не задана" in the expected text. SearchPath is then set because the message quotes it.
         t = BoxTerminal{};
         t.SearchPath = "/bin";
       },
       "окна whiptail показать негде: стандартный ввод не является терминалом; стандартный вывод не является "
       "терминалом; переменная окружения TERM не задана; программа whiptail не найдена в PATH (/bin)\n" +
           run + "\n" + term + "\nУстановите её: apt install whiptail."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Built anew for each case, so that what one case breaks doesn't reach the next.
    BoxTerminal t = UsableTerminal();
    c.Break(t);
    auto checked = CheckBoxTerminal(t);
    if (c.Text.empty()) {
      EXPECT_TRUE(checked) << checked.error().Text();
    } else {
      // ASSERT rather than EXPECT, since the next line reads an error that exists only on failure.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Text(), c.Text);
    }
  }
}

}  // namespace
}  // namespace kelvo::whiptail
