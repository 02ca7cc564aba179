// The library's own printf-like formatter.
//
// One engine reads a narrow (char) or wide (wchar_t) format string and writes
// through a FormatSink, whose two writer functions decide where the text goes
// and how narrow and wide text reach the width of the output. The entry points
// format into a caller's fixed buffer (silently truncated, always terminated),
// into a growing heap block (at most 1,048,576 characters), onto the end of a
// byte GrowBuffer, or into a std::string / std::wstring.
//
// Conversions, besides the usual d i u x X o c s S %:
//   b   base 2                    p   pointer (read at pointer size), "0x" + 16 digits
//   m   exactly precision bytes   ":" flag: the last precision digits are decimals;
//                                     without a precision the width counts them
//                                     ("%:2d" and "%:.2d" both show 314 as 3.14)
//   e   every byte as %xx         U   URL escape
//   B   std::vector<uint8_t>*     H h 20-byte value in hex
//   D   BencEntity* dump          I   IPv4 (uint32, host order)
//   V   16-byte IPv6 address      a A SocketAddress* (A with port)
//   Z z int64 byte size + unit    f   double, fixed point
// "s" takes a string of the format string's own width, "S" one of the other
// width; "L" before an integer conversion takes a 64-bit argument, "l" changes
// nothing. A null string prints "<NULL>", a pointer value below 0x10000
// "<ERROR>". No code page is converted anywhere: narrow text goes byte by
// byte. Do not mark callers with printf format attributes: the conversions
// above are not printf's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Strings.h"

class BencEntity;
struct ByteBuffer;

// ---------------------------------------------------------------------------
// Output record

struct FormatSink;
using FormatNarrowWriter = void (*)(FormatSink& sink, const char* text, int n);
using FormatWideWriter = void (*)(FormatSink& sink, const wchar_t* text, int n);

// The output of one formatting call. The writers never look at the limit:
// every operation clips what it is about to write to Room() first, calls the
// writer with the clipped count and then adds it to `count`, so `count` never
// exceeds `limit`.
struct FormatSink {
  FormatNarrowWriter writeNarrow;
  FormatWideWriter writeWide;
  uint64_t count;  // characters written, in units of the output
  uint64_t limit;  // the most characters that may be written
  union {
    char* narrowCursor;       // FixedNarrowSink: next free place
    wchar_t* wideCursor;      // FixedWideSink: next free place
    GrowBuffer* buffer;       // GrowNarrowSink / GrowWideSink: the target
  };

  uint64_t Room() const { return limit - count; }
};

// The four kinds of sink. The fixed ones write at `out` (no terminator);
// the growing ones append to `target`, whose elements are char
// (GrowNarrowSink) or wchar_t (GrowWideSink).
//  - narrow output of wide text keeps the low 8 bits of each UTF-16 unit;
//  - wide output of narrow text widens each byte as an unsigned value
//    (0xE9 -> U+00E9), in the fixed and the growing sinks alike.
FormatSink FixedNarrowSink(char* out, uint64_t limit);
FormatSink FixedWideSink(wchar_t* out, uint64_t limit);
FormatSink GrowNarrowSink(GrowBuffer& target, uint64_t limit);
FormatSink GrowWideSink(GrowBuffer& target, uint64_t limit);

// The flag bits of one conversion.
enum FormatFlags : unsigned {
  FlagLeft = 0x01,          // "-": pad after the text
  FlagPlus = 0x02,          // "+": "+" before a non-negative signed number
  FlagSpace = 0x04,         // " ": the character "0" as the sign of a non-negative number
  FlagAlternate = 0x08,     // "#": "0x" before an integer, in every base
  FlagZero = 0x10,          // "0": integers padded with "0" after sign / "0x"
  FlagUpper = 0x20,         // set by X, H, B, D: upper-case digits
  FlagSigned = 0x40,        // set by d, i: the integer is signed
  FlagDecimalPoint = 0x80,  // ":": the last precision digits are a decimal fraction
  FlagWithPort = 0x100,     // set by A
  FlagAlwaysScaled = 0x200, // set by z: never plain bytes
};

// Limit of the allocating entry points, in characters.
constexpr uint64_t kFormatAllocLimit = 0x100000;
// Most characters GrowBuffer::AppendFormat adds per call.
constexpr int kAppendFormatLimit = 32767;

// ---------------------------------------------------------------------------
// Entry points

// Heap block (malloc) holding the text and a NUL, at least 16 characters
// long; null only when the heap fails. Free with free.
wchar_t* FormatAllocW(const wchar_t* format, va_list args);
char* FormatAllocA(const char* format, va_list args);

// Format into buffer[0..size-1]: truncated silently, always terminated when
// size >= 1. Return the number of characters stored (not the number the whole
// text would need). A size of 0 stores nothing and returns 0.
int FormatToBufferVW(wchar_t* buffer, size_t size, const wchar_t* format, va_list args);
int FormatToBufferVA(char* buffer, size_t size, const char* format, va_list args);
int FormatToBufferW(wchar_t* buffer, size_t size, const wchar_t* format, ...);
int FormatToBufferA(char* buffer, size_t size, const char* format, ...);

// GrowBuffer::AppendFormat (declared in Strings.h) appends at most
// kAppendFormatLimit bytes of formatted text, without a terminator, to a
// buffer of char; AppendFormatV is its va_list form. Both append with
// GrowBuffer::Append, so they are not for a borrowed ByteBuffer.
void AppendFormatV(GrowBuffer& target, const char* format, va_list args);

// The text the allocating entry points give (at most 1,048,576 characters,
// cut at its first NUL).
std::string FormatToStdString(const char* format, ...);
std::wstring FormatToStdWString(const wchar_t* format, ...);
std::string FormatToStdStringV(const char* format, va_list args);
std::wstring FormatToStdWStringV(const wchar_t* format, va_list args);

// ---------------------------------------------------------------------------
// Building blocks shared by the conversions

// Clips n to the sink's room, writes and counts. Return what was written.
inline int ClipToRoom(const FormatSink& sink, uint64_t n) {
  const uint64_t room = sink.Room();
  return static_cast<int>(n < room ? n : room);
}
inline int EmitNarrow(FormatSink& sink, const char* text, uint64_t n) {
  const int k = ClipToRoom(sink, n);
  if (k > 0) {
    sink.writeNarrow(sink, text, k);
    sink.count += static_cast<uint64_t>(k);
  }
  return k;
}
inline int EmitWide(FormatSink& sink, const wchar_t* text, uint64_t n) {
  const int k = ClipToRoom(sink, n);
  if (k > 0) {
    sink.writeWide(sink, text, k);
    sink.count += static_cast<uint64_t>(k);
  }
  return k;
}

// Main loop, one per format width.
void FormatCore(FormatSink& sink, const char* format, va_list* args);
void FormatCore(FormatSink& sink, const wchar_t* format, va_list* args);

// Reads one conversion field; *position stands on the "%" and is left on the
// conversion letter (or on the terminator when the format ends inside the
// conversion field). Always true.
bool ParseFormatSpec(const char** position, int* width, int* precision, char* lengthLetter,
                     unsigned* flags, va_list* args);
bool ParseFormatSpec(const wchar_t** position, int* width, int* precision,
                     wchar_t* lengthLetter, unsigned* flags, va_list* args);

// Writes one conversion; false when the letter is not its own (s, S, c and
// unknown letters), in which case no argument was consumed.
bool FormatConversion(FormatSink& sink, char letter, int width, int precision,
                      char lengthLetter, unsigned flags, va_list* args);

// Integer in base 2..36 with sign, "0x", precision, ":" and padding. The
// precision is clamped to the 100-character digit field (98 with ":").
void WriteInteger(FormatSink& sink, uint64_t value, int base, int width, int precision,
                  unsigned flags);
// Text with width and justification, blanks only.
void WriteText(FormatSink& sink, const char* text, int n, int width, unsigned flags);
void WriteText(FormatSink& sink, const wchar_t* text, int n, int width, unsigned flags);
// n copies of ch (narrow; a wide sink widens them). n < 0 is a consistency
// failure.
void WritePadding(FormatSink& sink, char ch, int n);

// ---------------------------------------------------------------------------
// Special conversions (strfmt_special.cpp)

// An IPv4 or IPv6 address with a port, as %a and %A print it.
struct SocketAddress {
  uint8_t family;        // 2 (AF_INET) or 23 (AF_INET6)
  uint8_t address[16];   // network order; IPv4 in its IPv4-mapped form
  uint16_t port;         // host order
  uint32_t extra;        // 0

  SocketAddress(uint32_t ipv4, uint16_t port);  // ipv4 in host order
  SocketAddress();                              // [::]:0
};

void WriteHexEscaped(FormatSink& sink, const char* text, int n);
void WriteUrlEscaped(FormatSink& sink, const char* text, int n);
void WriteByteSize(FormatSink& sink, int64_t count, int width, unsigned flags);
void WriteIPv4(FormatSink& sink, uint32_t address, int width, int precision, unsigned flags);
void WriteIPv6(FormatSink& sink, const uint8_t address[16], int width, int precision,
               unsigned flags);
void WriteSocketAddress(FormatSink& sink, const SocketAddress& address, int width,
                        int precision, unsigned flags);
void WriteDouble(FormatSink& sink, double value, int width, int precision, unsigned flags);
// %D: the dump of a dictionary, "invalid" for any other value, nothing for a
// null pointer.
void WriteBencDump(FormatSink& sink, const BencEntity* value, unsigned flags);

// The readable dump of a bencode value, e.g.
//   { "action": 7, "files": [ "a" ], "last": 1 }
// Strings are quoted with JSON-like escapes; the string values of a few
// keys show as hex ("hash", "owner", ...) or masked ("secret": ***).
// Containers nested deeper than kBencMaxDepth (BencEntity.h) show as "...".
std::string FormatBencValue(const BencEntity& value);
// displayMode: 0 quoted text, 1 quoted hex, 2 "***"; reaches only a string
// value itself, never the items of a container.
void PrintBencValue(ByteBuffer& out, const BencEntity& value, int displayMode);
void AppendJsonString(ByteBuffer& out, const char* bytes, size_t n);
void AppendHexQuoted(ByteBuffer& out, const char* bytes, size_t n);

// Units of %Z / %z. Each DLL decides their texts: ShellMenuExt takes them
// from its UI string table (ids below), ShellOverlayExt and the test
// programs keep the fixed English texts.
enum ByteSizeUnit : int {
  ByteSizeUnitB,
  ByteSizeUnitKB,
  ByteSizeUnitMB,
  ByteSizeUnitGB,
  ByteSizeUnitTB,
  ByteSizeUnitPB,
  ByteSizeUnitEB,
};
// The UI string table entry that holds a unit's text.
constexpr int ByteSizeUnitStringId(ByteSizeUnit unit) {
  constexpr int kIds[] = {0, 3, 4, 2, 6, 5, 1};
  return (unit >= ByteSizeUnitB && unit <= ByteSizeUnitEB) ? kIds[unit] : 0;
}
// Returns the unit's text; a null result prints as an empty unit. Called on
// any thread that formats, so it must not take locks the formatter's callers
// may hold.
using ByteSizeUnitTextHook = const wchar_t* (*)(ByteSizeUnit unit);
// "B", "kB", "MB", "GB", "TB", "PB", "EB".
const wchar_t* FixedByteSizeUnitText(ByteSizeUnit unit);
// Installs the DLL's unit texts; nullptr restores the fixed texts. Meant to
// be called once at start-up, before anything formats a size.
void SetByteSizeUnitTextHook(ByteSizeUnitTextHook hook);
ByteSizeUnitTextHook GetByteSizeUnitTextHook();
