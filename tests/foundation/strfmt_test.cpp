// The formatter engine: the conversion table run through every entry point
// (fixed narrow and wide buffers, the allocating narrow and wide forms), the
// limits and termination of each kind of sink, the two ways the wide sinks
// widen narrow text, formats cut off inside a conversion, precisions
// and widths beyond the digit field, and the padding consistency check.
#include "foundation/strfmt.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace {

using vantrel::test::ChildResult;
using vantrel::test::Describe;
using vantrel::test::RunTestInChild;

// ---------------------------------------------------------------------------
// A case's arguments, described so the same case can be passed to narrow and
// wide entry points: "own" text follows the width of the format string (what
// %s takes), "other" text the other width (what %S takes).

enum class Kind { Int, Int64, Pointer, Double, OwnText, OtherText };

struct Arg {
  Kind kind;
  long long integer;
  const void* pointer;
  double real;
  const char* text;  // ASCII; widened where a wide string is needed
};

Arg Int(int v) { return {Kind::Int, v, nullptr, 0, nullptr}; }
Arg Int64(long long v) { return {Kind::Int64, v, nullptr, 0, nullptr}; }
Arg Ptr(uintptr_t v) { return {Kind::Pointer, 0, reinterpret_cast<const void*>(v), 0, nullptr}; }
Arg Own(const char* s) { return {Kind::OwnText, 0, nullptr, 0, s}; }
Arg Other(const char* s) { return {Kind::OtherText, 0, nullptr, 0, s}; }

struct Case {
  const char* name;
  const char* format;  // ASCII; widened for the wide entry points
  std::vector<Arg> args;
  const char* expected;
};

std::wstring Widen(const std::string& s) {
  std::wstring w;
  for (unsigned char c : s) w.push_back(static_cast<wchar_t>(c));
  return w;
}

// Text arguments resolved for one format width: pointers to strings that
// live as long as the resolver.
class ResolvedArgs {
 public:
  ResolvedArgs(const std::vector<Arg>& args, bool wideFormat) {
    narrow_.reserve(args.size());
    wide_.reserve(args.size());
    for (const Arg& a : args) {
      narrow_.push_back(a.text ? a.text : "");
      wide_.push_back(Widen(a.text ? a.text : ""));
      Arg r = a;
      if (a.kind == Kind::OwnText || a.kind == Kind::OtherText) {
        const bool wideText = (a.kind == Kind::OwnText) == wideFormat;
        r.kind = Kind::Pointer;
        r.pointer = a.text == nullptr ? nullptr
                    : wideText        ? static_cast<const void*>(wide_.back().c_str())
                                      : static_cast<const void*>(narrow_.back().c_str());
      }
      args_.push_back(r);
    }
  }
  const std::vector<Arg>& args() const { return args_; }

 private:
  std::vector<std::string> narrow_;
  std::vector<std::wstring> wide_;
  std::vector<Arg> args_;
};

// Calls f with the arguments as real variadic values (up to three).
template <typename F, typename... Done>
std::wstring Apply(const F& f, const std::vector<Arg>& args, size_t i, Done... done) {
  if constexpr (sizeof...(Done) >= 3) {
    return f(done...);
  } else {
    if (i == args.size()) return f(done...);
    const Arg& a = args[i];
    switch (a.kind) {
      case Kind::Int:
        return Apply(f, args, i + 1, done..., static_cast<int>(a.integer));
      case Kind::Int64:
        return Apply(f, args, i + 1, done..., a.integer);
      case Kind::Double:
        return Apply(f, args, i + 1, done..., a.real);
      default:
        return Apply(f, args, i + 1, done..., a.pointer);
    }
  }
}

struct Outputs {
  std::wstring bufferA, bufferW, stdString, stdWString;
  int returnedA = -1, returnedW = -1;
};

Outputs FormatEverywhere(const char* format, const std::vector<Arg>& args) {
  Outputs out;
  const std::wstring wideFormat = Widen(format);
  const ResolvedArgs narrowArgs(args, false);
  const ResolvedArgs wideArgs(args, true);
  out.bufferA = Apply(
      [&](auto... a) {
        char buffer[512];
        memset(buffer, 'Z', sizeof buffer);
        out.returnedA = FormatToBufferA(buffer, sizeof buffer, format, a...);
        return Widen(buffer);
      },
      narrowArgs.args(), 0);
  out.bufferW = Apply(
      [&](auto... a) {
        wchar_t buffer[512];
        wmemset(buffer, L'Z', 512);
        out.returnedW = FormatToBufferW(buffer, 512, wideFormat.c_str(), a...);
        return std::wstring(buffer);
      },
      wideArgs.args(), 0);
  out.stdString = Apply([&](auto... a) { return Widen(FormatToStdString(format, a...)); },
                        narrowArgs.args(), 0);
  out.stdWString =
      Apply([&](auto... a) { return FormatToStdWString(wideFormat.c_str(), a...); },
            wideArgs.args(), 0);
  return out;
}

// ---------------------------------------------------------------------------
// The conversion table: every row behaves alike through all four entry
// points.

const Case kCases[] = {
    // Strings.
    {"StringPlain", "<%s>", {Own("abc")}, "<abc>"},
    {"StringWidthEmptyWritesNothing", "<%5s>", {Own("")}, "<>"},
    {"StringWidthRight", "<%5s>", {Own("ab")}, "<   ab>"},
    {"StringWidthLeft", "<%-5s>", {Own("ab")}, "<ab   >"},
    {"StringZeroFlagStillBlanks", "<%05s>", {Own("ab")}, "<   ab>"},
    {"StringPrecision", "<%.2s>", {Own("abcd")}, "<ab>"},
    {"StringPrecisionZeroNoPadding", "<%5.0s>", {Own("abcd")}, "<>"},
    {"StringNull", "%s", {Own(nullptr)}, "<NULL>"},
    {"StringNullPrecision", "%.3s", {Own(nullptr)}, "<NU"},
    {"StringLowPointer", "%s", {Ptr(0x1234)}, "<ERROR>"},
    {"StringLowPointerLimit", "%s", {Ptr(0xFFFF)}, "<ERROR>"},
    {"OtherWidthString", "<%S>", {Other("abc")}, "<abc>"},
    {"OtherWidthNull", "%S", {Other(nullptr)}, "<NULL>"},
    {"OtherWidthLowPointer", "%-8S|", {Ptr(1)}, "<ERROR> |"},
    // Characters.
    {"Char", "%c", {Int('A')}, "A"},
    {"CharWidth", "<%3c>", {Int('A')}, "<  A>"},
    {"CharLeft", "<%-3c>", {Int('A')}, "<A  >"},
    // Signed decimals and their flags.
    {"Negative", "%d", {Int(-42)}, "-42"},
    {"PlusFlag", "%+d", {Int(42)}, "+42"},
    {"BlankFlagGivesZeroSign", "% d", {Int(42)}, "042"},
    {"PlusOnUnsignedIgnored", "%+u", {Int(42)}, "42"},
    {"ZeroPadAfterSign", "%05d", {Int(-42)}, "-0042"},
    {"ZeroWinsOverLeft", "%-05d", {Int(42)}, "00042"},
    {"LeftJustified", "<%-5d>", {Int(42)}, "<42   >"},
    {"RightJustified", "<%5d>", {Int(42)}, "<   42>"},
    {"LetterI", "%i", {Int(-7)}, "-7"},
    {"FlagsAnyOrderRepeated", "%0-0+5d|", {Int(3)}, "+0003|"},
    // Bases.
    {"HexLower", "%x", {Int(255)}, "ff"},
    {"HexUpper", "%X", {Int(255)}, "FF"},
    {"HexAlternate", "%#x", {Int(255)}, "0xff"},
    {"HexUpperAlternateKeepsLowerX", "%#X", {Int(255)}, "0xFF"},
    {"OctalAlternateGetsHexPrefix", "%#o", {Int(8)}, "0x10"},
    {"Octal", "%o", {Int(8)}, "10"},
    {"AlternateZeroPad", "%#06x", {Int(255)}, "0x00ff"},
    {"AlternateRightPad", "<%#6x>", {Int(255)}, "<  0xff>"},
    {"Binary", "%b", {Int(5)}, "101"},
    {"BinaryAllBits", "%Lb", {Int64(-1)},
     "1111111111111111111111111111111111111111111111111111111111111111"},
    // Precision.
    {"PrecisionZeroOfZero", "%.0d", {Int(0)}, "0"},
    {"PrecisionPads", "%.3d", {Int(7)}, "007"},
    {"LonePointIsNoPrecision", "%.d", {Int(7)}, "7"},
    {"ZeroFillWithPrecision", "%08.3d", {Int(5)}, "00000005"},
    {"PrecisionAndWidth", "<%6.3d>", {Int(-5)}, "<  -005>"},
    // Fixed-point integers.
    {"DecimalPoint", "%:2d", {Int(314)}, "3.14"},
    {"DecimalPointSmall", "%:2d", {Int(5)}, "0.05"},
    {"DecimalPointNegative", "%:2d", {Int(-5)}, "-0.05"},
    {"DecimalPointTwoDigits", "%:2d", {Int(12)}, "0.12"},
    {"DecimalPointZeroPrecision", "%:0d", {Int(12)}, "12."},
    {"DecimalPointWidth", "<%:7.2d>", {Int(314)}, "<   3.14>"},
    {"DecimalPointExplicitPrecision", "%:.2d", {Int(314)}, "3.14"},
    {"DecimalPointWidthDigitsCountDecimals", "<%:3d>", {Int(-31415)}, "<-31.415>"},
    {"DecimalPointAloneMeansNoDecimals", "%:d", {Int(314)}, "314."},
    // Argument sizes.
    {"AllBitsSigned", "%d", {Int(-1)}, "-1"},
    {"AllBitsUnsigned", "%u", {Int(-1)}, "4294967295"},
    {"AllBitsHex", "%x", {Int(-1)}, "ffffffff"},
    {"LongLongMinusOne", "%Ld", {Int64(-1)}, "-1"},
    {"LongLongUnsigned", "%Lu", {Int64(0x10000000000LL)}, "1099511627776"},
    {"LongLongHex", "%LX", {Int64(0x123456789ABCDEFLL)}, "123456789ABCDEF"},
    {"LongLongMin", "%Ld", {Int64(INT64_MIN)}, "-9223372036854775808"},
    {"LowerLReadsOnly32Bits", "%ld|%d", {Int(5), Int(6)}, "5|6"},
    {"DoubleLengthLetterIsAnUnknownLetter", "%lld%d", {Int(5)}, "d5"},
    // Percent and unknown letters.
    {"PercentIgnoresWidth", "<%5%>", {}, "<%>"},
    {"UnknownLetterConsumesNothing", "<%q%d>", {Int(7)}, "<7>"},
    // Pointers: read at pointer size, shown with 16 digits on both builds.
    {"Pointer", "%p", {Ptr(255)}, "0x00000000000000ff"},
    {"PointerThenInt", "%p|%d", {Ptr(0x1234), Int(7)}, "0x0000000000001234|7"},
    {"PointerPrecision", "%.4p", {Ptr(0xAB)}, "0x00ab"},
    // Star width and precision.
    {"StarNegativeWidthIsLeft", "<%*d>", {Int(-5), Int(42)}, "<42   >"},
    {"StarWidth", "<%*d>", {Int(5), Int(42)}, "<   42>"},
    {"StarNegativePrecisionIsZero", "<%.*d>", {Int(-3), Int(7)}, "<7>"},
    {"StarPrecision", "<%.*d>", {Int(3), Int(7)}, "<007>"},
    {"StarPrecisionOnString", "<%.*s>", {Int(2), Own("abcd")}, "<ab>"},
    {"StarBoth", "<%*.*d>", {Int(6), Int(3), Int(7)}, "<   007>"},
    // Mixed text.
    {"LiteralsAroundConversions", "a%db%sc", {Int(1), Own("x")}, "a1bxc"},
    // Formats that end inside a conversion.
    {"LonePercentAtEnd", "abc%", {}, "abc"},
    {"FlagsAtEnd", "abc%-0#", {}, "abc"},
    {"WidthPrecisionAtEnd", "abc%08.3", {}, "abc"},
    {"LengthLetterAtEnd", "abc%L", {}, "abc"},
    {"StarAtEnd", "abc%*", {Int(4)}, "abc"},
};

class FormatTable : public ::testing::TestWithParam<Case> {};

TEST_P(FormatTable, EveryEntryPointWritesTheExpectedText) {
  const Case& c = GetParam();
  const Outputs out = FormatEverywhere(c.format, c.args);
  const std::wstring expected = Widen(c.expected);
  EXPECT_EQ(out.bufferA, expected) << "FormatToBufferA";
  EXPECT_EQ(out.bufferW, expected) << "FormatToBufferW";
  EXPECT_EQ(out.stdString, expected) << "FormatToStdString";
  EXPECT_EQ(out.stdWString, expected) << "FormatToStdWString";
  EXPECT_EQ(out.returnedA, static_cast<int>(expected.size()));
  EXPECT_EQ(out.returnedW, static_cast<int>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Conversions, FormatTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Fixed buffers: truncated silently, always terminated, count returned.

TEST(FormatToBuffer, TruncatesAndTerminates) {
  char narrow[16];
  memset(narrow, 'Z', sizeof narrow);
  EXPECT_EQ(FormatToBufferA(narrow, 8, "%s", "abcdefghij"), 7);
  EXPECT_STREQ(narrow, "abcdefg");
  EXPECT_EQ(narrow[8], 'Z');  // nothing beyond the given size

  wchar_t wide[16];
  wmemset(wide, L'Z', 16);
  EXPECT_EQ(FormatToBufferW(wide, 8, L"%s", L"abcdefghij"), 7);
  EXPECT_STREQ(wide, L"abcdefg");
  EXPECT_EQ(wide[8], L'Z');
}

TEST(FormatToBuffer, TruncatesInsideConversionsAndPadding) {
  char narrow[8];
  EXPECT_EQ(FormatToBufferA(narrow, sizeof narrow, "%10d", 5), 7);
  EXPECT_STREQ(narrow, "       ");
  EXPECT_EQ(FormatToBufferA(narrow, sizeof narrow, "ab%#010x", 0xabc), 7);
  EXPECT_STREQ(narrow, "ab0x000");
  EXPECT_EQ(FormatToBufferA(narrow, sizeof narrow, "%-3s%-9s", "a", "b"), 7);
  EXPECT_STREQ(narrow, "a  b   ");
}

TEST(FormatToBuffer, SizeOneStoresOnlyTheTerminatorAndSizeZeroNothing) {
  char narrow[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(FormatToBufferA(narrow, 1, "abc%d", 5), 0);
  EXPECT_EQ(narrow[0], '\0');
  EXPECT_EQ(narrow[1], 'Z');
  EXPECT_EQ(FormatToBufferA(narrow, 0, "abc"), 0);
  EXPECT_EQ(narrow[1], 'Z');
  wchar_t wide[2] = {L'Z', L'Z'};
  EXPECT_EQ(FormatToBufferW(wide, 0, L"abc"), 0);
  EXPECT_EQ(wide[0], L'Z');
}

TEST(FormatToBuffer, StopsReadingTheFormatOnceFull) {
  // The pointer after the limit would be read as a string if the loop went
  // on; its page is not mapped, so reading it would fault.
  const char* unmapped = reinterpret_cast<const char*>(uintptr_t{0x10000});
  char narrow[4];
  EXPECT_EQ(FormatToBufferA(narrow, sizeof narrow, "abc%s", unmapped), 3);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(FormatToBufferA(narrow, sizeof narrow, "%d%d%s", 12, 3, unmapped), 3);
  EXPECT_STREQ(narrow, "123");
  wchar_t wide[4];
  EXPECT_EQ(FormatToBufferW(wide, 4, L"abc%s", reinterpret_cast<const wchar_t*>(unmapped)), 3);
}

// ---------------------------------------------------------------------------
// Formats that end inside a conversion: the terminator is never stepped
// over, even when more text happens to lie behind it.

TEST(FormatCutOff, NeverReadsPastTheTerminator) {
  const char narrowFormats[][8] = {
      {'%', '\0', 'd', 'X'},      {'%', '0', '\0', 'd', 'X'}, {'%', '5', '.', '\0', 'd'},
      {'%', 'L', '\0', 'd', 'X'}, {'a', '%', '-', '\0', 's'}, {'%', '*', '\0', 'd'},
  };
  for (const auto& format : narrowFormats) {
    char out[32];
    FormatToBufferA(out, sizeof out, format, 42, 43);
    EXPECT_EQ(strchr(out, '4'), nullptr) << out;
    EXPECT_EQ(strchr(out, 'X'), nullptr) << out;
    EXPECT_EQ(FormatToStdString(format, 42, 43).find('4'), std::string::npos);
  }
  const wchar_t wideFormats[][8] = {
      {L'%', L'\0', L'd', L'X'},
      {L'%', L'0', L'\0', L'd'},
      {L'%', L'L', L'\0', L'd'},
      {L'a', L'%', L'.', L'\0', L'd'},
  };
  for (const auto& format : wideFormats) {
    wchar_t out[32];
    FormatToBufferW(out, 32, format, 42, 43);
    EXPECT_EQ(wcschr(out, L'4'), nullptr);
    EXPECT_EQ(FormatToStdWString(format, 42, 43).find(L'4'), std::wstring::npos);
  }
}

// ---------------------------------------------------------------------------
// Precisions and widths beyond the 100-character digit field.

TEST(FormatClamp, PrecisionIsClampedToTheDigitField) {
  const std::string plain = FormatToStdString("%.200d", 7);
  EXPECT_EQ(plain, std::string(99, '0') + "7");
  const std::string huge = FormatToStdString("%.99999999999x|", 0xab);
  EXPECT_EQ(huge, std::string(98, '0') + "ab|");
  const std::string point = FormatToStdString("%:.200d", 7);
  EXPECT_EQ(point, "0." + std::string(97, '0') + "7");
  const std::string pointBig = FormatToStdString("%:.120Lu", 123456789012345LL);
  EXPECT_EQ(pointBig.size(), 100u);
  EXPECT_EQ(pointBig.substr(0, 2), "0.");
  EXPECT_EQ(pointBig.substr(pointBig.size() - 15), "123456789012345");
  // With sign, prefix and padding around the clamped field.
  const std::string all = FormatToStdString("%#+0110.300d", -1);
  EXPECT_EQ(all, "-0x" + std::string(106, '0') + "1");
  // The same through the fixed wide buffer and a star precision.
  wchar_t wide[160];
  EXPECT_EQ(FormatToBufferW(wide, 160, L"%.*u", 150, 9u), 100);
}

TEST(FormatClamp, WidthsFarBeyondTheFieldArePaddedUpToTheLimit) {
  const std::string wide = FormatToStdString("%1000000d", 1);
  ASSERT_EQ(wide.size(), 1000000u);
  EXPECT_EQ(wide.find_first_not_of(' '), 999999u);
  EXPECT_EQ(wide.back(), '1');
  // Widths beyond the limit are cut at it; the loop then stops.
  const std::wstring text = FormatToStdWString(L"%-2000000s|%d", L"ab", 5);
  ASSERT_EQ(text.size(), 1048576u);
  EXPECT_EQ(text.substr(0, 3), L"ab ");
  EXPECT_EQ(text.back(), L' ');
  // A width that overflows int saturates instead of wrapping to a small or
  // negative value.
  char narrow[16];
  EXPECT_EQ(FormatToBufferA(narrow, sizeof narrow, "%99999999999d", 3), 15);
  EXPECT_STREQ(narrow, "               ");
}

// ---------------------------------------------------------------------------
// Allocating forms and their limits.

TEST(FormatAlloc, EmptyFormatGivesAnAllocatedEmptyString) {
  va_list none{};
  wchar_t* wide = FormatAllocW(L"", none);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], L'\0');
  free(wide);
  char* narrow = FormatAllocA("", none);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow[0], '\0');
  free(narrow);
}

TEST(FormatAlloc, StopsAtTheLimitOfOneMebicharacter) {
  const std::wstring longText(2000000, L'x');
  const std::wstring wide = FormatToStdWString(L"%s", longText.c_str());
  EXPECT_EQ(wide.size(), 1048576u);
  const std::string longNarrow(2000000, 'y');
  const std::string narrow = FormatToStdString("<%s>", longNarrow.c_str());
  ASSERT_EQ(narrow.size(), 1048576u);
  EXPECT_EQ(narrow.front(), '<');
  EXPECT_EQ(narrow.back(), 'y');
}

// The string forms give exactly what the allocating forms give, short or
// long: cut at the first NUL, narrow bytes sign-extended on the wide form.
TEST(FormatAlloc, StringFormsMatchTheAllocatingFormsAtEveryLength) {
  auto allocW = [](const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::wstring text = AdoptWideString(FormatAllocW(format, ap));
    va_end(ap);
    return text;
  };
  auto allocA = [](const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = AdoptNarrowString(FormatAllocA(format, ap));
    va_end(ap);
    return text;
  };
  for (int width : {0, 1, 509, 510, 511, 512, 513, 5000}) {
    const size_t length = (width > 1 ? static_cast<size_t>(width) : 1u) + 2;
    const std::wstring wide = FormatToStdWString(L"%S%*s|", "\xE9", width, L"x");
    EXPECT_EQ(wide, allocW(L"%S%*s|", "\xE9", width, L"x")) << width;
    ASSERT_EQ(wide.size(), length) << width;
    EXPECT_EQ(wide[0], static_cast<wchar_t>(0x00E9));
    const std::string narrow = FormatToStdString("%S%*s|", L"\x0141", width, "x");
    EXPECT_EQ(narrow, allocA("%S%*s|", L"\x0141", width, "x")) << width;
    ASSERT_EQ(narrow.size(), length) << width;
    EXPECT_EQ(narrow[0], 'A');
    // A NUL inside the text ends the string, at either length.
    EXPECT_EQ(FormatToStdWString(L"%*s%cb", width, L"x", 0), wide.substr(1, length - 2))
        << width;
    EXPECT_EQ(FormatToStdString("%*s%cb", width, "x", 0).size(), length - 2) << width;
  }
}

TEST(AppendFormat, AppendsAtMost32767BytesWithoutTerminator) {
  GrowBuffer target;
  target.Append("ab", 2, 1);
  const std::string text(40000, 'q');
  target.AppendFormat("%s", text.c_str());
  ASSERT_EQ(target.length, 2u + 32767u);
  EXPECT_EQ(std::string(target.data, 2), "ab");
  EXPECT_EQ(std::string(target.data + 2, target.length - 2), text.substr(0, 32767));
  target.AppendFormat("%d-%s", 12, "z");
  EXPECT_EQ(std::string(target.data + target.length - 4, 4), "12-z");
}

// ---------------------------------------------------------------------------
// Narrow text on wide outputs and wide text on narrow ones: no code page,
// byte by byte. Every wide output zero-extends each byte, so the fixed and
// the growing entry points give the same text.

TEST(FormatWidths, NarrowBytesOnWideOutputs) {
  wchar_t fixed[8];
  FormatToBufferW(fixed, 8, L"%S", "\xE9");
  EXPECT_EQ(static_cast<unsigned>(fixed[0]), 0x00E9u);
  EXPECT_EQ(fixed[1], L'\0');
  EXPECT_EQ(FormatToStdWString(L"%S", "\xE9"), std::wstring(1, static_cast<wchar_t>(0x00E9)));
  wchar_t* allocated = [] {
    auto call = [](const wchar_t* format, ...) {
      va_list ap;
      va_start(ap, format);
      wchar_t* p = FormatAllocW(format, ap);
      va_end(ap);
      return p;
    };
    return call(L"%S|%S", "\xE9", "a\x7F");
  }();
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::wstring(allocated), std::wstring(L"\x00E9|a\x7F"));
  free(allocated);
}

TEST(FormatWidths, WideUnitsOnNarrowOutputsKeepTheirLow8Bits) {
  char fixed[8];
  FormatToBufferA(fixed, sizeof fixed, "%S", L"\x0141");
  EXPECT_EQ(static_cast<unsigned char>(fixed[0]), 0x41u);
  EXPECT_EQ(FormatToStdString("%S|%S", L"\x0141", L"\x20AC"), "A|\xAC");
}

TEST(FormatWidths, CharacterArgumentsTakeTheFormatsWidth) {
  wchar_t wide[4];
  // A wide character arrives promoted to int; it must be read as such.
  FormatToBufferW(wide, 4, L"%c%c", L'\x263A', L'x');
  EXPECT_EQ(std::wstring(wide), L"\x263Ax");
  char narrow[4];
  FormatToBufferA(narrow, sizeof narrow, "%c%c", 0x141, 'y');
  EXPECT_EQ(std::string(narrow), "Ay");
}

TEST(FormatBytes, MTakesExactlyPrecisionBytesNulIncluded) {
  char out[16];
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(FormatToBufferA(out, sizeof out, "[%.3m]", "a\0bcd"), 5);
  EXPECT_EQ(std::string(out, 5), std::string("[a\0b]", 5));
  EXPECT_EQ(FormatToStdString("[%-5.2m]", "xyz"), "[xy   ]");
  const std::wstring wide = FormatToStdWString(L"[%6.2m]", "xyz");
  EXPECT_EQ(wide, L"[    xy]");
}

// ---------------------------------------------------------------------------
// The building blocks the special conversions share.

TEST(WriteInteger, RejectsBasesOutside2To36) {
  char out[16] = {};
  FormatSink sink = FixedNarrowSink(out, 15);
  WriteInteger(sink, 35, 37, -1, -1, 0);
  WriteInteger(sink, 35, 1, -1, -1, 0);
  EXPECT_EQ(sink.count, 0u);
  WriteInteger(sink, 35, 36, -1, -1, 0);
  WriteInteger(sink, 35, 36, -1, -1, FlagUpper);
  EXPECT_EQ(std::string(out, sink.count), "zZ");
}

TEST(WritePaddingCheck, DISABLED_NegativeCount) {
  char out[8];
  FormatSink sink = FixedNarrowSink(out, 7);
  WritePadding(sink, ' ', -1);
}

TEST(WritePaddingCheck, NegativeCountStopsTheProcessWithTheUnitsReport) {
  ChildResult child = RunTestInChild("WritePaddingCheck.DISABLED_NegativeCount");
  ASSERT_TRUE(child.started) << Describe(child);
  EXPECT_NE(child.exitCode, 0u) << Describe(child);
  EXPECT_EQ(child.err, "\nassert failed strfmt:255 (33882121)\n") << Describe(child);
}

}  // namespace
