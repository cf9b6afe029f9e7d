#pragma once

#include <functional>
#include <string_view>
#include <vector>

// What stands in for a secret in everything the program writes.
inline constexpr std::string_view kSecretMask = "****";

// Where a text given as pieces leaves bytes out, as the capture of an
// output too large for memory does: empty pieces, told apart from any
// other by their address, so that they pass unnoticed through everything
// but the masking. Before kTextBreaksOff the text stops short and after
// kTextResumes it starts part-way, so the bytes next to them may be the
// beginning or the end of a secret whose rest was left out.
extern const std::string_view kTextBreaksOff;
extern const std::string_view kTextResumes;

// Receives the masked text piece by piece, in order.
using PieceSink = std::function<void(std::string_view)>;

// Hands `emit` the text made of `pieces` with every occurrence of one of
// `secrets` replaced by kSecretMask, as pieces that point into the bytes of
// `pieces` and at static asterisks: the text itself is never copied, and
// nothing grows with it, so a tool output of gigabytes that repeats the
// password millions of times costs no memory of its own. Masks that touch
// come as one run of asterisks.
//
// An occurrence may straddle any number of piece boundaries (captured
// output comes in segments). Where occurrences overlap or touch, the
// leftmost is masked, and of those that start at the same byte the
// longest; the search goes on behind it. Empty secrets are ignored.
//
// No occurrence is looked for across kTextBreaksOff or kTextResumes. The
// longest end of the text before kTextBreaksOff that is the start of a
// secret, and the longest start of the text after kTextResumes that is the
// end of one, are masked as occurrences are: no part of a secret survives
// next to a gap.
//
// One pass over the bytes; the cost is the text's size times the number of
// secrets, plus the longest secret's size in memory.
void maskSecrets(const std::vector<std::string_view>& pieces, const std::vector<std::string_view>& secrets,
                 const PieceSink& emit);
