// A run's other roads out of the image, each held against its screen: the
// save record in save RAM and the lines of the debug log. Each gets one
// line in the image's verdict; where one disagrees with a complete screen,
// or is missing, that is a fault.
#pragma once

#include "controller.hpp"
#include "forms.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// What the roads are held against: the report's verdict as judged so far.
struct Judged {
    int &exit_code;
    std::string &text;             // the verdict line
    std::string &save, &log;       // the two roads' lines, filled here
    bool complete;                 // the screen shows the whole report
    uint32_t image;                // save::image_forms or save::image_controller
    // The record's block against the screen: one line per disagreement,
    // or the block's own problem as the only line with `broken` set.
    std::function<std::vector<std::string>(const std::vector<uint8_t> &block, bool &broken)> against_screen;
};

// `save`: save RAM's bytes as the core kept them; `log`: the debug
// print's lines; `screen`: the screen's rows. Either may be absent (the
// core gives none): then its line stays empty.
void hold_roads(Judged judged, const std::vector<std::string> &screen, const std::optional<std::vector<uint8_t>> &save,
                const std::optional<std::vector<std::string>> &log);

// The controller verdict's roads: its block held against `screen` as
// judge_controller holds the block in memory.
void hold_roads(ControllerVerdict &verdict, const std::vector<std::string> &screen,
                const std::optional<std::vector<uint8_t>> &save, const std::optional<std::vector<std::string>> &log);

// The forms verdict's roads: its block parsed and held row by row.
void hold_roads(FormsVerdict &verdict, const std::vector<std::string> &screen,
                const std::optional<std::vector<uint8_t>> &save, const std::optional<std::vector<std::string>> &log);

}  // namespace cartrun
