// The certificates of a relay exercise over TLS, made with openssl as a site would make them:
// an authority of the site (or of a stranger), and for each host a key and a certificate of
// that authority carrying the host's name in its subjectAltName, put where the packaged TLS
// snippets read them (<dir>/ca.pem, host.pem, host.key in place of /etc/tmstest/tls/).  The
// object owns nothing but its authority's folder; openssl's output goes to a file there.
#pragma once

#include <string>
#include <vector>

namespace relayLab {

class SiteCertificates {
 public:
  // Makes the authority (its key and certificate) in dir, which must exist.
  explicit SiteCertificates(const std::string& dir);
  bool ready() const { return ready_; }

  // The authority's certificate as ca.pem, and a key and certificate for `name` as host.pem
  // and host.key, in folder (made when missing).  An expired certificate was valid for a day
  // forty days ago.
  bool issue(const std::string& name, const std::string& folder, bool expired = false) const;
  // Only the authority's certificate, as ca.pem (a host that shows none of its own).
  bool trustOnly(const std::string& folder) const;
  const std::string& dir() const { return dir_; }

 private:
  bool openssl(const std::vector<std::string>& args) const;

  std::string dir_;
  bool ready_ = false;
};

}  // namespace relayLab
