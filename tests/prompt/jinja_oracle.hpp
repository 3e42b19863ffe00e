// Runs the reference renderer (Python Jinja2 configured like our Jinja
// environment, tests/prompt/data/jinja/jinja2_oracle.py) on a batch of
// template + context jobs, in one Python process.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tessil/chat.hpp"

namespace tessil::test {

inline constexpr const char* kPython = "/usr/bin/python3";

inline std::string oracle_script() {
  return std::string(TESSIL_TEST_DATA) + "/jinja/jinja2_oracle.py";
}

struct OracleAnswer {
  bool ok = false;
  std::string prompt;  // when ok
  std::string error;   // otherwise
};

// Sends `request` to the oracle script and returns its parsed answer, or a
// string describing why the oracle could not be run.
inline Json run_oracle(const Json& request, std::string* failure) {
  char path[] = "/tmp/tessil_jinja_oracle_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    *failure = "cannot create a temporary file";
    return nullptr;
  }
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out << request.dump();
  }
  const std::string command =
      std::string(kPython) + " " + oracle_script() + " < " + path + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) *failure = "oracle failed: " + output;
  } else {
    *failure = "cannot start " + command;
  }
  std::remove(path);
  if (!failure->empty()) return nullptr;
  Json answer = Json::parse(output, nullptr, false);
  if (answer.is_discarded()) *failure = "oracle output is not JSON: " + output.substr(0, 500);
  return answer;
}

// Renders each (source, context) pair with Jinja2.
inline std::vector<OracleAnswer> oracle_render(
    const std::vector<std::pair<std::string, Json>>& jobs, std::string* failure) {
  Json request = {{"jobs", Json::array()}};
  for (const auto& [source, context] : jobs)
    request["jobs"].push_back({{"source", source}, {"context", context}});
  const Json answer = run_oracle(request, failure);
  std::vector<OracleAnswer> answers;
  if (!failure->empty()) return answers;
  for (const Json& a : answer) {
    OracleAnswer item;
    item.ok = a.at("ok").get<bool>();
    if (item.ok)
      item.prompt = a.at("prompt").get<std::string>();
    else
      item.error = a.at("error").get<std::string>();
    answers.push_back(std::move(item));
  }
  return answers;
}

// Where two prompts first differ, with some text around it, for failure
// messages that show the fault instead of two walls of text.
inline std::string first_difference(const std::string& ours, const std::string& theirs) {
  std::size_t i = 0;
  while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
  if (i == ours.size() && i == theirs.size()) return "identical";
  const std::size_t from = i < 80 ? 0 : i - 80;
  std::ostringstream out;
  out << "first difference at byte " << i << "\n  ours:   ..." << ours.substr(from, 200)
      << "\n  jinja2: ..." << theirs.substr(from, 200);
  return out.str();
}

}  // namespace tessil::test
