/*
 * Builds the dialogue sentences that carry a version name, a package name or an error's text, from
 * the arguments alone and with no shared state. Outside text is passed to fmt as an argument,
 * never as the format string, so braces in a name or a cause are printed as they stand.
 */
#include "service/dialogue_texts.h"

#include <fmt/format.h>

#include "platform/text/go_quote.h"

namespace kelvo::service {

std::string VersionTitle(const std::string& versionName) {
  return fmt::format("Обновление Kelvo OS до {}", versionName);
}

std::string OfferText(const std::string& installedName, const std::string& offeredName) {
  return fmt::format("Текущая версия Kelvo OS: {}\nДоступна новая версия Kelvo OS: {}", installedName, offeredName);
}

std::string InstallPackageQuestion(const std::string& package) {
  return fmt::format("Устанавливать пакет {}?", package);
}

std::string LatestInstalledText(const std::string& installedName) {
  return fmt::format("У вас установлена самая актуальная версия: {}", installedName);
}

// An empty list gives the first sentence alone, with no line break after it.
std::string RebootRequiredText(const std::vector<std::string>& packages) {
  std::string text = "Чтобы завершить обновление, плату нужно перезагрузить.";
  if (!packages.empty()) {
    text += "\nПерезагрузки ждут пакеты:";
    // Each name brings its own leading space, so the heading ends at its colon: "a" and "b" give
    // "пакеты: a b".
    for (const std::string& p : packages) text += " " + p;
  }
  return text;
}

std::string Details(const std::string& sentence, const platform::Error& cause) {
  return fmt::format("{}\n Подробнее: {}", sentence, cause.Text());
}

// The refused name goes through GoQuote here, while VersionTitle and OfferText insert it as it is.
std::string UnreadableVersionNameText(const std::string& versionName, const platform::Error& cause) {
  return fmt::format("Версия {} не будет установлена: её имя нельзя будет прочитать как установленную версию: {}",
                     platform::GoQuote(versionName), cause.Text());
}

std::string VersionNameIsAPathText(const std::string& versionName, const platform::Error& cause) {
  return fmt::format("Версия {} не будет установлена: её имя не может быть именем директории версии: {}",
                     platform::GoQuote(versionName), cause.Text());
}

}  // namespace kelvo::service
