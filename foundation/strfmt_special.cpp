// The formatter's conversions of our own: percent and URL escapes, byte
// sizes with a unit of powers of 1,024 (texts supplied per DLL), IPv4, IPv6
// and socket addresses, doubles in fixed point, and the readable dump of a
// bencode dictionary behind %D. Each writes through the sink of the call and
// clips every write to its room, like the writers of strfmt.cpp.
//
// winsock2 must come before anything that pulls in windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cmath>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/BencEntity.h"
#include "foundation/strfmt.h"

namespace {

constexpr char kUnit[] = "strfmt";
// Line numbers the assertion reports of this unit have always carried.
constexpr int kUrlEscapeLine = 553;
constexpr int kHexEscapeLine = 582;

constexpr char kHexLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kErrorText[] = "<ERROR>";

// Input bytes escaped per writer call; the output of one block is three
// times as long.
constexpr int kEscapeBlock = 512;

// Room for any text inet_ntop gives for an IPv6 address, including the
// forms that end in a dotted IPv4 part (up to 45 characters).
constexpr size_t kIPv6TextSize = INET6_ADDRSTRLEN;

// ---- escapes --------------------------------------------------------------

inline bool IsUrlSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
}

void WriteEscaped(FormatSink& sink, const char* text, int n, bool url, int assertLine) {
  if (n == 0) return;
  if (n < 0) ReportAssertFailure(kUnit, assertLine);
  // At most as many input bytes as the room holds characters.
  n = ClipToRoom(sink, static_cast<uint64_t>(n));
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  char out[3 * kEscapeBlock];
  while (n > 0 && sink.count < sink.limit) {
    const int take = n < kEscapeBlock ? n : kEscapeBlock;
    int k = 0;
    for (int i = 0; i < take; ++i) {
      const unsigned char c = in[i];
      if (url && IsUrlSafe(c)) {
        out[k++] = static_cast<char>(c);
      } else {
        out[k++] = '%';
        out[k++] = kHexLower[c >> 4];
        out[k++] = kHexLower[c & 0x0F];
      }
    }
    EmitNarrow(sink, out, static_cast<uint64_t>(k));
    in += take;
    n -= take;
  }
}

// Blanks after what this conversion wrote, up to the width.
void PadAfter(FormatSink& sink, uint64_t start, int width) {
  const uint64_t written = sink.count - start;
  if (width > 0 && static_cast<uint64_t>(width) > written) {
    WritePadding(sink, ' ', static_cast<int>(static_cast<uint64_t>(width) - written));
  }
}

// ---- byte sizes -----------------------------------------------------------

const wchar_t* const kFixedUnitTexts[] = {L"B", L"kB", L"MB", L"GB", L"TB", L"PB", L"EB"};

// Written once at start-up by the DLL, read by any formatting thread; held
// as a data pointer so the Interlocked pointer operations apply to it.
void* volatile g_unitTextHook = nullptr;

const wchar_t* UnitText(ByteSizeUnit unit) {
  const ByteSizeUnitTextHook hook = GetByteSizeUnitTextHook();
  const wchar_t* text = hook != nullptr ? hook(unit) : FixedByteSizeUnitText(unit);
  return text != nullptr ? text : L"";
}

int32_t ClampToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Chooses the unit and the hundredths of it. The ranges are tested on
// v * 100; counts whose hundredfold leaves the int64 range are computed
// without forming that product.
void ChooseByteSizeUnit(int64_t v, bool alwaysScaled, ByteSizeUnit* unit, int32_t* hundredths) {
  constexpr int64_t kMaxScalable = INT64_MAX / 100;
  if (v > kMaxScalable) {
    // Far beyond the petabyte row: exabytes, from the top bits.
    const uint64_t u = static_cast<uint64_t>(v);
    const uint64_t whole = u >> 60;
    const uint64_t part = ((u & ((uint64_t{1} << 60) - 1)) >> 30) * 100 >> 30;
    *unit = ByteSizeUnitEB;
    *hundredths = static_cast<int32_t>(whole * 100 + part);
    return;
  }
  // Negative counts: the product saturates instead of overflowing.
  const int64_t scaled = v < INT64_MIN / 100 ? INT64_MIN : v * 100;
  struct Row {
    int64_t below;
    int shift;
    ByteSizeUnit unit;
  };
  static constexpr Row kRows[] = {
      {int64_t{100} << 20, 10, ByteSizeUnitKB}, {int64_t{100} << 30, 20, ByteSizeUnitMB},
      {int64_t{100} << 40, 30, ByteSizeUnitGB}, {int64_t{100} << 50, 40, ByteSizeUnitTB},
      {int64_t{1} << 62, 50, ByteSizeUnitPB},
  };
  if (!alwaysScaled && scaled < 102400) {
    *unit = ByteSizeUnitB;
    *hundredths = ClampToInt32(v);
    return;
  }
  for (const Row& row : kRows) {
    if (scaled < row.below) {
      *unit = row.unit;
      *hundredths = ClampToInt32(scaled >> row.shift);
      return;
    }
  }
  *unit = ByteSizeUnitEB;
  *hundredths = ClampToInt32(scaled >> 60);
}

// ---- doubles --------------------------------------------------------------

// Decimal digits of an integral double of 2^64 or more, exactly: the value
// is m * 2^e with a 53-bit m, multiplied out in base 10^9.
int LargeIntegerDigits(double value, char* out, int size) {
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);
  uint64_t m = static_cast<uint64_t>(std::ldexp(mantissa, 53));
  int shift = exponent - 53;
  constexpr uint32_t kBase = 1000000000u;
  uint32_t limbs[40];
  int count = 0;
  while (m != 0) {
    limbs[count++] = static_cast<uint32_t>(m % kBase);
    m /= kBase;
  }
  while (shift > 0) {
    const int step = shift < 28 ? shift : 28;
    uint64_t carry = 0;
    for (int i = 0; i < count; ++i) {
      const uint64_t x = (static_cast<uint64_t>(limbs[i]) << step) + carry;
      limbs[i] = static_cast<uint32_t>(x % kBase);
      carry = x / kBase;
    }
    while (carry != 0 && count < 40) {
      limbs[count++] = static_cast<uint32_t>(carry % kBase);
      carry /= kBase;
    }
    shift -= step;
  }
  int k = 0;
  for (int i = count - 1; i >= 0; --i) {
    char group[10];
    int g = 0;
    uint32_t limb = limbs[i];
    do {
      group[g++] = static_cast<char>('0' + limb % 10);
      limb /= 10;
    } while (limb != 0);
    if (i != count - 1) {
      while (g < 9) group[g++] = '0';
    }
    while (g > 0 && k < size) out[k++] = group[--g];
  }
  return k;
}

}  // namespace

// ---- escapes --------------------------------------------------------------

void WriteHexEscaped(FormatSink& sink, const char* text, int n) {
  WriteEscaped(sink, text, n, false, kHexEscapeLine);
}

void WriteUrlEscaped(FormatSink& sink, const char* text, int n) {
  WriteEscaped(sink, text, n, true, kUrlEscapeLine);
}

// ---- byte sizes -----------------------------------------------------------

const wchar_t* FixedByteSizeUnitText(ByteSizeUnit unit) {
  return (unit >= ByteSizeUnitB && unit <= ByteSizeUnitEB) ? kFixedUnitTexts[unit] : L"";
}

void SetByteSizeUnitTextHook(ByteSizeUnitTextHook hook) {
  InterlockedExchangePointer(&g_unitTextHook, reinterpret_cast<void*>(hook));
}

ByteSizeUnitTextHook GetByteSizeUnitTextHook() {
  return reinterpret_cast<ByteSizeUnitTextHook>(
      InterlockedCompareExchangePointer(&g_unitTextHook, nullptr, nullptr));
}

void WriteByteSize(FormatSink& sink, int64_t count, int width, unsigned flags) {
  const uint64_t start = sink.count;
  ByteSizeUnit unit;
  int32_t d;
  ChooseByteSizeUnit(count, (flags & FlagAlwaysScaled) != 0, &unit, &d);

  const unsigned numberFlags = (flags & ~FlagAlternate) | FlagSigned;
  const auto value = [](int64_t x) { return static_cast<uint64_t>(x); };
  if (unit == ByteSizeUnitB) {
    WriteInteger(sink, value(d), 10, -1, -1, numberFlags);
  } else if (!(flags & FlagAlternate) || d == 0) {
    WriteInteger(sink, value(d / 10), 10, -1, 1, numberFlags | FlagDecimalPoint);
  } else if (d < 1000) {
    WriteInteger(sink, value(d), 10, -1, 2, numberFlags | FlagDecimalPoint);
  } else if (d < 10000) {
    WriteInteger(sink, value(d / 10), 10, -1, 1, numberFlags | FlagDecimalPoint);
  } else {
    WriteInteger(sink, value(d / 100), 10, -1, -1, numberFlags);
  }
  EmitWide(sink, L" ", 1);
  const wchar_t* text = UnitText(unit);
  EmitWide(sink, text, wcslen(text));
  PadAfter(sink, start, width);
}

// ---- addresses ------------------------------------------------------------

SocketAddress::SocketAddress(uint32_t ipv4, uint16_t portNumber)
    : family(AF_INET), address{}, port(portNumber), extra(0) {
  address[10] = 0xFF;
  address[11] = 0xFF;
  address[12] = static_cast<uint8_t>(ipv4 >> 24);
  address[13] = static_cast<uint8_t>(ipv4 >> 16);
  address[14] = static_cast<uint8_t>(ipv4 >> 8);
  address[15] = static_cast<uint8_t>(ipv4);
}

SocketAddress::SocketAddress() : family(AF_INET6), address{}, port(0), extra(0) {}

void WriteIPv4(FormatSink& sink, uint32_t address, int width, int precision, unsigned flags) {
  const uint64_t start = sink.count;
  unsigned octetFlags = flags & ~(FlagLeft | FlagZero);
  int octetWidth = 0;
  int totalWidth = width;
  if (flags & FlagZero) {
    if ((flags & FlagLeft) && width != 0) {
      octetFlags |= FlagLeft | FlagZero;
      octetWidth = 3;
    } else {
      octetFlags |= FlagZero;
      octetWidth = width;
      totalWidth = 0;
    }
  } else {
    octetFlags |= flags & FlagLeft;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    WriteInteger(sink, (address >> shift) & 0xFF, 10, octetWidth, precision, octetFlags);
    if (shift != 0) EmitNarrow(sink, ".", 1);
  }
  PadAfter(sink, start, totalWidth);
}

namespace {

// inet_ntop of an IPv6 address, cut to the precision; "<ERROR>" on failure.
int IPv6Text(const uint8_t address[16], int precision, char* out) {
  in6_addr raw;
  memcpy(&raw, address, sizeof raw);
  const char* text = inet_ntop(AF_INET6, &raw, out, kIPv6TextSize);
  if (text == nullptr) {
    memcpy(out, kErrorText, sizeof kErrorText);
  }
  int n = static_cast<int>(strlen(out));
  if (precision >= 0 && precision < n) n = precision;
  return n;
}

bool IsIPv4Mapped(const uint8_t address[16]) {
  for (int i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  return address[10] == 0xFF && address[11] == 0xFF;
}

}  // namespace

void WriteIPv6(FormatSink& sink, const uint8_t address[16], int width, int precision,
               unsigned flags) {
  char text[kIPv6TextSize];
  const int n = IPv6Text(address, precision, text);
  WriteText(sink, text, ClipToRoom(sink, static_cast<uint64_t>(n)), width, flags);
}

void WriteSocketAddress(FormatSink& sink, const SocketAddress& address, int width,
                        int precision, unsigned flags) {
  const uint64_t start = sink.count;
  const bool withPort = (flags & FlagWithPort) != 0;
  const unsigned valueFlags = flags & ~FlagWithPort;
  int family = address.family;
  if (family != AF_INET && IsIPv4Mapped(address.address)) family = AF_INET;

  if (family == AF_INET) {
    const uint32_t ipv4 = static_cast<uint32_t>(address.address[12]) << 24 |
                          static_cast<uint32_t>(address.address[13]) << 16 |
                          static_cast<uint32_t>(address.address[14]) << 8 | address.address[15];
    WriteIPv4(sink, ipv4, 0, precision, valueFlags);
  } else {
    if (withPort) EmitNarrow(sink, "[", 1);
    char text[kIPv6TextSize];
    const int n = IPv6Text(address.address, precision, text);
    WriteText(sink, text, ClipToRoom(sink, static_cast<uint64_t>(n)), 0, valueFlags);
    if (withPort) EmitNarrow(sink, "]", 1);
  }
  if (withPort) {
    EmitNarrow(sink, ":", 1);
    WriteInteger(sink, address.port, 10, 0, precision, valueFlags);
  }
  PadAfter(sink, start, width);
}

// ---- doubles --------------------------------------------------------------

void WriteDouble(FormatSink& sink, double x, int width, int precision, unsigned flags) {
  const uint64_t start = sink.count;
  // Fraction digits come from the double's own precision; more are zeros.
  constexpr int kExactDigits = 17;
  constexpr int kMaxPrecision = 100;
  const int p = precision < 0 ? 6 : (precision > kMaxPrecision ? kMaxPrecision : precision);

  char sign = 0;
  if (x < 0) {
    sign = '-';
  } else if (flags & FlagPlus) {
    sign = '+';
  } else if (flags & FlagSpace) {
    sign = '0';  // the blank flag's sign, as for integers
  }
  if (std::isnan(x)) {
    EmitNarrow(sink, "nan", 3);
    PadAfter(sink, start, width);
    return;
  }
  if (sign) EmitNarrow(sink, &sign, 1);
  if (std::isinf(x)) {
    EmitNarrow(sink, "inf", 3);
    PadAfter(sink, start, width);
    return;
  }

  const double magnitude = std::fabs(x);
  double whole = std::trunc(magnitude);
  const long double fraction = static_cast<long double>(magnitude) - whole;
  const int exact = p < kExactDigits ? p : kExactDigits;
  uint64_t scale = 1;
  for (int i = 0; i < exact; ++i) scale *= 10;
  uint64_t digits = static_cast<uint64_t>(fraction * scale + 0.5L);
  if (digits >= scale) {
    // Rounding carried into the integer part (0.9999999 -> 1.000000).
    digits -= scale;
    whole += 1.0;
  }

  if (whole < 18446744073709551616.0) {
    WriteInteger(sink, static_cast<uint64_t>(whole), 10, -1, -1, 0);
  } else {
    char text[400];
    const int n = LargeIntegerDigits(whole, text, sizeof text);
    EmitNarrow(sink, text, static_cast<uint64_t>(n));
  }
  if (p > 0) {
    EmitNarrow(sink, ".", 1);
    WriteInteger(sink, digits, 10, -1, exact, 0);
    WritePadding(sink, '0', p - exact);
  }
  PadAfter(sink, start, width);
}

// ---- bencode dump ---------------------------------------------------------

namespace {

// How the dump shows the string value of a dictionary key: searched in this
// order, the first equal name wins; other keys show quoted escaped text.
enum DisplayMode : int { DisplayText = 0, DisplayHex = 1, DisplayMasked = 2 };

struct KeyDisplayRow {
  DisplayMode mode;
  const char* const* names;
};
const char* const kHexKeys[] = {"share", "peer", "tree_hash", "pieces_hash",      "hash", "pk",
                                "p",     "sig",  "owner",     "have_pieces_hash", nullptr};
const char* const kMaskedKeys[] = {"secret", nullptr};
const KeyDisplayRow kBencKeyDisplayModes[] = {{DisplayHex, kHexKeys},
                                              {DisplayMasked, kMaskedKeys}};

int DisplayModeOfKey(const ByteBuffer& key) {
  // A key's name is its bytes up to its first NUL.
  const size_t length = key.data != nullptr ? strnlen(key.data, key.length) : 0;
  for (const KeyDisplayRow& row : kBencKeyDisplayModes) {
    for (const char* const* name = row.names; *name != nullptr; ++name) {
      if (strlen(*name) == length && memcmp(*name, key.data, length) == 0) return row.mode;
    }
  }
  return DisplayText;
}

// Every byte goes through ByteBuffer::AppendBytes, which copies a borrowed
// block before writing to it.
void AppendText(ByteBuffer& out, const char* text) { out.AppendBytes(text, strlen(text)); }
void AppendChar(ByteBuffer& out, char c) { out.AppendBytes(&c, 1); }

void AppendFormatted(ByteBuffer& out, const char* format, int value) {
  char text[32];
  const int n = FormatToBufferA(text, sizeof text, format, value);
  out.AppendBytes(text, static_cast<size_t>(n));
}

bool IsContainer(BencType type) {
  return type == BencType::List || type == BencType::GeneratedList || type == BencType::Dict;
}

// Containers deeper than this print as "..." (the reader accepts no
// deeper values; built ones may be): the stack stays bounded.
void PrintAtDepth(ByteBuffer& out, const BencEntity& value, int mode, size_t depth) {
  const BencType type = value.GetType();
  if (IsContainer(type) && depth > kBencMaxDepth) {
    AppendText(out, "...");
    return;
  }
  switch (type) {
    case BencType::Int:
    case BencType::Int64: {
      char text[64];
      const int n = FormatToBufferA(text, sizeof text, "%Ld", static_cast<long long>(value.GetInt64()));
      out.AppendBytes(text, static_cast<size_t>(n));
      return;
    }
    case BencType::String: {
      const ByteBuffer* bytes = value.GetStringBuffer();
      const char* data = bytes != nullptr ? bytes->data : nullptr;
      const size_t length = bytes != nullptr ? bytes->length : 0;
      if (mode == DisplayHex) {
        AppendHexQuoted(out, data, length);
      } else if (mode == DisplayMasked) {
        AppendText(out, "***");
      } else {
        AppendJsonString(out, data, length);
      }
      return;
    }
    case BencType::List:
    case BencType::GeneratedList: {
      AppendText(out, "[ ");
      const uint64_t count = value.GetListCount();
      for (uint64_t i = 0; i < count; ++i) {
        if (i != 0) AppendText(out, ", ");
        const BencEntity* item = value.GetListItem(i);
        if (item != nullptr) PrintAtDepth(out, *item, DisplayText, depth + 1);
      }
      AppendText(out, " ]");
      return;
    }
    case BencType::Dict: {
      AppendText(out, "{ ");
      const BencDict* dict = value.GetDict();
      if (dict != nullptr) {
        bool first = true;
        for (const auto& entry : dict->entries) {
          if (!first) AppendText(out, ", ");
          first = false;
          AppendJsonString(out, entry.first.data, entry.first.length);
          AppendText(out, ": ");
          PrintAtDepth(out, entry.second, DisplayModeOfKey(entry.first), depth + 1);
        }
      }
      AppendText(out, " }");
      return;
    }
    case BencType::Bool:
      AppendText(out, value.GetBool() ? "true" : "false");
      return;
    default:
      return;  // empty, unused and integer-as-text values print nothing
  }
}

}  // namespace

void AppendJsonString(ByteBuffer& out, const char* bytes, size_t n) {
  // A dump into a borrowed buffer has always written its escapes in octal.
  const bool octal = out.borrowed;
  AppendChar(out, '"');
  if (bytes != nullptr) {
    size_t i = 0;
    while (i < n) {
      size_t run = i;
      while (run < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[run]);
        if (c < 0x20 || c > 0x7F || c == '"' || c == '\\') break;
        ++run;
      }
      if (run > i) {
        out.AppendBytes(bytes + i, run - i);
        i = run;
        continue;
      }
      const unsigned char c = static_cast<unsigned char>(bytes[i++]);
      char escape[2] = {'\\', 0};
      switch (c) {
        case 0x08: escape[1] = 'b'; break;
        case 0x09: escape[1] = 't'; break;
        case 0x0A: escape[1] = 'n'; break;
        case 0x0C: escape[1] = 'f'; break;
        case 0x0D: escape[1] = 'r'; break;
        case '"': escape[1] = '"'; break;
        case '\\': escape[1] = '\\'; break;
        default: break;
      }
      if (escape[1] != 0) {
        out.AppendBytes(escape, 2);
      } else {
        // The byte as a signed char widened to int, as the dump has always
        // shown it: 0x80..0xFF come out as u00ffffff80..u00ffffffff.
        AppendChar(out, '\\');
        AppendFormatted(out, octal ? "u0%03o" : "u00%02x", static_cast<signed char>(c));
      }
    }
  }
  AppendChar(out, '"');
}

void AppendHexQuoted(ByteBuffer& out, const char* bytes, size_t n) {
  AppendChar(out, '"');
  if (bytes != nullptr) {
    for (size_t i = 0; i < n; ++i) {
      // Signed char widened to int, no leading zeros: 0x05 is "5", 0xAB
      // "FFFFFFAB" (the form readers of these dumps know).
      AppendFormatted(out, "%X", static_cast<signed char>(bytes[i]));
    }
  }
  AppendChar(out, '"');
}

void PrintBencValue(ByteBuffer& out, const BencEntity& value, int displayMode) {
  PrintAtDepth(out, value, displayMode, 1);
}

std::string FormatBencValue(const BencEntity& value) {
  ByteBuffer buffer;
  buffer.Reserve(4096);
  PrintBencValue(buffer, value, DisplayText);
  return AdoptNarrowString(buffer.Detach());
}

void WriteBencDump(FormatSink& sink, const BencEntity* value, unsigned flags) {
  if (value == nullptr) return;
  if (value->GetType() != BencType::Dict) {
    constexpr char kInvalid[] = "invalid";
    WriteText(sink, kInvalid, ClipToRoom(sink, sizeof kInvalid - 1), sizeof kInvalid - 1,
              flags | FlagUpper);
    return;
  }
  const std::string text = FormatBencValue(*value);
  const int n = ClipToRoom(sink, text.size());
  WriteText(sink, text.data(), n, n, flags | FlagUpper);
}
