#pragma once
// The data a page carries for machines, read straight from it: a
// server-rendering framework's state blob and the Schema.org blocks meant
// for search engines. Each reader evaluates one fixed expression in the
// automation Chrome's current tab and turns its value into its result;
// payloads over 50,000 bytes of compact JSON come back as a summary with a
// hint on fetching parts of them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vexa {

class CDPBridge;

class FrameworkStateReader {
 public:
  virtual ~FrameworkStateReader() = default;
  virtual const std::string& key() const = 0;
  virtual const std::string& describe() const = 0;
  // An expression whose value, in the page, is the reader's raw input.
  virtual const std::string& script() const = 0;
  // None: the page has no such state.
  virtual std::optional<json> parse(const json& raw) const = 0;
};

class NextStateReader : public FrameworkStateReader {
 public:
  const std::string& key() const override { return key_; }
  const std::string& describe() const override { return describe_; }
  const std::string& script() const override;
  std::optional<json> parse(const json& raw) const override;

 private:
  std::string key_ = "next_data";
  std::string describe_ =
      "Next.js Pages Router page state (route, query, pageProps) parsed from <script id='__NEXT_DATA__'>";
};

class JsonLdReader : public FrameworkStateReader {
 public:
  const std::string& key() const override { return key_; }
  const std::string& describe() const override { return describe_; }
  const std::string& script() const override;
  std::optional<json> parse(const json& raw) const override;

 private:
  std::string key_ = "jsonld";
  std::string describe_ = "Schema.org structured data (Product/Article/Event/Recipe/…) from application/ld+json scripts";
};

class PageStateReader {
 public:
  static constexpr size_t kMaxPayloadBytes = 50000;

  PageStateReader();

  // On the session's current tab.
  json readState(CDPBridge& session) const;
  // With the page reached through these: whether the browser runs, and an
  // expression's value in the page (none on any failure).
  using Evaluate = std::function<std::optional<json>(const std::string& expression)>;
  json readState(const std::function<bool()>& isRunning, const Evaluate& evaluate) const;

  const std::vector<std::unique_ptr<FrameworkStateReader>>& readers() const { return readers_; }

  // Bytes of the value's compact JSON, "/" left plain; none when it cannot be written.
  static std::optional<size_t> payloadSize(const json& value);

 private:
  std::vector<std::unique_ptr<FrameworkStateReader>> readers_;
};

// One session's page state, as the web rows read it; their tests hand in a fake.
class PageState {
 public:
  virtual ~PageState() = default;
  virtual json read() = 0;
};

// The readers above on one session's current tab.
class SessionPageState final : public PageState {
 public:
  explicit SessionPageState(std::shared_ptr<CDPBridge> session) : session_(std::move(session)) {}
  json read() override { return reader_.readState(*session_); }

 private:
  std::shared_ptr<CDPBridge> session_;
  PageStateReader reader_;
};

}  // namespace vexa
