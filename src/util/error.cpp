#include "util/error.h"

Error::Error(std::string text) : text_(std::move(text)) {}

Error::Error(std::string text, Error cause)
    : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

std::string Error::message() const {
  std::string result;
  for (std::string_view piece : messagePieces()) result.append(piece);
  return result;
}

std::vector<std::string_view> Error::messagePieces() const {
  std::vector<std::string_view> pieces;
  for (const Error* error = this; error != nullptr; error = error->cause()) {
    if (error != this) pieces.emplace_back(": ");
    pieces.push_back(error->text_);
  }
  return pieces;
}
