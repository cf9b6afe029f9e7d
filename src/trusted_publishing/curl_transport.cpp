#include "trusted_publishing/curl_transport.h"

#include <sys/stat.h>

#include <memory>

#include <curl/curl.h>

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

size_t appendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

tl::expected<HttpResponse, std::string> send(const HttpRequest& request, const std::optional<std::string>& caBundle) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return tl::unexpected(std::string("libcurl could not start a request"));
  CURL* handle = easy.get();
  char errorText[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& header : request.headers) {
    curl_slist* extended = curl_slist_append(headers.get(), header.c_str());
    if (extended == nullptr) return tl::unexpected(std::string("out of memory"));
    (void)headers.release();
    headers.reset(extended);
  }
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kRequestBoundMilliseconds);
  // No SIGALRM for name lookups: the program's signals stay its own.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "wendrake-token-exchange");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  if (caBundle) {
    curl_easy_setopt(handle, isDirectory(*caBundle) ? CURLOPT_CAPATH : CURLOPT_CAINFO, caBundle->c_str());
  }
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) return tl::unexpected(std::string(errorText[0] != '\0' ? errorText : curl_easy_strerror(result)));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

HttpSend curlSender(std::optional<std::string> caBundle) {
  return [caBundle = std::move(caBundle)](const HttpRequest& request) { return send(request, caBundle); };
}

std::optional<std::string> caBundleFromEnvironment(const VariableLookup& variable) {
  for (const char* name : {"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    std::optional<std::string> value = variable(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

Result<std::string> urlOrigin(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return tl::unexpected(Error("out of memory"));
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return tl::unexpected(Error(curl_url_strerror(code)));
  auto part = [&](CURLUPart which, std::string& into) {
    char* text = nullptr;
    CURLUcode got = curl_url_get(parsed.get(), which, &text, CURLU_NO_DEFAULT_PORT);
    std::unique_ptr<char, TextDeleter> owned(text);
    if (got == CURLUE_OK && text != nullptr) into = text;
    return got;
  };
  std::string scheme;
  std::string host;
  std::string port;
  if (CURLUcode got = part(CURLUPART_SCHEME, scheme); got != CURLUE_OK) return tl::unexpected(Error(curl_url_strerror(got)));
  if (CURLUcode got = part(CURLUPART_HOST, host); got != CURLUE_OK) return tl::unexpected(Error(curl_url_strerror(got)));
  part(CURLUPART_PORT, port);  // CURLUE_NO_PORT for the scheme's default
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}
