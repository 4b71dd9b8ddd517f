// TLS verification against a local HTTPS server with a throw-away self-signed certificate.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "util/http/http_client.h"

namespace kev::http {
namespace {

using namespace std::chrono_literals;

void add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr);
    // Position -1 appends. The certificate takes a copy, so the extension is still freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
void make_certificate(const std::filesystem::path& cert_path,
                      const std::filesystem::path& key_path) {
    // Key and certificate are held by smart pointers because any ASSERT below may return early.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from one hour ago to one hour ahead, enough for a test run and for a small clock
    // difference.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    // This pointer belongs to the certificate and is not freed here. Editing through it changes
    // the subject in place.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("kev test"), -1, -1, 0);
    // Using the subject as issuer makes the certificate self-signed, so the same PEM file can
    // serve as the client's trusted CA.
    X509_set_issuer_name(cert.get(), name);
    add_ext(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    // Signing comes last because the signature covers the fields and extensions set above.
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

    FILE* f = std::fopen(cert_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert.get());
    std::fclose(f);
    f = std::fopen(key_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // No cipher is given, so the key is written unencrypted and the server can load it without a
    // password.
    PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// Gives each test its own certificate and a running HTTPS server. SetUp binds the port before
// starting the thread, so get() can build its URL from port, and TearDown takes everything apart
// even after a partial SetUp.
class TlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ctest runs each test in a process of its own, side by side.
        dir = std::filesystem::path(::testing::TempDir()) /
              ("kev_tls_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // An ASSERT inside a helper only leaves the helper. This wrapper stops SetUp as well,
        // before the server tries to load files that may not exist.
        ASSERT_NO_FATAL_FAILURE(make_certificate(dir / "cert.pem", dir / "key.pem"));
        server = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(),
                                                      (dir / "key.pem").c_str());
        ASSERT_TRUE(server->is_valid());
        // One request per connection, so no idle connection is kept open when the server stops.
        server->set_keep_alive_max_count(1);
        server->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure", "text/plain");
        });
        port = server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server->listen_after_bind(); });
        // Waits until the server is listening, so that neither a test's request nor the stop in
        // TearDown comes ahead of it.
        while (!server->is_running()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // Runs even if SetUp failed midway, hence the checks for a missing server and an unstarted
    // thread. The stop must come before the join, because listen_after_bind returns only once the
    // server stops.
    void TearDown() override {
        if (server) {
            server->stop();
        }
        if (thread.joinable()) {
            thread.join();
        }
        // With an error code passed in, a failed removal does not throw and cannot fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Tests vary two things: the host name the client verifies and the extra CA file, where an
    // empty string means none. Both names used reach the same local server.
    Result<Response, SendError> get(const std::string& host, const std::string& ca_file) {
        ClientOptions options;
        options.ca_file = ca_file;
        options.timeout = 5s;
        auto client = Client::create(options);
        EXPECT_TRUE(client.ok());
        Request r;
        r.url = "https://" + host + ":" + std::to_string(port) + "/hello";
        return client->send(r);
    }

    std::filesystem::path dir;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
};

TEST_F(TlsTest, ExtraCaFileIsTrusted) {
    auto r = get("127.0.0.1", (dir / "cert.pem").string());
    ASSERT_TRUE(r.ok()) << r.error().description;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "secure");
}

TEST_F(TlsTest, UntrustedOrMismatchedCertificateIsRefused) {
    // Without the extra file nothing vouches for the self-signed certificate.
    auto untrusted = get("127.0.0.1", "");
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error().description.find("tls error"), std::string::npos)
        << untrusted.error().description;

    // Here the certificate is trusted, so the refusal comes from the name alone.
    auto wrong_name = get("localhost", (dir / "cert.pem").string());
    ASSERT_FALSE(wrong_name.ok());
    EXPECT_NE(wrong_name.error().description.find("tls error"), std::string::npos)
        << wrong_name.error().description;
}

TEST_F(TlsTest, MissingCaFileIsATlsError) {
    // Since get() expects the client to be created, the missing file is reported by the send and
    // not by Client::create.
    auto r = get("127.0.0.1", (dir / "absent.pem").string());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().description.find("tls error"), std::string::npos) << r.error().description;
}

}  // namespace
}  // namespace kev::http
