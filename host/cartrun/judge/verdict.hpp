// A screen's report against the hardware: which image's report it shows
// (by its title row), held against the memory, save and log of the same
// run where they are given; one line and the exit code.
#pragma once

#include "controller.hpp"
#include "dispatch.hpp"
#include "forms.hpp"
#include "input/outcome.hpp"
#include "text/exits.hpp"

#include <optional>
#include <string>
#include <vector>

namespace cartrun {

struct Verdict {
    int exit_code = exit_no_report;
    std::string text;  // one line
    // The acknowledge report: rows 1 and 2 as shown, when there are such rows.
    std::optional<std::string> requested, after_acknowledge;
    // The forms report: its rows judged one by one, and its roads' lines.
    std::optional<RowVerdict> forms;
    // The controller report: its rows, model and roads' lines.
    std::optional<RowVerdict> controller;
    // The dispatch report: its rows, where it stopped, its roads' lines.
    std::optional<DispatchVerdict> dispatch;
};

// The row image's verdict in `v`, if it holds one.
const RowVerdict *rows_of(const Verdict &v);

// The report's lines on hardware.
extern const char *const report_title;   // row 0
extern const char *const report_request; // row 1: the request bit seen
extern const char *const report_cleared; // row 2: IF after the acknowledge

// Judges the screen's text (20 rows, or already trimmed) as the acknowledge
// report.
Verdict judge_acknowledge(const std::vector<std::string> &rows);

// "the acknowledge image's" and so on; "no image's" for none.
std::string owner_name(Image image);
// The image of a name as decode --image takes it ("forms"); none for a
// name of no image. image_names() lists them: "acknowledge, forms, ...".
Image image_named(const std::string &name);
std::string image_names();
// Whether the image writes a result block and a save record (the
// acknowledge image leaves its memory clear).
bool keeps_results(Image image);
// Whose report the screen shows, by its title row; none for a blank screen
// or any other title.
Image screen_image(const std::vector<std::string> &rows);
// Whose save record a record's image word names.
Image save_image(uint32_t image);
// Whose result block the bytes hold, by the magic word; none for memory
// that is still clear and for bytes that are no image's block.
Image block_image(const std::vector<uint8_t> &block);

// The one judge of run, decode and compare: the forms or the controller
// report when the screen's title row is that image's, held against its
// result block when its bytes are given; any other screen as the
// acknowledge report, which leaves that memory clear. A screen and a block
// that tell different stories (the acknowledge report over a result block)
// are a fault, never a match.
Verdict judge_report(const std::vector<std::string> &rows,
                     const std::optional<std::vector<uint8_t>> &block = std::nullopt,
                     const std::optional<std::vector<uint8_t>> &controller_block = std::nullopt,
                     const std::optional<std::vector<uint8_t>> &dispatch_block = std::nullopt);
// Result blocks a user gave beside a screen or a map (`shown` names it:
// "screen", "map"), checked before they are judged: a block of another
// image than the one the screen shows throws BadInput naming both, the
// block as `given` names it ("the block", "the save record").
void check_given_blocks(const std::vector<std::string> &rows, const std::optional<std::vector<uint8_t>> &block,
                        const std::optional<std::vector<uint8_t>> &controller_block, const std::string &shown,
                        const std::optional<std::vector<uint8_t>> &dispatch_block = std::nullopt,
                        const std::string &given = "the block");
// Judges a row image's result block alone, from its bytes, with no screen
// to hold it against; `within` names where it was read in a fault.
Verdict judge_block(const RowImage &image, const std::vector<uint8_t> &block,
                    const std::string &within = "the result block");
// The same for the dispatch image's block.
Verdict judge_dispatch_block_alone(const std::vector<uint8_t> &block, const std::string &within = "the result block");
// Judges a run or a picture with judge_report; a run that never settled has
// no report.
Verdict judge(const Outcome &outcome);

}  // namespace cartrun
