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
  // More than N elements do not make a constant: writing past the array is
  // refused by the compiler wherever the list is one.
  constexpr FixedList(std::initializer_list<T> elements) {
    for (const T& element : elements) elements_[size_++] = element;
  }

  constexpr const T* begin() const { return elements_.data(); }
  constexpr const T* end() const { return elements_.data() + size_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }

 private:
  std::array<T, N> elements_{};
  std::size_t size_ = 0;
};

}  // namespace kelvo::platform
