// Memory fenced by pages that fault on any access, for tests of readers
// that take outside input: data placed against the end (or the start) of
// the usable room makes a single read past it crash the test instead of
// quietly reading whatever happens to lie there.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace vantrel::test {

class GuardedBytes {
 public:
  enum class Edge { AtEnd, AtStart };

  // Room for at least capacity bytes (whole pages) between a no-access page
  // before it and one after it.
  explicit GuardedBytes(size_t capacity = 1);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // Copies n items so that they end right before the page after the room
  // (AtEnd) or begin right after the page before it (AtStart). nullptr when
  // they do not fit or the memory could not be had.
  template <typename T>
  T* Place(const T* data, size_t n, Edge edge = Edge::AtEnd) {
    if (base_ == nullptr || n > size_ / sizeof(T)) return nullptr;
    T* first = reinterpret_cast<T*>(edge == Edge::AtEnd ? base_ + page_ + size_ - n * sizeof(T)
                                                        : base_ + page_);
    if (n != 0) std::memcpy(first, data, n * sizeof(T));
    return first;
  }
  const char* Place(const std::string& bytes, Edge edge = Edge::AtEnd) {
    return Place(bytes.data(), bytes.size(), edge);
  }
  template <typename T>
  T* PlaceAtEnd(const T* data, size_t n) {
    return Place(data, n, Edge::AtEnd);
  }

 private:
  size_t page_ = 0;
  size_t size_ = 0;  // usable bytes between the two guard pages
  char* base_ = nullptr;
};

}  // namespace vantrel::test
