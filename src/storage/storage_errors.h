// Named errors of the storage package, compared by identity.
#pragma once

#include "platform/error.h"

namespace kelvo::storage {

inline const platform::Error VersionListFileStatusCodeNotOk =
    platform::Error::New("статус-код отличный от 200 после запроса файла со списком версий");
// The table is refused beyond kMaxVersionListSize, before it is read whole.
inline const platform::Error VersionListFileTooLarge =
    platform::Error::New("файл со списком версий больше 8 МиБ");
inline const platform::Error IncorrectAptNameFormat =
    platform::Error::New("некорректный формат названия apt-приложения");
inline const platform::Error IncorrectSnapNameFormat =
    platform::Error::New("некорректный формат названия snap-пакета");
inline const platform::Error MandatoryInstallIncorrectValue =
    platform::Error::New("значение обязательной установки должно быть равно 1 или 0");

}  // namespace kelvo::storage
