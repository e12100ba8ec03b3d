// A list of at most N elements held in place: what a table that must be a
// compile-time constant uses where it would hold a std::vector.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace kelvo::platform {

template <class T, std::size_t N>
class FixedList {
 public:
  constexpr FixedList() = default;
  // More than N elements do not make a constant: the compiler refuses the
  // write past the array. Meant for constants only; elsewhere the caller
  // keeps to N.
  constexpr FixedList(std::initializer_list<T> elements) {
    for (const T& element : elements) elements_[size_++] = element;
  }

  // Spelled as range-for needs them.
  constexpr const T* begin() const { return elements_.data(); }
  constexpr const T* end() const { return elements_.data() + size_; }
  constexpr std::size_t Size() const { return size_; }
  constexpr bool Empty() const { return size_ == 0; }

 private:
  std::array<T, N> elements_{};
  std::size_t size_ = 0;
};

}  // namespace kelvo::platform
