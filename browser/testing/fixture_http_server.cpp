/*
 * Serves test pages over HTTP, with one accepting thread and a thread per connection that answers
 * requests until either side ends it. Each request that parses is recorded, then answered from the
 * first source that fits: an echo route, a registered route, a file under the root, or else a 404.
 * Routes may be added while the server runs, because they and the request log are guarded by
 * lock_. The destructor stops accepting first, then ends the connections and joins their threads.
 */
#include "browser/testing/fixture_http_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>

#include <optional>

#include "base/file_util.h"
#include "base/json.h"
#include "base/text.h"

namespace vexa::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// The comparison is case-sensitive, so "a.png" is an image but "a.PNG" falls through to the
// generic binary type.
std::string contentTypeOf(const std::filesystem::path& file) {
  auto ext = file.extension().string();
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

FixtureHttpServer::FixtureHttpServer(std::filesystem::path root, const std::string& address)
    : root_(std::move(root)), address_(address), acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address(address), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // Started in the body, once every member exists: the loop uses lock_ and the lists declared
  // after thread_.
  thread_ = std::thread([this] { acceptLoop(); });
}

FixtureHttpServer::~FixtureHttpServer() {
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  // Once this thread has ended, no connection or worker can be added behind the back of the
  // clean-up below.
  thread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(lock_);
    // Browsers keep connections open; ending them lets their threads finish.
    for (auto& c : connections_) ::shutdown(c->native_handle(), SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without lock_, which a worker may need to finish its request. A worker sleeping out a
  // route's delay is waited for in full.
  for (auto& w : workers) w.join();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

std::string FixtureHttpServer::url(const std::string& path) const {
  // Adds the slash when it is missing: "a.html" and "/a.html" give the same URL, and "" gives the
  // root.
  return "http://" + address_ + ":" + std::to_string(port_) + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

void FixtureHttpServer::addRoute(const std::string& path, std::string contentType, std::string body) {
  addRoute(path, Response{.contentType = std::move(contentType), .body = std::move(body)});
}

void FixtureHttpServer::addRoute(const std::string& path, Response response) {
  std::lock_guard guard(lock_);
  // Registering a path again replaces its answer. Lookups drop the query, so a path registered
  // with a "?" in it is never matched.
  routes_[path] = std::move(response);
}

std::vector<FixtureHttpServer::Request> FixtureHttpServer::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

void FixtureHttpServer::addEchoRoute(const std::string& path) {
  std::lock_guard guard(lock_);
  echoRoutes_.insert(path);
}

void FixtureHttpServer::acceptLoop() {
  while (true) {
    boost::system::error_code ec;
    auto socket = std::make_shared<tcp::socket>(io_);
    acceptor_.accept(*socket, ec);
    if (ec) return;
    std::lock_guard guard(lock_);
    // Held until the server is destroyed, so a finished connection does not close by itself; hence
    // the shutdown after serve.
    connections_.push_back(socket);
    workers_.emplace_back([this, socket] {
      serve(*socket);
      // What the server will not answer (a TLS greeting, a broken request) it hangs up on.
      ::shutdown(socket->native_handle(), SHUT_RDWR);
    });
  }
}

void FixtureHttpServer::serve(tcp::socket& socket) {
  // Outlives the single request, because a read may already have taken in bytes of the next one.
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (true) {
    http::request<http::string_body> request;
    http::read(socket, buffer, request, ec);
    if (ec == http::error::end_of_stream || ec == boost::asio::error::eof) return;
    if (ec) {
      // As any HTTP server answers bytes it cannot read (a TLS greeting among them).
      boost::asio::write(socket, boost::asio::buffer(std::string_view(
                                     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")),
                         ec);
      return;
    }
    std::string path(request.target());
    path = path.substr(0, path.find('?'));
    std::optional<Response> found;
    bool echo = false;
    Request seen{std::string(request.target()), {}, std::string(request.method_string())};
    // A header that is sent twice keeps its last value here.
    for (const auto& field : request) seen.headers[base::asciiLower(std::string(field.name_string()))] = std::string(field.value());
    {
      std::lock_guard guard(lock_);
      requests_.push_back(seen);
      // Copied out, so that the delay and the write below run without the lock and other
      // connections are not held up.
      if (auto it = routes_.find(path); it != routes_.end()) found = it->second;
      echo = echoRoutes_.contains(path);
    }
    if (echo) {
      found = Response{.contentType = "application/json", .body = json(seen.headers).dump()};
    }
    if (!found && !root_.empty() && path.find("..") == std::string::npos) {
      auto file = root_ / path.substr(1);
      if (auto bytes = base::readFile(file)) found = Response{.contentType = contentTypeOf(file), .body = std::move(*bytes)};
    }
    if (!found) found = Response{.status = 404, .contentType = "text/plain", .body = "not found"};
    if (found->delay.count() > 0) std::this_thread::sleep_for(found->delay);
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.result(static_cast<unsigned>(found->status));
    response.set(http::field::content_type, found->contentType);
    // Uses insert rather than set, so that two Set-Cookie entries both reach the client.
    for (const auto& [name, value] : found->headers) response.insert(name, value);
    response.body() = found->body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !request.keep_alive()) return;
  }
}

}  // namespace vexa::testing
