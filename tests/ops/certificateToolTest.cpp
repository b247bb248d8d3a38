// The certificate tool of the relay over TLS (packaging/tmsTest-certificates), run as an
// operator runs it, in a scratch folder: an authority, a host's certificate, its install with
// the modes the snippets need, and the check's exit status and line for each state a
// certificate can be in.  An expired certificate is made on a clock set back by faketime.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/ops/opsHelpers.h"
#include "tests/support/tempDir.h"

namespace {

const std::string Tool = std::string(TMS_SOURCE_DIR) + "/packaging/tmsTest-certificates";

class CertificateToolTest : public ::testing::Test {
 protected:
  ops::RunResult run(const std::vector<std::string>& args, const std::string& clock = "") {
    std::vector<std::string> argv;
    if (!clock.empty()) argv = {"faketime", "-f", clock};
    argv.push_back(Tool);
    argv.insert(argv.end(), args.begin(), args.end());
    return ops::runCommand(argv, dir_.path() + "/tool.out");
  }
  std::string site() const { return dir_.path() + "/site"; }
  std::string tls() const { return dir_.path() + "/tls"; }
  static int mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  TempDir dir_{"tms-certificates"};
};

TEST_F(CertificateToolTest, AHostCertificateNeedsTheAuthority) {
  const ops::RunResult made = run({"host", site(), "ws1.example"});
  EXPECT_EQ(2, made.exitStatus) << made.output;
  EXPECT_NE(std::string::npos, made.output.find("no authority in " + site())) << made.output;
  EXPECT_EQ(-1, mode(site() + "/ws1.example.pem"));
}

TEST_F(CertificateToolTest, InstallsWithTheKeyForRootAlone) {
  ASSERT_EQ(0, run({"authority", site()}).exitStatus);
  EXPECT_EQ(0600, mode(site() + "/ca.key"));
  ASSERT_EQ(0, run({"host", site(), "ws1.example"}).exitStatus);
  const ops::RunResult installed = run({"install", site(), "ws1.example", tls()});
  ASSERT_EQ(0, installed.exitStatus) << installed.output;
  EXPECT_EQ(0600, mode(tls() + "/host.key"));
  EXPECT_EQ(0644, mode(tls() + "/host.pem"));
  EXPECT_EQ(0644, mode(tls() + "/ca.pem"));
  // The host's name is in the certificate's subjectAltName, and the authority signed it.
  const ops::RunResult names = ops::runCommand(
      {"openssl", "x509", "-in", tls() + "/host.pem", "-noout", "-ext", "subjectAltName"},
      dir_.path() + "/openssl.out");
  EXPECT_NE(std::string::npos, names.output.find("DNS:ws1.example")) << names.output;
  const ops::RunResult verified =
      ops::runCommand({"openssl", "verify", "-CAfile", tls() + "/ca.pem", tls() + "/host.pem"},
                      dir_.path() + "/openssl.out");
  EXPECT_EQ(0, verified.exitStatus) << verified.output;
  const ops::RunResult checked = run({"check", tls()});
  EXPECT_EQ(0, checked.exitStatus) << checked.output;
  EXPECT_NE(std::string::npos, checked.output.find(tls() + "/host.pem: valid until "));
}

// Each state of the installed files, with the check's exit status and the line that says it.
TEST_F(CertificateToolTest, TheCheckSaysEachStateByItsExitStatus) {
  ASSERT_EQ(0, run({"authority", site()}).exitStatus);
  ASSERT_EQ(0, run({"host", site(), "ws1.example"}).exitStatus);
  ASSERT_EQ(0, run({"install", site(), "ws1.example", tls()}).exitStatus);
  const struct {
    const char* state;
    std::vector<std::string> args;
    std::string clock;
    int keyMode;
    int status;
    const char* line;
  } cases[] = {
      {"valid", {"check", tls()}, "", 0600, 0, "/host.pem: valid until "},
      {"ending within the days asked", {"check", tls(), "900"}, "", 0600, 1, "within 900 days"},
      {"ended", {"check", tls()}, "+900d", 0600, 2, "/host.pem: ended "},
      {"key readable by the group", {"check", tls()}, "", 0640, 2, "readable by others (mode 640)"},
      {"key readable by all", {"check", tls()}, "", 0644, 2, "readable by others (mode 644)"},
      {"wrong arguments", {"check", tls(), "soon"}, "", 0600, 3, "tmsTest-certificates check"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, chmod((tls() + "/host.key").c_str(), static_cast<mode_t>(c.keyMode)));
    const ops::RunResult checked = run(c.args, c.clock);
    EXPECT_EQ(c.status, checked.exitStatus) << c.state << ":\n" << checked.output;
    EXPECT_NE(std::string::npos, checked.output.find(c.line)) << c.state << ":\n" << checked.output;
  }
}

TEST_F(CertificateToolTest, AnExpiredCertificateIsReportedAndRenewed) {
  ASSERT_EQ(0, run({"authority", site()}).exitStatus);
  // Made for a day, forty days ago.
  ASSERT_EQ(0, run({"host", site(), "ws1.example", "1"}, "-40d").exitStatus);
  ASSERT_EQ(0, run({"install", site(), "ws1.example", tls()}).exitStatus);
  const ops::RunResult expired = run({"check", tls()});
  EXPECT_EQ(2, expired.exitStatus) << expired.output;
  EXPECT_NE(std::string::npos, expired.output.find("/host.pem: ended ")) << expired.output;
  const ops::RunResult renewed = run({"renew", site(), "ws1.example"});
  ASSERT_EQ(0, renewed.exitStatus) << renewed.output;
  ASSERT_EQ(0, run({"install", site(), "ws1.example", tls()}).exitStatus);
  EXPECT_EQ(0, run({"check", tls()}).exitStatus);
  // A valid one is kept as it is.
  const ops::RunResult kept = run({"renew", site(), "ws1.example"});
  EXPECT_EQ(0, kept.exitStatus);
  EXPECT_NE(std::string::npos, kept.output.find("kept")) << kept.output;
}

TEST_F(CertificateToolTest, AKeyReadableByOthersIsNotInstalled) {
  ASSERT_EQ(0, run({"authority", site()}).exitStatus);
  ASSERT_EQ(0, run({"host", site(), "ws1.example"}).exitStatus);
  ASSERT_EQ(0, chmod((site() + "/ws1.example.key").c_str(), 0644));
  const ops::RunResult installed = run({"install", site(), "ws1.example", tls()});
  EXPECT_EQ(2, installed.exitStatus) << installed.output;
  EXPECT_EQ(-1, mode(tls() + "/host.key"));
}

}  // namespace
