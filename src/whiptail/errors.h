// The dialog front end's own errors, compared by identity.
#pragma once

#include "platform/error.h"

namespace kelvo::whiptail {

inline const platform::Error NegativeValueWidth = platform::Error::New("отрицательное значение ширины бокса");
inline const platform::Error NegativeValueHeight = platform::Error::New("отрицательное значение высоты бокса");

}  // namespace kelvo::whiptail
