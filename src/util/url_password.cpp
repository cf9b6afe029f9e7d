#include "util/url_password.h"

std::string_view urlPassword(std::string_view url) {
  std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return {};
  std::string_view authority = url.substr(slashes + 2);
  authority = authority.substr(0, authority.find('/'));
  // The last '@': a password may hold '@' of its own, a host never does.
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view userInfo = authority.substr(0, at);
  std::size_t colon = userInfo.find(':');
  if (colon == std::string_view::npos) return {};
  return userInfo.substr(colon + 1);
}
