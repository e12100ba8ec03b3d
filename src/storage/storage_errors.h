// Named errors of the storage package, compared by identity.
#pragma once

#include "platform/error.h"

namespace kelvo::storage {

inline const platform::Error VersionListFileStatusCodeNotOk =
    platform::Error::New("статус-код отличный от 200 после запроса файла со списком версий");
// The table is refused beyond kMaxVersionListSize, before it is read whole.
inline const platform::Error VersionListFileTooLarge = platform::Error::New("файл со списком версий больше 8 МиБ");

}  // namespace kelvo::storage
