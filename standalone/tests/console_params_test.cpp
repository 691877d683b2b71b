// The command line of the program: the option grammar, the format table, the usage text and the
// words of a /p value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "sa/ConsoleParams.h"
#include "vxtest/TempDir.h"

namespace {

using sa::TStdConsoleParams;

struct ParseCase {
  const char* why;
  std::vector<std::string> args;  // argv[0] first
  bool ok;
  bool console, openFile;
  std::string process, data;
  uint8_t format;
};

TEST(ParseConsoleParams, Table) {
  const ParseCase cases[] = {
      {"the usage example, quotes removed by the caller's splitting",
       {"OmbrixStdV3", "/pC:\\Tools\\app.exe", "/dC:\\out.xml", "/fCompact"}, true, true, false,
       "C:\\Tools\\app.exe", "C:\\out.xml", sa::cfCompact},
      {"without /f the output is native", {"x", "/p/usr/bin/app", "/d/tmp/o.oxlog"}, true, true, false,
       "/usr/bin/app", "/tmp/o.oxlog", sa::cfNative},
      {"'-' and upper-case letters, /f letters any case", {"x", "-P/bin/a", "-D/tmp/o.html", "-Fhtml"}, true, true,
       false, "/bin/a", "/tmp/o.html", sa::cfHTML},
      {"an unknown format is invalid: usage", {"x", "/p/bin/a", "/d/tmp/o", "/fPDF"}, false, false, false, "/bin/a",
       "/tmp/o", sa::cfInvalid},
      {"an empty /f is invalid", {"x", "/p/bin/a", "/d/tmp/o", "/f"}, false, false, false, "/bin/a", "/tmp/o",
       sa::cfInvalid},
      {"a later option of the same letter wins", {"x", "/p/bin/a", "/p/bin/b", "/d1", "/d2", "/fURL", "/ffull"}, true,
       true, false, "/bin/b", "2", sa::cfFull},
      {"a later valid /f mends an earlier invalid one", {"x", "/p/bin/a", "/d/o", "/fPDF", "/fText"}, true, true, false,
       "/bin/a", "/o", sa::cfText},
      {"one argument is a log file to open, even a missing one", {"x", "/tmp/none.oxlog"}, true, false, true, "",
       "/tmp/none.oxlog", sa::cfNative},
      {"one argument is a log file even when it looks like an option", {"x", "/pfoo"}, true, false, true, "", "/pfoo",
       sa::cfNative},
      {"argv[0] is not an option: /data/... sets no output file", {"/data/OmbrixStdV3", "/p/bin/a", "/x"}, false, false,
       false, "/bin/a", "", sa::cfNative},
      {"argv[0] /pkg/... sets no program", {"/pkg/OmbrixStdV3", "/d/tmp/o", "/fFull"}, false, false, false, "",
       "/tmp/o", sa::cfFull},
      {"other arguments are ignored", {"x", "plain", "/p/bin/a", "/", "-", "/d/o", "/zzz"}, true, true, false, "/bin/a",
       "/o", sa::cfNative},
      {"more than one argument without /d: usage", {"x", "/p/bin/a", "/fFull"}, false, false, false, "/bin/a", "",
       sa::cfFull},
      {"CONTENTTODIR is code 8", {"x", "/pa", "/d/dir", "/fContentToDir"}, true, true, false, "a", "/dir",
       sa::cfContentToDir},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.why);
    TStdConsoleParams p;
    EXPECT_EQ(sa::ParseConsoleParams(p, c.args), c.ok);
    EXPECT_EQ(p.ConsoleMode, c.console);
    EXPECT_EQ(p.OpenFile, c.openFile);
    EXPECT_EQ(p.ProcessPath, c.process);
    EXPECT_EQ(p.DataFile, c.data);
    EXPECT_EQ(p.Format, c.format);
  }
}

TEST(ConsoleFormat, TableBothWays) {
  const std::pair<const char*, uint8_t> table[] = {{"NATIVE", 0}, {"full", 1},  {"Compact", 2},       {"url", 3},
                                                   {"XLS", 4},    {"Html", 5},  {"text", 6},          {"PDF", 7},
                                                   {"", 7},       {"Compatct", 7}, {"contenttodir", 8}, {"FULL ", 7}};
  for (const auto& [text, code] : table) EXPECT_EQ(sa::ConsoleFormatFromText(text), code) << text;
  EXPECT_EQ(sa::ConsoleFormatName(sa::cfCompact), "COMPACT");
  EXPECT_EQ(sa::ConsoleFormatName(sa::cfInvalid), "");
}

TEST(ConsoleUsage, ElevenLinesJoinedByCrLf) {
  const std::string_view t = sa::kConsoleUsageText;
  EXPECT_TRUE(t.starts_with("Run Parameters Error, The correct format is:\r\nOmbrixStdV3.exe /p\"D:\\Program Files"));
  EXPECT_NE(t.find("\r\n\r\n/p: which process that will be monitored. (not only applied for \r\nIE)\r\n"), t.npos);
  EXPECT_NE(t.find("/f: Export Format. \r\n      \"Native\": Ombrix native log file format.\r\n"), t.npos);
  EXPECT_NE(t.find("      \"Compatct\":  Compact Log without Content Stream (XML file).\r\n"), t.npos);
  EXPECT_TRUE(t.ends_with("      \"URL\": Export Only URL List. (Text file)"));
  size_t lines = 1;
  for (size_t i = t.find("\r\n"); i != t.npos; i = t.find("\r\n", i + 2)) ++lines;
  EXPECT_EQ(lines, 11u);
}

TEST(SplitCommandWords, Table) {
  using W = std::vector<std::string>;
  const std::pair<const char*, std::optional<W>> table[] = {
      {"curl -s https://host/", W{"curl", "-s", "https://host/"}},
      {"  a\t b  ", W{"a", "b"}},
      {"'a b' \"c d\" e\\ f", W{"a b", "c d", "e f"}},
      {"\"x\\\"y\\\\z\\n\"", W{"x\"y\\z\\n"}},     // in double quotes only \" \\ \$ \` escape
      {"'$HOME' \"$HOME\" *", W{"$HOME", "$HOME", "*"}},  // no expansion of any kind
      {"a'b'\"c\"", W{"abc"}},
      {"''", W{""}},
      {"a;rm -rf x", W{"a;rm", "-rf", "x"}},  // no shell: ';' is a letter
      {"", W{}},
      {"'open", std::nullopt},
      {"\"open", std::nullopt},
      {"trailing\\", std::nullopt},
  };
  for (const auto& [command, words] : table) EXPECT_EQ(sa::SplitCommandWords(command), words) << command;
}

TEST(ConsoleProgramArgv, AnExistingFileRunsAsItIs) {
  vxtest::TempDir dir;
  const std::string file = dir.File("my app.sh");
  std::ofstream(file) << "#!/bin/sh\n";
  EXPECT_EQ(sa::ConsoleProgramArgv(file), std::vector<std::string>{file});
  EXPECT_EQ(sa::ConsoleProgramArgv("'" + file + "' -v"), (std::vector<std::string>{file, "-v"}));
  EXPECT_EQ(sa::ConsoleProgramArgv("curl -s https://host/"), (std::vector<std::string>{"curl", "-s", "https://host/"}));
  EXPECT_FALSE(sa::ConsoleProgramArgv(""));
  EXPECT_FALSE(sa::ConsoleProgramArgv("   "));
  EXPECT_FALSE(sa::ConsoleProgramArgv("'unclosed"));
}

}  // namespace
