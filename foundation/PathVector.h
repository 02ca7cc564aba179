// A path as a list of components. The file-system handles are made from
// these vectors, and a stream's file is found by dropping the last
// component. Only '\' separates components; long-path and UNC roots are
// kept whole as the first component ("\\?\C:", "\\?\UNC", or "\" for the
// two leading backslashes of "\\server\share"), so joining the components
// with '\' gives the path text back.
#pragma once

#include <string>
#include <vector>

// A text split on a separator. Splitting never produces an empty component.
class TokenVector {
 public:
  explicit TokenVector(const std::wstring& text);
  TokenVector(const TokenVector&) = default;
  TokenVector& operator=(const TokenVector&) = default;
  // Virtual so that a derived vector is destroyed whole through any base.
  virtual ~TokenVector() = default;

  // Clears the components, then splits text.
  virtual void Parse(const std::wstring& text);
  // Appends the components of text (read up to its first NUL).
  void Split(const std::wstring& text);
  std::wstring Join(wchar_t separator) const;
  std::wstring ToString() const { return Join(separator); }
  // Same separator and the same components, compared unit by unit (case
  // counts).
  bool Equals(const TokenVector& other) const;

  std::vector<std::wstring> tokens;
  wchar_t separator = L'\\';

 protected:
  TokenVector() = default;
};

class PathVector : public TokenVector {
 public:
  PathVector() = default;
  explicit PathVector(const std::wstring& text);

  // Replaces the components with those of text. An empty text, and a
  // "\\?\" form that is neither a drive nor UNC, leave the vector as it was.
  void Parse(const std::wstring& text) override;
  virtual bool IsCanonical() const { return false; }
  virtual bool Equals(const PathVector& other) const { return TokenVector::Equals(other); }
};

// A path vector of the absolute, normalised form of a path
// (GetFullPathNormalized), so that different spellings of one path compare
// equal.
class CanonicalPathVector : public PathVector {
 public:
  explicit CanonicalPathVector(const PathVector& other);

  void Parse(const std::wstring& text) override;
  bool IsCanonical() const override { return true; }
  // A non-canonical other is canonicalised before the comparison.
  bool Equals(const PathVector& other) const override;
};
