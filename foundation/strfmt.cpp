// The formatter engine: sinks, the format loop, the parser of conversion fields,
// the conversion dispatcher and the integer, text and pad writers. The
// conversions of our own (escapes, hex, dumps, addresses, sizes, doubles)
// live in strfmt_special.cpp and write through the same operations.
//
// Every write is clipped to the sink's room before the writer is called, so
// a fixed buffer is never overrun and the allocating forms stop at their
// limit; the format loop stops reading the format once the limit is reached.
#include "foundation/strfmt.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "foundation/Assert.h"

namespace {

constexpr char kUnit[] = "strfmt";
// Line numbers the assertion reports of this unit have always carried.
constexpr int kNegativePaddingLine = 255;

constexpr char kDigitsLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kDigitsUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kNullNarrow[] = "<NULL>";
constexpr wchar_t kNullWide[] = L"<NULL>";
constexpr char kErrorNarrow[] = "<ERROR>";
constexpr wchar_t kErrorWide[] = L"<ERROR>";

// One integer is assembled in a field of this many characters.
constexpr int kDigitField = 100;
// Fixed-buffer sinks keep the count representable as the int they return.
constexpr uint64_t kMaxFixedLimit = 0x7FFFFFFF;
// Pad runs are written from a block of this size at a time, so a width as
// large as the sink's limit needs no buffer of its own.
constexpr int kPadBlock = 256;
// The string forms try a stack buffer of this many characters first.
constexpr size_t kStackTextSize = 512;
// %B shows at most this many bytes of a vector.
constexpr size_t kMaxBytesShown = 1024;

// ---- sink writers ---------------------------------------------------------

void FixedNarrowWriteNarrow(FormatSink& sink, const char* text, int n) {
  memcpy(sink.narrowCursor, text, static_cast<size_t>(n));
  sink.narrowCursor += n;
}

void FixedNarrowWriteWide(FormatSink& sink, const wchar_t* text, int n) {
  char* out = sink.narrowCursor;
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  sink.narrowCursor += n;
}

void FixedWideWriteNarrow(FormatSink& sink, const char* text, int n) {
  wchar_t* out = sink.wideCursor;
  for (int i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  sink.wideCursor += n;
}

void FixedWideWriteWide(FormatSink& sink, const wchar_t* text, int n) {
  memcpy(sink.wideCursor, text, static_cast<size_t>(n) * sizeof(wchar_t));
  sink.wideCursor += n;
}

// A growing buffer that cannot grow ends the formatting: the limit drops to
// what has been written, which stops every later write and the format loop.
// The caller adds n to the count once the writer returns, so the count then
// equals the limit; the buffer's own length still tells what was stored.
void StopSink(FormatSink& sink, int n) { sink.limit = sink.count + static_cast<uint64_t>(n); }

void GrowNarrowWriteNarrow(FormatSink& sink, const char* text, int n) {
  char* out = static_cast<char*>(sink.buffer->Extend(static_cast<size_t>(n), 1));
  if (out == nullptr) {
    StopSink(sink, n);
    return;
  }
  memcpy(out, text, static_cast<size_t>(n));
}

void GrowNarrowWriteWide(FormatSink& sink, const wchar_t* text, int n) {
  char* out = static_cast<char*>(sink.buffer->Extend(static_cast<size_t>(n), 1));
  if (out == nullptr) {
    StopSink(sink, n);
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
}

void GrowWideWriteNarrow(FormatSink& sink, const char* text, int n) {
  wchar_t* out =
      static_cast<wchar_t*>(sink.buffer->Extend(static_cast<size_t>(n), sizeof(wchar_t)));
  if (out == nullptr) {
    StopSink(sink, n);
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
}

// The growing wide sink's widening onto a fixed buffer (the stack pass of
// FormatToStdWString).
void GrowWideWriteNarrowFixed(FormatSink& sink, const char* text, int n) {
  wchar_t* out = sink.wideCursor;
  for (int i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  sink.wideCursor += n;
}

void GrowWideWriteWide(FormatSink& sink, const wchar_t* text, int n) {
  wchar_t* out =
      static_cast<wchar_t*>(sink.buffer->Extend(static_cast<size_t>(n), sizeof(wchar_t)));
  if (out == nullptr) {
    StopSink(sink, n);
    return;
  }
  memcpy(out, text, static_cast<size_t>(n) * sizeof(wchar_t));
}

// ---- format loop ----------------------------------------------------------

inline void EmitOwn(FormatSink& sink, const char* text, uint64_t n) { EmitNarrow(sink, text, n); }
inline void EmitOwn(FormatSink& sink, const wchar_t* text, uint64_t n) { EmitWide(sink, text, n); }

inline size_t BoundedLength(const char* s, int precision) {
  return precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : strlen(s);
}
inline size_t BoundedLength(const wchar_t* s, int precision) {
  return precision >= 0 ? wcsnlen(s, static_cast<size_t>(precision)) : wcslen(s);
}
inline const char* Substitute(const char*, bool isNull) {
  return isNull ? kNullNarrow : kErrorNarrow;
}
inline const wchar_t* Substitute(const wchar_t*, bool isNull) {
  return isNull ? kNullWide : kErrorWide;
}

// "s" and "S": a string of width StrT.
template <typename StrT>
void WriteStringArgument(FormatSink& sink, const StrT* text, int width, int precision,
                         unsigned flags) {
  if (reinterpret_cast<uintptr_t>(text) < 0x10000) text = Substitute(text, text == nullptr);
  const size_t length = BoundedLength(text, precision);
  const int n = ClipToRoom(sink, length);
  // An empty string writes nothing at all, not even pad blanks.
  if (n == 0) return;
  WriteText(sink, text, n, width, flags);
}

// "c": one character of the format's own width. It arrives promoted to int
// (reading it as wchar_t is undefined and aborts under some runtimes).
template <typename CharT>
void WriteCharacterArgument(FormatSink& sink, int width, unsigned flags, va_list* args) {
  const CharT ch = static_cast<CharT>(va_arg(*args, int));
  if (ClipToRoom(sink, 1) == 0) return;
  const int pad = width - 1;
  if (!(flags & FlagLeft) && pad >= 0) WritePadding(sink, ' ', pad);
  EmitOwn(sink, &ch, 1);
  if ((flags & FlagLeft) && pad >= 0) WritePadding(sink, ' ', pad);
}

inline bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

// Decimal digits, saturating at INT_MAX instead of wrapping.
template <typename CharT>
int ReadNumber(const CharT** position) {
  const CharT* p = *position;
  unsigned value = 0;
  while (IsDigit(static_cast<unsigned>(*p))) {
    const unsigned digit = static_cast<unsigned>(*p) - '0';
    value = value > (0x7FFFFFFFu - digit) / 10 ? 0x7FFFFFFFu : value * 10 + digit;
    ++p;
  }
  *position = p;
  return static_cast<int>(value);
}

template <typename CharT>
bool ParseFormatSpecT(const CharT** position, int* width, int* precision, CharT* lengthLetter,
                      unsigned* flags, va_list* args) {
  const CharT* p = *position + 1;
  unsigned f = 0;
  for (;; ++p) {
    const unsigned c = static_cast<unsigned>(*p);
    if (c == ' ') f |= FlagSpace;
    else if (c == '#') f |= FlagAlternate;
    else if (c == '+') f |= FlagPlus;
    else if (c == '-') f |= FlagLeft;
    else if (c == '0') f |= FlagZero;
    else if (c == ':') f |= FlagDecimalPoint;
    else break;
  }

  int w = -1;
  if (IsDigit(static_cast<unsigned>(*p))) {
    w = ReadNumber(&p);
  } else if (*p == '*') {
    ++p;
    w = va_arg(*args, int);
    if (w < 0) {
      f |= FlagLeft;
      w = w == INT32_MIN ? INT32_MAX : -w;
    }
  }

  int prec = -1;
  if (*p == '.') {
    ++p;
    if (IsDigit(static_cast<unsigned>(*p))) {
      prec = ReadNumber(&p);
    } else if (*p == '*') {
      ++p;
      prec = va_arg(*args, int);
      if (prec < 1) prec = 0;
    }
  }

  CharT length = 0;
  if (*p == 'L' || *p == 'l') length = *p++;

  *position = p;
  *width = w;
  *precision = prec;
  *lengthLetter = length;
  *flags = f;
  return true;
}

template <typename CharT, typename OtherT>
void FormatCoreT(FormatSink& sink, const CharT* format, va_list* args) {
  if (sink.count >= sink.limit || format == nullptr) return;
  const CharT* p = format;
  for (;;) {
    const CharT* run = p;
    while (*p != 0 && *p != '%') ++p;
    if (p != run) {
      EmitOwn(sink, run, static_cast<uint64_t>(p - run));
      if (sink.count >= sink.limit) return;
    }
    if (*p == 0) return;

    int width = -1;
    int precision = -1;
    CharT length = 0;
    unsigned flags = 0;
    ParseFormatSpec(&p, &width, &precision, &length, &flags, args);
    // A format that ends inside a conversion ends here: the terminator
    // is never stepped over.
    if (*p == 0) return;
    const char letter = static_cast<char>(static_cast<unsigned>(*p) & 0xFF);
    ++p;

    if (!FormatConversion(sink, letter, width, precision, static_cast<char>(length), flags,
                          args)) {
      if (letter == 's') {
        WriteStringArgument(sink, va_arg(*args, const CharT*), width, precision, flags);
      } else if (letter == 'S') {
        WriteStringArgument(sink, va_arg(*args, const OtherT*), width, precision, flags);
      } else if (letter == 'c') {
        WriteCharacterArgument<CharT>(sink, width, flags, args);
      }
    }
    if (sink.count >= sink.limit) return;
  }
}

// Reads the integer argument of d i u x X o b: 32 bits (sign- or
// zero-extended) unless "L" asks for 64.
uint64_t ReadIntegerArgument(char lengthLetter, bool isSigned, va_list* args) {
  if (lengthLetter == 'L') return static_cast<uint64_t>(va_arg(*args, long long));
  if (isSigned) return static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args, int)));
  return static_cast<uint64_t>(va_arg(*args, unsigned int));
}

}  // namespace

// ---- sinks ----------------------------------------------------------------

FormatSink FixedNarrowSink(char* out, uint64_t limit) {
  FormatSink sink{FixedNarrowWriteNarrow, FixedNarrowWriteWide, 0, limit, {nullptr}};
  sink.narrowCursor = out;
  return sink;
}

FormatSink FixedWideSink(wchar_t* out, uint64_t limit) {
  FormatSink sink{FixedWideWriteNarrow, FixedWideWriteWide, 0, limit, {nullptr}};
  sink.wideCursor = out;
  return sink;
}

FormatSink GrowNarrowSink(GrowBuffer& target, uint64_t limit) {
  FormatSink sink{GrowNarrowWriteNarrow, GrowNarrowWriteWide, 0, limit, {nullptr}};
  sink.buffer = &target;
  return sink;
}

FormatSink GrowWideSink(GrowBuffer& target, uint64_t limit) {
  FormatSink sink{GrowWideWriteNarrow, GrowWideWriteWide, 0, limit, {nullptr}};
  sink.buffer = &target;
  return sink;
}

// ---- shared operations ----------------------------------------------------

void FormatCore(FormatSink& sink, const char* format, va_list* args) {
  FormatCoreT<char, wchar_t>(sink, format, args);
}

void FormatCore(FormatSink& sink, const wchar_t* format, va_list* args) {
  FormatCoreT<wchar_t, char>(sink, format, args);
}

bool ParseFormatSpec(const char** position, int* width, int* precision, char* lengthLetter,
                     unsigned* flags, va_list* args) {
  return ParseFormatSpecT(position, width, precision, lengthLetter, flags, args);
}

bool ParseFormatSpec(const wchar_t** position, int* width, int* precision,
                     wchar_t* lengthLetter, unsigned* flags, va_list* args) {
  return ParseFormatSpecT(position, width, precision, lengthLetter, flags, args);
}

void WritePadding(FormatSink& sink, char ch, int n) {
  if (n < 0) ReportAssertFailure(kUnit, kNegativePaddingLine);
  n = ClipToRoom(sink, static_cast<uint64_t>(n));
  if (n == 0) return;
  char block[kPadBlock];
  memset(block, ch, static_cast<size_t>(n < kPadBlock ? n : kPadBlock));
  while (n > 0) {
    const int chunk = n < kPadBlock ? n : kPadBlock;
    if (EmitNarrow(sink, block, static_cast<uint64_t>(chunk)) != chunk) return;
    n -= chunk;
  }
}

void WriteText(FormatSink& sink, const char* text, int n, int width, unsigned flags) {
  n = n > 0 ? ClipToRoom(sink, static_cast<uint64_t>(n)) : 0;
  if (n == 0) return;
  int64_t pad = static_cast<int64_t>(width) - n;
  if (!(flags & FlagLeft)) {
    if (pad >= 0) WritePadding(sink, ' ', static_cast<int>(pad));
    pad = 0;
  }
  EmitNarrow(sink, text, static_cast<uint64_t>(n));
  if (pad >= 0) WritePadding(sink, ' ', static_cast<int>(pad));
}

void WriteText(FormatSink& sink, const wchar_t* text, int n, int width, unsigned flags) {
  n = n > 0 ? ClipToRoom(sink, static_cast<uint64_t>(n)) : 0;
  if (n == 0) return;
  int64_t pad = static_cast<int64_t>(width) - n;
  if (!(flags & FlagLeft)) {
    if (pad >= 0) WritePadding(sink, ' ', static_cast<int>(pad));
    pad = 0;
  }
  EmitWide(sink, text, static_cast<uint64_t>(n));
  if (pad >= 0) WritePadding(sink, ' ', static_cast<int>(pad));
}

void WriteInteger(FormatSink& sink, uint64_t value, int base, int width, int precision,
                  unsigned flags) {
  if (base < 2 || base > 36) return;
  const char* table = (flags & FlagUpper) ? kDigitsUpper : kDigitsLower;
  if ((flags & FlagDecimalPoint) && precision < 0) {
    // ":" without a precision: the width digits count the decimals ("%:2d"
    // shows 314 as 3.14); without them there are none ("%:0d" shows 12 as
    // "12.", the "0" being the zero flag).
    precision = width < 0 ? 0 : width;
    width = -1;
  }

  char sign = 0;
  if (flags & FlagSigned) {
    if (static_cast<int64_t>(value) < 0) {
      value = 0 - value;
      sign = '-';
    } else if (flags & FlagPlus) {
      sign = '+';
    } else if (flags & FlagSpace) {
      sign = '0';
    }
  }
  int64_t widthLeft = width;
  if (sign) --widthLeft;
  if (flags & FlagAlternate) widthLeft -= 2;

  // The field is filled from its end; three places in front of it take the
  // sign and "0x" when they go out in the same write.
  char buffer[kDigitField + 3];
  char* const end = buffer + sizeof buffer;
  char* p = end;
  const uint64_t b = static_cast<uint64_t>(base);
  do {
    *--p = table[value % b];
    value /= b;
  } while (value != 0);
  int digits = static_cast<int>(end - p);

  const bool decimalPoint = (flags & FlagDecimalPoint) != 0;
  // Precisions beyond the field are clamped to it.
  const int maxPrecision = decimalPoint ? kDigitField - 2 : kDigitField;
  if (precision > maxPrecision) precision = maxPrecision;

  if (!decimalPoint) {
    while (digits < precision) {
      *--p = '0';
      ++digits;
    }
  } else if (digits > precision) {
    // "." before the last precision digits.
    memmove(p - 1, p, static_cast<size_t>(digits - precision));
    --p;
    end[-precision - 1] = '.';
  } else {
    while (digits < precision) {
      *--p = '0';
      ++digits;
    }
    *--p = '.';
    *--p = '0';
  }
  const int fieldLength = static_cast<int>(end - p);
  int64_t pad = widthLeft - fieldLength;

  if (!(flags & (FlagLeft | FlagZero))) {
    if (pad > 0) WritePadding(sink, ' ', static_cast<int>(pad));
    pad = 0;
  }
  char prefix[3];
  int prefixLength = 0;
  if (sign) prefix[prefixLength++] = sign;
  if (flags & FlagAlternate) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = 'x';
  }
  if ((flags & FlagZero) && pad > 0) {
    EmitNarrow(sink, prefix, static_cast<uint64_t>(prefixLength));
    WritePadding(sink, '0', static_cast<int>(pad));
    pad = 0;
  } else {
    // Sign and "0x" join the field: one writer call for the whole number.
    p -= prefixLength;
    memcpy(p, prefix, static_cast<size_t>(prefixLength));
  }
  EmitNarrow(sink, p, static_cast<uint64_t>(end - p));
  if (pad > 0) WritePadding(sink, ' ', static_cast<int>(pad));
}

// ---- conversion dispatcher -------------------------------------------------

bool FormatConversion(FormatSink& sink, char letter, int width, int precision,
                      char lengthLetter, unsigned flags, va_list* args) {
  switch (letter) {
    case '%':
      EmitNarrow(sink, "%", 1);
      return true;
    case 'd':
    case 'i':
      WriteInteger(sink, ReadIntegerArgument(lengthLetter, true, args), 10, width, precision,
                   flags | FlagSigned);
      return true;
    case 'u':
      WriteInteger(sink, ReadIntegerArgument(lengthLetter, false, args), 10, width, precision,
                   flags);
      return true;
    case 'x':
      WriteInteger(sink, ReadIntegerArgument(lengthLetter, false, args), 16, width, precision,
                   flags);
      return true;
    case 'X':
      WriteInteger(sink, ReadIntegerArgument(lengthLetter, false, args), 16, width, precision,
                   flags | FlagUpper);
      return true;
    case 'o':
      WriteInteger(sink, ReadIntegerArgument(lengthLetter, false, args), 8, width, precision,
                   flags);
      return true;
    case 'b':
      WriteInteger(sink, ReadIntegerArgument(lengthLetter, false, args), 2, width, precision,
                   flags);
      return true;
    case 'p': {
      // A pointer is read at its own size: on x86 reading 64 bits would
      // swallow the next argument as well.
      const uintptr_t pointer = reinterpret_cast<uintptr_t>(va_arg(*args, const void*));
      WriteInteger(sink, static_cast<uint64_t>(pointer), 16, width, precision < 0 ? 16 : precision,
                   flags | FlagAlternate);
      return true;
    }
    case 'm': {
      const char* bytes = va_arg(*args, const char*);
      size_t n;
      if (bytes == nullptr) {
        bytes = kNullNarrow;
        n = sizeof kNullNarrow - 1;
      } else {
        // Without a precision there is no byte count: up to the NUL then.
        n = precision >= 0 ? static_cast<size_t>(precision) : strlen(bytes);
      }
      WriteText(sink, bytes, ClipToRoom(sink, n), width, flags);
      return true;
    }
    case 'e':
    case 'U': {
      const char* text = va_arg(*args, const char*);
      size_t n;
      if (text == nullptr) {
        text = kNullNarrow;
        n = sizeof kNullNarrow - 1;
        if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
      } else {
        n = precision >= 0 ? static_cast<size_t>(precision) : strlen(text);
      }
      const int count = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
      if (letter == 'e') {
        WriteHexEscaped(sink, text, count);
      } else {
        WriteUrlEscaped(sink, text, count);
      }
      return true;
    }
    case 'f':
      WriteDouble(sink, va_arg(*args, double), width, precision, flags);
      return true;
    case 'B': {
      const auto* bytes = va_arg(*args, const std::vector<uint8_t>*);
      if (bytes == nullptr) return true;
      const size_t shown = bytes->size() < kMaxBytesShown ? bytes->size() : kMaxBytesShown;
      for (size_t i = 0; i < shown && sink.count < sink.limit; ++i) {
        WriteInteger(sink, (*bytes)[i], 16, 1, 2, flags | FlagUpper);
      }
      return true;
    }
    case 'H':
    case 'h': {
      const auto* bytes = va_arg(*args, const uint8_t*);
      if (bytes == nullptr) return true;
      const unsigned wordFlags = letter == 'H' ? flags | FlagUpper : flags;
      for (int i = 0; i < 20; i += 4) {
        const uint32_t word = static_cast<uint32_t>(bytes[i]) << 24 |
                              static_cast<uint32_t>(bytes[i + 1]) << 16 |
                              static_cast<uint32_t>(bytes[i + 2]) << 8 | bytes[i + 3];
        WriteInteger(sink, word, 16, -1, 8, wordFlags);
      }
      return true;
    }
    case 'D':
      WriteBencDump(sink, va_arg(*args, const BencEntity*), flags);
      return true;
    case 'I':
      WriteIPv4(sink, va_arg(*args, uint32_t), width, precision, flags);
      return true;
    case 'V': {
      const auto* bytes = va_arg(*args, const uint8_t*);
      if (bytes == nullptr) {
        WriteText(sink, kNullNarrow, sizeof kNullNarrow - 1, width, flags);
        return true;
      }
      uint8_t address[16];
      memcpy(address, bytes, sizeof address);
      WriteIPv6(sink, address, width, precision, flags);
      return true;
    }
    case 'a':
    case 'A': {
      const auto* address = va_arg(*args, const SocketAddress*);
      if (address == nullptr) {
        WriteText(sink, kNullNarrow, sizeof kNullNarrow - 1, width, flags);
        return true;
      }
      WriteSocketAddress(sink, *address, width, precision,
                         letter == 'A' ? flags | FlagWithPort : flags);
      return true;
    }
    case 'Z':
    case 'z':
      WriteByteSize(sink, va_arg(*args, long long), width,
                    letter == 'z' ? flags | FlagAlwaysScaled : flags);
      return true;
    default:
      return false;
  }
}

// ---- entry points ---------------------------------------------------------

int FormatToBufferVW(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  const uint64_t limit = size - 1 < kMaxFixedLimit ? size - 1 : kMaxFixedLimit;
  FormatSink sink = FixedWideSink(buffer, limit);
  va_list ap;
  va_copy(ap, args);
  FormatCore(sink, format, &ap);
  va_end(ap);
  buffer[sink.count] = L'\0';
  return static_cast<int>(sink.count);
}

int FormatToBufferVA(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  const uint64_t limit = size - 1 < kMaxFixedLimit ? size - 1 : kMaxFixedLimit;
  FormatSink sink = FixedNarrowSink(buffer, limit);
  va_list ap;
  va_copy(ap, args);
  FormatCore(sink, format, &ap);
  va_end(ap);
  buffer[sink.count] = '\0';
  return static_cast<int>(sink.count);
}

int FormatToBufferW(wchar_t* buffer, size_t size, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = FormatToBufferVW(buffer, size, format, ap);
  va_end(ap);
  return n;
}

int FormatToBufferA(char* buffer, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = FormatToBufferVA(buffer, size, format, ap);
  va_end(ap);
  return n;
}

wchar_t* FormatAllocW(const wchar_t* format, va_list args) {
  GrowBuffer buffer;
  FormatSink sink = GrowWideSink(buffer, kFormatAllocLimit);
  va_list ap;
  va_copy(ap, args);
  FormatCore(sink, format, &ap);
  va_end(ap);
  return buffer.DetachWide();
}

char* FormatAllocA(const char* format, va_list args) {
  GrowBuffer buffer;
  FormatSink sink = GrowNarrowSink(buffer, kFormatAllocLimit);
  va_list ap;
  va_copy(ap, args);
  FormatCore(sink, format, &ap);
  va_end(ap);
  return buffer.Detach();
}

void AppendFormatV(GrowBuffer& target, const char* format, va_list args) {
  // Formatted apart and appended with one copy, so the target grows once.
  char text[kAppendFormatLimit + 1];
  const int n = FormatToBufferVA(text, sizeof text, format, args);
  if (n > 0) target.Append(text, static_cast<size_t>(n), 1);
}

void GrowBuffer::AppendFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  AppendFormatV(*this, format, ap);
  va_end(ap);
}

// The string forms give what the allocating forms would give, NUL cut
// included. Most texts are short: they are formatted on the stack first
// and only a text that fills that buffer is formatted again on the heap.
std::string FormatToStdStringV(const char* format, va_list args) {
  char text[kStackTextSize];
  FormatSink sink = FixedNarrowSink(text, sizeof text);
  va_list ap;
  va_copy(ap, args);
  FormatCore(sink, format, &ap);
  va_end(ap);
  if (sink.count < sizeof text) return std::string(text, strnlen(text, sink.count));
  return AdoptNarrowString(FormatAllocA(format, args));
}

std::wstring FormatToStdWStringV(const wchar_t* format, va_list args) {
  wchar_t text[kStackTextSize];
  FormatSink sink = FixedWideSink(text, kStackTextSize);
  // Narrow text widened the way the growing wide sink widens it.
  sink.writeNarrow = GrowWideWriteNarrowFixed;
  va_list ap;
  va_copy(ap, args);
  FormatCore(sink, format, &ap);
  va_end(ap);
  if (sink.count < kStackTextSize) return std::wstring(text, wcsnlen(text, sink.count));
  return AdoptWideString(FormatAllocW(format, args));
}

std::string FormatToStdString(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatToStdStringV(format, ap);
  va_end(ap);
  return text;
}

std::wstring FormatToStdWString(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::wstring text = FormatToStdWStringV(format, ap);
  va_end(ap);
  return text;
}
