// The consistency-check report and the child-process runner that the
// report tests stand on. A report ends the process, so every report is made
// in a child copy of this program and judged from its exit code and output.
#include "foundation/Assert.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "support/ChildProcess.h"

namespace {

using vantrel::test::ChildResult;
using vantrel::test::Describe;
using vantrel::test::RunTestInChild;

// ---------------------------------------------------------------------------
// Child bodies: run only when a parent test asks for them.

TEST(AssertChild, DISABLED_ReportThenContinue) {
  printf("before report\n");
  // The report ends the process, and text still waiting in the stdio buffer could be lost with it;
  // the parent test looks for this line in the output.
  fflush(stdout);
  ReportAssertFailure("strfmt", 1234);
  printf("after report\n");  // Never reached: the report stops the process.
  fflush(stdout);
}

// The brackets make blanks at either end of the value visible and keep an empty value, "[]", apart
// from a missing one, "[<unset>]".
TEST(AssertChild, DISABLED_EchoEnvironment) {
  const char* value = getenv("VANTREL_CHILD_PROBE");
  printf("probe=[%s]\n", value != nullptr ? value : "<unset>");
  fprintf(stderr, "to stderr\n");
}

// The 30 seconds must stay well above both the 1500 ms timeout and the 20000 ms bound of the
// timeout test, or a child that ended by itself could pass for a terminated one.
TEST(AssertChild, DISABLED_Sleep) { Sleep(30000); }

// The test framework's own runs end with 0 or 1, so a 42 seen by the parent can only come from
// this call.
TEST(AssertChild, DISABLED_ExitWith) { ExitProcess(42); }

// ---------------------------------------------------------------------------

TEST(ReportAssertFailure, WritesTheReportAndStopsTheProcess) {
  ChildResult child = RunTestInChild("AssertChild.DISABLED_ReportThenContinue");
  ASSERT_TRUE(child.started) << Describe(child);
  EXPECT_FALSE(child.timedOut) << Describe(child);
  EXPECT_EQ(child.rawErr, "\nassert failed strfmt:1234 (33882121)\n") << Describe(child);
  EXPECT_NE(child.out.find("before report"), std::string::npos) << Describe(child);
  EXPECT_EQ(child.out.find("after report"), std::string::npos) << Describe(child);
  // The test framework never got to finish the test.
  EXPECT_EQ(child.out.find("[       OK ]"), std::string::npos) << Describe(child);
  // The framework prints one of these two verdicts once a test body returns, so the absence of
  // both shows that the process ended inside the body.
  EXPECT_EQ(child.out.find("[  FAILED  ]"), std::string::npos) << Describe(child);
  EXPECT_NE(child.exitCode, 0u) << Describe(child);
}

TEST(ChildProcess, PassesEnvironmentAndCapturesBothStreams) {
  // The value holds a blank and a "=" because an environment entry is stored as name=value: only
  // the "=" after the name may separate the two.
  ChildResult child = RunTestInChild("AssertChild.DISABLED_EchoEnvironment",
                                     {{L"VANTREL_CHILD_PROBE", std::wstring(L"a b=c")}});
  ASSERT_TRUE(child.started) << Describe(child);
  EXPECT_EQ(child.exitCode, 0u) << Describe(child);
  EXPECT_NE(child.out.find("probe=[a b=c]"), std::string::npos) << Describe(child);
  EXPECT_NE(child.err.find("to stderr"), std::string::npos) << Describe(child);
}

TEST(ChildProcess, RemovesAVariable) {
  // Set in this process first, so that the child would inherit it; otherwise the test would pass
  // even if nothing were removed.
  SetEnvironmentVariableW(L"VANTREL_CHILD_PROBE", L"inherited");
  // Windows ignores case in variable names, so the lower-case spelling must remove the upper-case
  // variable. The nullopt asks for removal, where a string would set a value.
  ChildResult child = RunTestInChild("AssertChild.DISABLED_EchoEnvironment",
                                     {{L"vantrel_child_probe", std::nullopt}});
  // Cleared before the first ASSERT, which leaves the test on failure and would let the variable
  // reach later tests.
  SetEnvironmentVariableW(L"VANTREL_CHILD_PROBE", nullptr);
  ASSERT_TRUE(child.started) << Describe(child);
  EXPECT_NE(child.out.find("probe=[<unset>]"), std::string::npos) << Describe(child);
}

TEST(ChildProcess, ReportsTheExitCode) {
  ChildResult child = RunTestInChild("AssertChild.DISABLED_ExitWith");
  ASSERT_TRUE(child.started) << Describe(child);
  EXPECT_FALSE(child.timedOut);
  EXPECT_EQ(child.exitCode, 42u) << Describe(child);
}

TEST(ChildProcess, TerminatesAChildThatOutlivesItsTimeout) {
  const ULONGLONG start = GetTickCount64();
  ChildResult child = RunTestInChild("AssertChild.DISABLED_Sleep", {}, 1500);
  ASSERT_TRUE(child.started) << Describe(child);
  EXPECT_TRUE(child.timedOut) << Describe(child);
  EXPECT_LT(GetTickCount64() - start, 20000u);
}

TEST(ChildProcess, ThroughTheHostKeepsExitCodeOutputAndVariables) {
  if (!vantrel::test::RunningUnderWine()) GTEST_SKIP() << "only Wine has a host side";
  vantrel::test::ChildOptions options;
  options.throughHost = true;
  options.environment = {{L"VANTREL_CHILD_PROBE", std::wstring(L"host side")}};
  ChildResult echo = RunTestInChild("AssertChild.DISABLED_EchoEnvironment", options);
  ASSERT_TRUE(echo.started) << Describe(echo);
  EXPECT_EQ(echo.exitCode, 0u) << Describe(echo);
  EXPECT_NE(echo.out.find("probe=[host side]"), std::string::npos) << Describe(echo);
  EXPECT_EQ(echo.err, "to stderr\n") << Describe(echo);

  ChildResult report = RunTestInChild("AssertChild.DISABLED_ReportThenContinue", options);
  EXPECT_EQ(report.rawErr, "\nassert failed strfmt:1234 (33882121)\n") << Describe(report);
  EXPECT_EQ(report.exitCode, 3u) << Describe(report);  // What the report ends the process with.
}

TEST(ChildProcess, QuotesArgumentsTheWayTheRuntimeSplitsThem) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* quoted;
  };
  // A backslash is special only in front of a quote mark: the trailing one of "C:\dir with blank\"
  // is doubled so that it does not escape the closing quote, while "C:\no\blank\" needs no quotes
  // and stays as it is. The empty argument needs its pair of quotes to count as an argument at
  // all.
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"with blank", L"\"with blank\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir with blank\\", L"\"C:\\dir with blank\\\\\""},
      {L"C:\\no\\blank\\", L"C:\\no\\blank\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vantrel::test::QuoteArgument(c.argument), c.quoted) << "argument: " << c.argument;
    // And the system splits the quoted form back into the argument.
    std::wstring line = L"prog " + vantrel::test::QuoteArgument(c.argument);
    int count = 0;
    // The first word is parsed as the program name, under rules of its own, so "prog" takes that
    // place and the argument under test comes back as argv[1], giving a count of 2.
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 2) << "argument: " << c.argument;
    EXPECT_EQ(std::wstring(argv[1]), c.argument);
    LocalFree(argv);
  }
}

}  // namespace
