#pragma once

#include <string_view>
#include <vector>

// What stands in for a secret in everything the program writes.
inline constexpr std::string_view kSecretMask = "****";

// The text made of `pieces` with every occurrence of one of `secrets`
// replaced by kSecretMask, as pieces that point into the bytes of `pieces`
// and at kSecretMask: the text itself is never copied, so the result lives
// as long as the bytes behind `pieces` do.
//
// An occurrence may straddle any number of piece boundaries (captured
// output comes in segments). Where occurrences overlap or touch, the
// leftmost is masked, and of those that start at the same byte the
// longest; the search goes on behind it. Empty secrets are ignored.
//
// One pass over the bytes; the cost is the text's size times the number of
// secrets, plus the longest secret's size in memory.
std::vector<std::string_view> maskSecrets(const std::vector<std::string_view>& pieces,
                                          const std::vector<std::string_view>& secrets);
