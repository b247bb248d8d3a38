# Sourced by the project's scripts.  need_packages installs the Debian packages whose command
# or file is missing; each argument is PROBE:PACKAGE, where a PROBE starting with '/' is a file
# and any other is a command:
#   need_packages cmake:cmake /usr/include/gtest/gtest.h:libgtest-dev rsyslogd:rsyslog
need_packages() {
  local missing=() item probe
  for item in "$@"; do
    probe=${item%%:*}
    if [[ $probe == /* ]]; then
      [ -e "$probe" ] && continue
    else
      command -v "$probe" >/dev/null && continue
    fi
    missing+=("${item#*:}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null
}

# What building and testing the project needs on a machine of this kind.
build_packages=(cmake:cmake g++:g++ /usr/include/gtest/gtest.h:libgtest-dev
                /usr/include/benchmark/benchmark.h:libbenchmark-dev pkg-config:pkg-config
                /usr/include/zlib.h:zlib1g-dev /usr/include/zstd.h:libzstd-dev
                /usr/include/lzma.h:liblzma-dev
                # The rotated records' files of the reader's tests are made by the real thing.
                logrotate:logrotate gzip:gzip zstd:zstd xz:xz-utils)
# What the private syslog daemon of the tests and the demo needs, and the relay between hosts
# (RELP, and RELP over TLS with certificates made by openssl, an expired one on a clock set
# back by faketime: tests/ops/multiHostRelayTest.cpp): its modules in rsyslog's module
# directory.
syslog_packages=(rsyslogd:rsyslog ip:iproute2
                 "/usr/lib/$(uname -m)-linux-gnu/rsyslog/omrelp.so:rsyslog-relp"
                 openssl:openssl faketime:faketime)
