// The view's forms: the table with every name whole and its columns in cells, JSON lines, and
// the Prometheus text file as promtool judges it, label values escaped.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "silence/silenceOutput.h"
#include "tests/records/writtenOutput.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

// Feeds the same three hand-made rows to each output form and checks the result. The table and the
// JSON lines are compared character for character, while the Prometheus text is judged by
// promtool's exit status, a list of samples and a count of its lines. Every stamp and age expected
// below is an offset in someRows() taken from Now, so changing either means changing the expected
// texts too.
const int64_t Now = 1797580800;  // 2026-12-18T08:00:00Z


// The rows differ where the forms do: a station with a heartbeat and a two-byte letter in its
// label, a listed pair never heard whose name holds quotes and a backslash, and a label that is
// not valid UTF-8. Fields left unset rely on SilenceRow's defaults.
std::vector<SilenceRow> someRows() {
  std::vector<SilenceRow> rows(3);
  rows[0].workstation = "detector-station-12";
  rows[0].label = "k\xC3\xA4mera";
  rows[0].lastHeard = Now - 2222;
  rows[0].lastHeartbeat = Now - 2230;
  rows[0].records = 812;
  rows[0].errors = 3;
  rows[0].listed = true;
  rows[0].silent = true;
  rows[1].workstation = "ws \"east\"\\";
  rows[1].label = "ccd";
  rows[1].listed = true;
  rows[1].silent = true;
  rows[2].workstation = "wt1";
  rows[2].label = "\xFF";
  rows[2].lastHeard = Now - 5;
  rows[2].records = 1210;
  return rows;
}

TEST(SilenceOutput, TableAndJson) {
  // Padding counts characters, not bytes: the label with the two-byte letter has seven bytes but
  // six characters, so two blanks fill its eight columns. The 21 + 6 blanks are the rest of the
  // heartbeat column after its dash, then the right-aligned 0 under RECORDS.
  EXPECT_EQ(
      "WORKSTATION          LABEL   LAST HEARD (UTC)     AGO    LAST HEARTBEAT (UTC)  RECORDS  "
      "ERRORS  STATE\n"
      "detector-station-12  k\xC3\xA4mera  2026-12-18 07:22:58  37m    2026-12-18 07:22:50   "
      "    812       3  silent\n"
      "ws \"east\"\\           ccd     -                    never  -" +
          std::string(21 + 6, ' ') +
          "0       0  silent\n"
          "wt1                  \xEF\xBF\xBD       2026-12-18 07:59:55  5s     -                   "
          "  "
          "   1210       0  ok\n",
      written([](OutputBuffer& out) { silenceOutput::printTable(out, someRows(), Now); }));
  // quietSeconds counts from lastHeard, not from the heartbeat: 2222, not 2230. A time that never
  // was is null here, and the lone 0xFF byte becomes U+FFFD, which keeps the line valid UTF-8.
  EXPECT_EQ(
      "{\"workstation\":\"detector-station-12\",\"label\":\"k\xC3\xA4mera\",\"lastHeard\":"
      "\"2026-12-18T07:22:58Z\",\"lastHeartbeat\":\"2026-12-18T07:22:50Z\",\"quietSeconds\":2222,"
      "\"records\":812,\"errors\":3,\"expected\":true,\"silent\":true}\n"
      "{\"workstation\":\"ws \\\"east\\\"\\\\\",\"label\":\"ccd\",\"lastHeard\":null,"
      "\"lastHeartbeat\":null,\"quietSeconds\":null,\"records\":0,\"errors\":0,\"expected\":true,"
      "\"silent\":true}\n"
      "{\"workstation\":\"wt1\",\"label\":\"\xEF\xBF\xBD\",\"lastHeard\":\"2026-12-18T07:59:55Z\","
      "\"lastHeartbeat\":null,\"quietSeconds\":5,\"records\":1210,\"errors\":0,\"expected\":false,"
      "\"silent\":false}\n",
      written([](OutputBuffer& out) { silenceOutput::printJson(out, someRows(), Now); }));
}

TEST(SilenceOutput, AgoText) {
  // Spans are cut down, not rounded: 3599 s is 59m. A negative span, a record stamped later than
  // now, reads 0s.
  const std::pair<int64_t, const char*> cases[] = {
      {-3, "0s"},    {0, "0s"},       {59, "59s"},       {60, "1m"},
      {3599, "59m"}, {3600, "1h00m"}, {86399, "23h59m"}, {86400 * 3 + 7200, "3d02h"}};
  for (const auto& c : cases) EXPECT_EQ(c.second, silenceOutput::agoText(c.first)) << c.first;
}

// promtool's verdict, and the samples: one per row and metric, never heard as 0.
TEST(SilenceOutput, ThePrometheusTextPassesPromtool) {
  SilenceRules rules;
  rules.now = Now;
  rules.silentAfter = 600;
  const std::string text = silenceOutput::prometheusText(someRows(), rules);
  TempDir dir("tms-silence-prom");
  ASSERT_TRUE(testSupport::writeFile(dir / "silence.prom", text));
  const std::string command =
      "promtool check metrics < '" + dir / "silence.prom" + "' > '" + dir / "said" + "' 2>&1";
  const int status = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // The shell exits with 127 when it finds no such command, so a missing tool is told apart from a
  // text that promtool refuses.
  ASSERT_NE(127, WEXITSTATUS(status)) << "promtool is missing (the test command installs it)";
  EXPECT_EQ(0, WEXITSTATUS(status)) << testSupport::readFile(dir / "said") << text;
  // Each sample ends in its newline, so a value that merely begins with the expected digits does
  // not match.
  const char* const samples[] = {
      "tmstest_last_heard_seconds{workstation=\"detector-station-12\",label=\"k\xC3\xA4mera\"} "
      "1797578578\n",
      "tmstest_last_heard_seconds{workstation=\"ws \\\"east\\\"\\\\\",label=\"ccd\"} 0\n",
      "tmstest_last_heard_seconds{workstation=\"wt1\",label=\"\\\\xff\"} 1797580795\n",
      "tmstest_last_heartbeat_seconds{workstation=\"detector-station-12\",label=\"k\xC3\xA4mera\"} "
      "1797578570\n",
      "tmstest_last_heartbeat_seconds{workstation=\"wt1\",label=\"\\\\xff\"} 0\n",
      "tmstest_silent{workstation=\"detector-station-12\",label=\"k\xC3\xA4mera\"} 1\n",
      "tmstest_silent{workstation=\"wt1\",label=\"\\\\xff\"} 0\n",
      "tmstest_silence_threshold_seconds 600\n",
      "tmstest_silence_checked_seconds 1797580800\n",
  };
  for (const char* sample : samples) EXPECT_NE(std::string::npos, text.find(sample)) << sample;
  // Three rows in three metrics and the run's two single values make 11 samples; the 10 taken off
  // are two comment lines for each of the five metrics, 21 lines in all.
  EXPECT_EQ(3 * 3 + 2u, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 10u);
}

}  // namespace
