/*
 * Serves a test's answers over TLS on loopback. The constructor makes the certificates, listens on
 * a port the system picks and starts the accept thread, which gives each connection a worker; a
 * worker reads one request, looks up its path, replies and closes. The answers, the request log,
 * the connection list and the two flags are shared under lock_, and changed_ wakes workers that
 * hold back part of a body. Destruction first unblocks the threads, then joins them.
 */
#include "speech/testing/https_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace vexa::testing {
namespace {

// Sole owner of one OpenSSL object. A null pointer throws at once, so code that holds an Owned can
// use get() without checking.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p;
  explicit Owned(T* p) : p(p) {
    if (!p) throw std::runtime_error("OpenSSL allocation failed");
  }
  ~Owned() { Free(p); }
  Owned(const Owned&) = delete;
  T* get() const { return p; }
};
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;

void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("test certificate: ") + what);
}

// X509_add_ext stores a copy, so the extension made here is still ours to free. The context has no
// configuration database, so a value has to be complete in itself.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("test certificate: extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// With a null issuer this makes a self-signed authority, and issuerKey must then be the
// certificate's own key; otherwise it makes a server certificate signed by the issuer. The caller
// owns the result.
X509* makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* cert = X509_new();
  if (!cert) throw std::runtime_error("test certificate: allocation");
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past keeps a slightly slow clock from finding the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert, key);
  X509* signer = issuer ? issuer : cert;
  if (issuer) {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients connect by address, and verification matches an address against this entry, not
    // against the common name.
    addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  } else {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // "hash" is computed from the certificate's public key, so the key must be set before this.
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
  }
  // X509_sign returns the signature's length, not 1, on success. It comes last because the
  // signature covers all the fields set above.
  if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0) {
    X509_free(cert);
    throw std::runtime_error("test certificate: signing");
  }
  return cert;
}

std::string pemOf(X509* cert) {
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert), "PEM");
  char* data = nullptr;
  // The data pointer leads into the BIO's own memory, so the string has to copy it before bio is
  // destroyed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string pemOf(EVP_PKEY* key) {
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Repeats until all bytes are written, in pieces of at most 65536 because SSL_write takes an int
// length. False means the connection can't be used further; a size of zero succeeds without a
// write.
bool sendAll(SSL* ssl, const char* data, size_t size) {
  while (size > 0) {
    int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 16)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

// The authority's private key is dropped on return, so nothing else can be signed under this
// authority later.
TestCertificates makeTestCertificates() {
  Key authorityKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  Cert authority(makeCertificate("Vexa Test Authority", authorityKey.get(), nullptr, authorityKey.get(), 1));
  Cert server(makeCertificate("127.0.0.1", serverKey.get(), authority.get(), authorityKey.get(), 2));
  return {pemOf(authority.get()), pemOf(server.get()), pemOf(serverKey.get())};
}

struct HttpsStandIn::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

HttpsStandIn::HttpsStandIn() : certificates_(makeTestCertificates()), tls_(std::make_unique<Tls>()) {
  // A client that hangs up mid-body must end the write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  tls_->context = SSL_CTX_new(TLS_server_method());
  if (!tls_->context) throw std::runtime_error("https stand-in: no TLS context");
  {
    Owned<BIO, BIO_free_all> certBio(BIO_new_mem_buf(certificates_.certificate.data(), -1));
    Cert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    Owned<BIO, BIO_free_all> keyBio(BIO_new_mem_buf(certificates_.key.data(), -1));
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // The context takes its own references to the certificate and key, so the local owners may
    // free theirs at the end of the block.
    check(SSL_CTX_use_certificate(tls_->context, cert.get()), "server certificate");
    check(SSL_CTX_use_PrivateKey(tls_->context, key.get()), "server key");
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at 0, so bind lets the system choose a free one and getsockname writes it
  // back into address.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("https stand-in: cannot listen");
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpsStandIn::~HttpsStandIn() {
  std::vector<std::thread> workers;
  {
    // Setting ending_ and shutting the connections under one lock leaves no gap: a new connection
    // is either in the list already or is closed by acceptLoop when it sees the flag.
    std::lock_guard guard(lock_);
    ending_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joined before workers_ is taken, so no further worker can be added after the swap.
  acceptThread_.join();
  {
    std::lock_guard guard(lock_);
    workers.swap(workers_);
  }
  // Joined without lock_, which each worker needs in order to finish.
  for (auto& worker : workers) worker.join();
  ::close(listenFd_);
}

std::string HttpsStandIn::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsStandIn::put(const std::string& path, Answer answer) {
  std::lock_guard guard(lock_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> HttpsStandIn::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

void HttpsStandIn::release() {
  {
    std::lock_guard guard(lock_);
    // Never set back, so answers with a hold point that are requested later go straight through.
    released_ = true;
  }
  changed_.notify_all();
}

void HttpsStandIn::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that left early is no reason to stop. Other errors end the
      // loop, including the one caused when the destructor shuts the listening socket.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard guard(lock_);
    if (ending_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsStandIn::serve(int fd) {
  SSL* ssl = SSL_new(tls_->context);
  SSL_set_fd(ssl, fd);
  // Callers must not hold lock_, since this takes it. Erasing and closing under the same lock
  // keeps the destructor from shutting down a descriptor number that has been reused.
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    std::lock_guard guard(lock_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) return finish();

  std::string head;
  char buffer[4096];
  // Reads up to the blank line that ends the headers, or about 64 KB; only the request line is
  // used.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return finish();
    head.append(buffer, static_cast<size_t>(n));
  }
  auto firstSpace = head.find(' ');
  auto secondSpace = head.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return finish();
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives "/a". A query string would stay
  // part of the path.
  std::string path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);

  Answer answer;
  {
    std::lock_guard guard(lock_);
    requests_.push_back(path);
    auto it = answers_.find(path);
    if (it != answers_.end()) {
      // The copy shares the body, so a later put for this path doesn't disturb a reply in
      // progress.
      answer = it->second;
    } else {
      answer = Answer::of("<html><body>Not Found</body></html>");
      answer.status = 404;
    }
  }
  std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) +
                      "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
  if (answer.announceLength) reply += "Content-Length: " + std::to_string(answer.body->size()) + "\r\n";
  for (const auto& [name, value] : answer.headers) reply += name + ": " + value + "\r\n";
  reply += "\r\n";
  const std::string& body = *answer.body;
  // With a 10-byte body and holdAfter 4, four bytes go out now and six after release(). The
  // default SIZE_MAX is cut to the body's size, so nothing is held.
  size_t first = std::min(answer.holdAfter, body.size());
  if (!sendAll(ssl, reply.data(), reply.size()) || !sendAll(ssl, body.data(), first)) return finish();
  if (first < body.size()) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return released_ || ending_; });
    if (ending_) {
      guard.unlock();
      return finish();
    }
  }
  sendAll(ssl, body.data() + first, body.size() - first);
  finish();
}

}  // namespace vexa::testing
