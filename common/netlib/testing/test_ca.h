// Test support: a test CA made with openssl req and openssl ca, shared by the test programs
// that need certificates. Its folder holds root/ca.pem, the CRL folder crl/, the root's CRL in DER
// as a server would publish it (www/root.crl), and NAME.pem (NAME.der in DER) with NAME.key for
// each server certificate.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace netlib_testing {

// A test CA made with openssl req and openssl ca: a root, three intermediates below it, server
// certificates for localhost (good, deep under the intermediates, revoked with a CRL, expired),
// one for another name, one naming only localhost, one naming only 127.0.0.1, and a self-signed
// one; and a CRL in the root's name signed by another key (forged/root.crl, DER).
//
// Run again in the CA's folder with arguments, it makes what a test can only make once it knows
// its servers' ports:
//   sh make.sh cdp NAME URL...   NAME.pem, NAME.der and NAME.key for localhost and 127.0.0.1,
//                                issued by the root, whose CRL distribution points are the URLs
//                                (any scheme), in order
//   sh make.sh revoke NAME       revokes NAME.pem and writes the root's CRL again (crl/root.crl.pem
//                                and www/root.crl)
//   sh make.sh crl HOURS FILE    the root's CRL as it stands, valid for HOURS hours, DER, to FILE
inline constexpr char kMakeCa[] = R"SH(set -e
export CADIR=root SAN=DNS:localhost
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $ENV::CADIR
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
crlnumber = $dir/crlnumber
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
default_days = 30
default_crl_days = 30
policy = any
unique_subject = no
[ any ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = placeholder
[ server ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $ENV::SAN
[ authority ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
mkca() { mkdir -p "$1/issued"; : > "$1/index.txt"; echo 1000 > "$1/serial"; echo 1000 > "$1/crlnumber"; }
issue_ca() {
  mkca "$2"
  openssl req -new $key -keyout "$2/ca.key" -out "$2/ca.csr" -subj "/CN=$3" -config ca.cnf
  CADIR=$1 openssl ca -batch -config ca.cnf -extensions authority -in "$2/ca.csr" -out "$2/ca.pem" -notext
}
issue_server() {
  ca=$1 name=$2 san=$3; shift 3
  openssl req -new $key -keyout "$name.key" -out "$name.csr" -subj "/CN=$name" -config ca.cnf
  CADIR=$ca SAN=$san openssl ca -batch -config ca.cnf -extensions server -in "$name.csr" -out "$name.pem" -notext "$@"
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
}
publish() {
  openssl ca -batch -config ca.cnf -gencrl -out crl/root.crl.pem
  mkdir -p www
  openssl crl -in crl/root.crl.pem -outform DER -out www/root.crl
}
case "${1:-}" in
cdp)
  name=$2; shift 2
  points=
  for url in "$@"; do points="${points:+$points,}URI:$url"; done
  printf '%s\n' "basicConstraints = CA:FALSE" "keyUsage = digitalSignature" \
    "extendedKeyUsage = serverAuth" "subjectAltName = DNS:localhost,IP:127.0.0.1" \
    "crlDistributionPoints = $points" > "$name.ext"
  openssl req -new $key -keyout "$name.key" -out "$name.csr" -subj "/CN=$name" -config ca.cnf
  openssl ca -batch -config ca.cnf -extfile "$name.ext" -in "$name.csr" -out "$name.pem" -notext
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
  exit 0 ;;
revoke)
  openssl ca -batch -config ca.cnf -revoke "$2.pem"
  publish
  exit 0 ;;
crl)
  openssl ca -batch -config ca.cnf -gencrl -crlhours "$2" -out "$3.pem"
  openssl crl -in "$3.pem" -outform DER -out "$3"
  rm "$3.pem"
  exit 0 ;;
esac
mkca root
openssl req -x509 $key -keyout root/ca.key -out root/ca.pem -subj "/CN=Test Root" -days 30 -config ca.cnf -extensions authority
issue_server root good "DNS:localhost,IP:127.0.0.1"
issue_server root other "DNS:other.example"
issue_server root localhost "DNS:localhost"
issue_server root address "IP:127.0.0.1"
issue_server root expired "DNS:localhost" -startdate 20200101000000Z -enddate 20200201000000Z
issue_server root revoked "DNS:localhost"
openssl ca -batch -config ca.cnf -revoke revoked.pem
mkdir -p crl
publish
mkca forged
openssl req -x509 $key -keyout forged/ca.key -out forged/ca.pem -subj "/CN=Test Root" -days 30 -config ca.cnf -extensions authority
CADIR=forged openssl ca -batch -config ca.cnf -gencrl -out forged/root.crl.pem
openssl crl -in forged/root.crl.pem -outform DER -out forged/root.crl
issue_ca root inter1 "Test Intermediate 1"
issue_ca inter1 inter2 "Test Intermediate 2"
issue_ca inter2 inter3 "Test Intermediate 3"
issue_server inter3 deep "DNS:localhost"
cat inter3/ca.pem inter2/ca.pem inter1/ca.pem > deep-chain.pem
openssl req -x509 $key -keyout self.key -out self.pem -subj "/CN=localhost" -days 30 -config ca.cnf -extensions server
)SH";

// The CA's folder, made once for the program and removed at its end.
class TestCaC {
 public:
  TestCaC() : folder_(plat::testing::MakeTempDirectory("tls-ca")) {
    if (!plat::testing::HaveProgram("openssl")) {
      problem_ = "openssl is not installed (tools/setup installs it)";
      return;
    }
    std::ofstream(folder_ + "/make.sh") << kMakeCa;
    const std::string command = "cd '" + folder_ + "' && sh make.sh > make.log 2>&1";
    made_ = std::system(command.c_str()) == 0;
    if (!made_) {
      std::ifstream log(folder_ + "/make.log");
      std::ostringstream text;
      text << log.rdbuf();
      problem_ = "the test CA could not be made; its script wrote:\n" + text.str();
    }
  }
  ~TestCaC() { plat::testing::RemoveTree(folder_); }
  const std::string& folder() const { return folder_; }
  bool made() const { return made_; }
  // Why it was not made; empty when it was.
  const std::string& problem() const { return problem_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // Runs the CA's script again in its folder with the arguments (see kMakeCa): true when it
  // succeeded; else false, with what it wrote in *output.
  bool Run(const std::vector<std::string>& arguments, std::string* output) const {
    std::string command = "cd '" + folder_ + "' && sh make.sh";
    for (const std::string& argument : arguments) {
      std::string quoted = "'";
      for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " " + quoted + "'";
    }
    command += " > run.log 2>&1";
    const bool ran = std::system(command.c_str()) == 0;
    std::ifstream log(folder_ + "/run.log");
    std::ostringstream text;
    text << log.rdbuf();
    *output = text.str();
    return ran;
  }

 private:
  std::string folder_;
  bool made_ = false;
  std::string problem_;
};

inline TestCaC*& TestCaSlot() {
  static TestCaC* ca = nullptr;
  return ca;
}

// Made by the first use, removed when the program ends.
inline const TestCaC& TestCa() {
  if (TestCaSlot() == nullptr) {
    TestCaSlot() = new TestCaC;
    std::atexit([] {
      delete TestCaSlot();
      TestCaSlot() = nullptr;
    });
  }
  return *TestCaSlot();
}

}  // namespace netlib_testing
