// Expected results as files: each core's result on an image, as
// `cartrun compare IMAGE --record FOLDER` writes it to FOLDER/IMAGE/CORE.json
// (IMAGE the image file's name without ".gba"), and as `run` and `decode`
// write one with `--record FILE`; `--expect` holds a result against its
// file (judge/expected.hpp). docs/results.md describes the format.
#pragma once

#include "input/json_value.hpp"
#include "judge/compare.hpp"
#include "judge/expected.hpp"
#include "judge/verdict.hpp"

#include <string>
#include <vector>

namespace cartrun {

// What `run --json` prints for the outcome, without the input's name and
// cartrun's version: the part that is the core's, the same from run to run.
JsonValue result_of(const Outcome &outcome, const Verdict &verdict);
// A core's row of compare: its run's result_of, or for a core that failed
// before giving one, its name, version, reason and exit code.
JsonValue result_of(const CoreResult &core);

// The file's text: one member a line, and one line for each item of an
// array (a row, a line of the screen).
std::string result_text(const JsonValue &result);

// "forms" for "build/forms.gba".
std::string image_name(const std::string &image_path);
// FOLDER/IMAGE/CORE.json.
std::string result_path(const std::string &folder, const std::string &image_path, const std::string &core);

// Reads a file of a result; throws BadInput naming the file.
JsonValue read_result(const std::string &path);

// "row 4 `latch timer0` value: 0x0000, recorded 0x0008"; "save: absent,
// recorded \"complete, the same as the screen\"".
std::string difference_line(const Difference &difference);

// The lines that hold `now` against `recorded`: "now matches the
// hardware: record the new result" first where the known fault is gone,
// then every difference; none when they are the same.
std::vector<std::string> expected_lines(const JsonValue &recorded, const JsonValue &now);

}  // namespace cartrun
