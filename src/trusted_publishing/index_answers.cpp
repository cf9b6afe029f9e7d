#include "trusted_publishing/index_answers.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Parsed without exceptions: a body that is not JSON gives a discarded value.
Json parse(std::string_view body) { return Json::parse(body, nullptr, false); }

// Serialised without exceptions: bytes that are not UTF-8 become U+FFFD.
std::string dumped(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The non-empty text under `key` of a JSON object body.
Result<std::string> textField(std::string_view body, const char* key) {
  Json json = parse(body);
  if (json.is_discarded()) return tl::unexpected(Error("malformed answer: not JSON"));
  if (json.is_object()) {
    auto found = json.find(key);
    if (found != json.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return tl::unexpected(Error(std::string("malformed answer: no \"") + key + "\" text"));
}

std::string textOf(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return {};
  return found->is_string() ? found->get<std::string>() : dumped(*found);
}

}  // namespace

Result<std::string> parseAudience(std::string_view body) { return textField(body, "audience"); }

Result<std::string> parseGitHubToken(std::string_view body) { return textField(body, "value"); }

Result<std::string> parseMintedToken(std::string_view body) { return textField(body, "token"); }

std::vector<MintRefusal> parseMintRefusals(std::string_view body) {
  std::vector<MintRefusal> refusals;
  Json json = parse(body);
  if (!json.is_object()) return refusals;
  auto errors = json.find("errors");
  if (errors == json.end() || !errors->is_array()) return refusals;
  for (const Json& error : *errors) {
    if (!error.is_object()) continue;
    refusals.push_back({textOf(error, "code"), textOf(error, "description")});
  }
  return refusals;
}

std::string mintRequestBody(std::string_view ciToken) { return dumped(Json{{"token", ciToken}}); }
