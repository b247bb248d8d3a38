/*
 * Drives the openssl program to make one self-signed authority in the constructor and then, for
 * each issue() call, a host's key and a certificate signed by it. Each run goes through one helper
 * that turns the exit status into a bool, and a failed step ends issue() early. Signing reads the
 * ca.key and ca.pem that the constructor left in dir_, so issue() needs ready() to be true.
 */
#include "tests/ops/siteCertificates.h"

#include <sys/stat.h>

#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/files.h"

namespace relayLab {

SiteCertificates::SiteCertificates(const std::string& dir) : dir_(dir) {
  // The authority's name ends in the last part of dir: "/tmp/x/site" gives "authority site".
  // Without a slash rfind gives npos, npos + 1 wraps to 0, and the whole of dir is used.
  ready_ = openssl({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    dir_ + "/ca.key", "-out", dir_ + "/ca.pem", "-days", "30", "-subj",
                    "/CN=authority " + dir_.substr(dir_.rfind('/') + 1)});
}

bool SiteCertificates::openssl(const std::vector<std::string>& args) const {
  const std::string out = dir_ + "/openssl.out";
  testSupport::ChildProcess run(args, testSupport::ChildProcess::Setup::toFiles(out, out));
  return run.started() && run.waitFor(60) && run.exitStatus() == 0;
}

bool SiteCertificates::trustOnly(const std::string& folder) const {
  // The result is ignored because the folder may exist already; one that could not be made shows
  // when the write below fails. Only the last part of the path is made.
  mkdir(folder.c_str(), 0700);
  return testSupport::writeFile(folder + "/ca.pem", testSupport::readFile(dir_ + "/ca.pem"));
}

bool SiteCertificates::issue(const std::string& name, const std::string& folder,
                             bool expired) const {
  if (!trustOnly(folder)) return false;
  const std::string request = folder + "/host.csr", extensions = folder + "/host.ext";
  // The name goes into an extensions file for the signing step, since openssl x509 -req does not
  // by default take over extensions from a request.
  if (!testSupport::writeFile(extensions, "subjectAltName=DNS:" + name +
                                              "\nextendedKeyUsage=serverAuth,clientAuth\n"
                                              "basicConstraints=CA:FALSE\n"))
    return false;
  if (!openssl({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/host.key",
                "-out", request, "-subj", "/CN=" + name}))
    return false;
  std::vector<std::string> sign{"openssl",        "x509",
                                "-req",           "-in",
                                request,          "-CA",
                                dir_ + "/ca.pem", "-CAkey",
                                dir_ + "/ca.key", "-CAcreateserial",
                                "-out",           folder + "/host.pem",
                                "-days",          expired ? "1" : "30",
                                "-extfile",       extensions};
  // Signed on a clock forty days back: the certificate ended 39 days ago.
  if (expired) sign.insert(sign.begin(), {"faketime", "-f", "-40d"});
  return openssl(sign);
}

}  // namespace relayLab
