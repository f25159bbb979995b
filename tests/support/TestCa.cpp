/*
 * Builds a throwaway certificate authority with the openssl command line in a folder of its own.
 * The constructor writes the files that `openssl ca` needs plus a self-signed CA certificate.
 * Issue() makes a key and either a self-signed certificate or a request that the CA signs, and
 * Fingerprint() reads a certificate's digest back. Every command runs inside that folder with
 * relative file names, a failing command throws, and the folder goes with the object.
 */
#include "tests/support/TestCa.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pelicore::test {

namespace fs = std::filesystem;

namespace {

void Run(const std::string& Command, const std::string& Folder) {
  // Runs through the shell inside the CA folder, so relative names resolve there; output is
  // appended to openssl.log instead of being printed.
  const std::string Line = "cd '" + Folder + "' && " + Command + " >>openssl.log 2>&1";
  if (std::system(Line.c_str()) != 0) throw std::runtime_error("openssl failed: " + Command);
}

void Write(const std::string& Name, const std::string& Text) {
  std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
  Out << Text;
  // The flush check makes sure the text reached the file before openssl reads it.
  if (!Out.flush()) throw std::runtime_error("cannot write " + Name);
}

std::string Subject(const std::string& CommonName) { return "-subj '/CN=" + CommonName + "'"; }

std::string AltNames(const std::string& Names) {
  // An empty list adds no option, so the certificate gets no subjectAltName.
  return Names.empty() ? std::string() : " -addext 'subjectAltName=" + Names + "'";
}

}  // namespace

TestCa::TestCa() {
  std::string Template = (fs::temp_directory_path() / "pelicore-ca-XXXXXX").string();
  if (!mkdtemp(Template.data())) throw std::runtime_error("mkdtemp failed");
  FRoot = Template;
  FCaFile = FRoot + "/ca.pem";
  // `openssl ca` needs an existing database file, and a serial file holding the next number,
  // before it issues anything.
  Write(FRoot + "/index.txt", "");
  Write(FRoot + "/serial", "1000\n");
  // `openssl ca` is the one command that takes any start and end date.
  Write(FRoot + "/ca.cnf",
        "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
        "default_md = sha256\npolicy = any\ncopy_extensions = copy\nunique_subject = no\n"
        "[any]\ncommonName = supplied\n");
  // The CA certificate is marked as a CA and allowed to sign certificates, so clients given
  // CaFile() can build a chain to it.
  Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 " + Subject("Pelicore Test CA") +
          " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'",
      FRoot);
}

TestCa::~TestCa() {
  std::error_code Ec;
  // Errors are ignored so the destructor does not throw.
  fs::remove_all(FRoot, Ec);
}

TestCa::Leaf TestCa::Issue(const std::string& Name, const LeafOptions& Options) {
  const std::string Key = Name + ".key";
  const std::string Cert = Name + ".pem";
  const std::string NewKey = "-newkey rsa:" + std::to_string(Options.KeyBits) + " -nodes -keyout " + Key;
  // A self-signed leaf skips the CA, so When is ignored and the leaf always gets the two-day
  // window.
  if (Options.SelfSigned) {
    Run("openssl req -x509 " + NewKey + " -out " + Cert + " -days 2 " + Subject(Options.CommonName) +
            AltNames(Options.AltNames),
        FRoot);
  } else {
    Run("openssl req -new " + NewKey + " -out " + Name + ".csr " + Subject(Options.CommonName) +
            AltNames(Options.AltNames),
        FRoot);
    std::string Dates = "-days 2";
    // Expired uses a validity window wholly in the past and NotYetValid one wholly in the future;
    // otherwise the leaf is valid for two days.
    if (Options.When == Validity::Expired) Dates = "-startdate 20200101000000Z -enddate 20210101000000Z";
    if (Options.When == Validity::NotYetValid) Dates = "-startdate 20990101000000Z -enddate 20991231000000Z";
    // copy_extensions in ca.cnf carries the request's subjectAltName into the issued certificate.
    Run("openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in " + Name + ".csr -out " + Cert +
            " " + Dates,
        FRoot);
  }
  return {FRoot + "/" + Cert, FRoot + "/" + Key};
}

std::string TestCa::Fingerprint(const Leaf& Certificate) const {
  // Every call writes the same file, so each call overwrites the last one's output.
  const std::string Out = FRoot + "/fingerprint.txt";
  const std::string Line = "openssl x509 -noout -fingerprint -sha256 -in '" + Certificate.CertFile + "' >'" + Out + "'";
  if (std::system(Line.c_str()) != 0) throw std::runtime_error("openssl failed: " + Line);
  std::ifstream In(Out);
  std::string Text;
  std::getline(In, Text);  // "sha256 Fingerprint=AB:CD:..."
  const std::size_t Equals = Text.find('=');
  if (Equals == std::string::npos) throw std::runtime_error("no fingerprint: " + Text);
  // Returns the text after the first '=', the colon-separated hex digest.
  return Text.substr(Equals + 1);
}

}  // namespace pelicore::test
