// Google Benchmark figures for the .env parser.
//
//   file/...     parses the file named by WENDRAKE_BENCH_ENV_FILE (bench/run.sh
//                compares it with `wc -l` on the same file)
//   line/plain   one line of the longest allowed length, a key and letters
//   line/<kind>  one line of the same length made of the characters the
//                parser treats specially: '#', quotes, '$', '{', backslashes
//
// With WENDRAKE_BENCH_LINES_DIR set it only writes each line case to
// DIR/<kind>/.env, for timing the whole program on it, and exits.
//
// The hostile lines must cost about what the plain one costs: a parser that
// rescans or copies per special character shows up here as a large ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "envfile/env_parser.h"

namespace {

// "K=" (or K=") followed by `pattern` repeated, cut to exactly the longest
// allowed line, then a line feed.
std::string longLine(std::string_view head, std::string_view pattern, std::string_view tail) {
  std::string line(head);
  while (line.size() + tail.size() < kMaxEnvLineBytes) line += pattern[(line.size() - head.size()) % pattern.size()];
  line += tail;
  line += '\n';
  return line;
}

std::string randomSpecials(std::size_t count) {
  static constexpr char kSpecials[] = "#\"'${}\\(";
  std::mt19937 random(20260101);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kSpecials - 2);
  std::string text;
  for (std::size_t at = 0; at < count; ++at) text += kSpecials[pick(random)];
  return text;
}

std::vector<std::pair<std::string, std::string>> lineCases() {
  std::string random = randomSpecials(kMaxEnvLineBytes);
  return {
      {"plain", longLine("K=", "abcdefghijklmnopqrstuvwxyz", "")},
      // Every segment holds one lone quote: all of them stay, and the value
      // is thousands of segments joined again.
      {"comment_segments", longLine("K=", "#\"$\\{'", "")},
      // Only '#': thousands of segments, all but the first dropped.
      {"hashes", longLine("K=", "#", "")},
      // A quoted value made of escape pairs and escaped dollars.
      {"quoted_escapes", longLine("K=\"", "\\\\\\$\\\"\\{", "\"")},
      {"backslashes", longLine("K=\"", "\\", "\"")},
      // References of every shape, most of them to an earlier key.
      {"references", "A=1\n" + longLine("K=", "${A}$A${$\\$A$(A)$", "")},
      {"braces", longLine("K=", "${{{", "")},
      {"random_specials", longLine("K=", random, "")},
  };
}

void parseOnce(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto entries = parseEnvText(text, ".env");
    if (!entries) {
      state.SkipWithError(("the text does not parse: " + entries.error().message()).c_str());
      return;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

int writeLineFiles(const std::filesystem::path& directory,
                   const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [name, text] : cases) {
    std::filesystem::create_directories(directory / name);
    std::ofstream out(directory / name / ".env", std::ios::binary);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "env_parse_bench: cannot write %s\n", (directory / name / ".env").c_str());
      return 1;
    }
  }
  return 0;
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> cases = lineCases();
  if (const char* directory = std::getenv("WENDRAKE_BENCH_LINES_DIR")) return writeLineFiles(directory, cases);
  for (auto& [name, text] : cases) {
    benchmark::RegisterBenchmark(("line/" + name).c_str(), [&text = text](benchmark::State& state) {
      parseOnce(state, text);
    });
  }

  std::string file;
  if (const char* path = std::getenv("WENDRAKE_BENCH_ENV_FILE")) {
    file = readFile(path);
    std::size_t lines = 0;
    for (char c : file) lines += c == '\n';
    benchmark::RegisterBenchmark("file/parse", [&file, lines](benchmark::State& state) {
      parseOnce(state, file);
      state.counters["lines"] = static_cast<double>(lines);
    })->Unit(benchmark::kMillisecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
