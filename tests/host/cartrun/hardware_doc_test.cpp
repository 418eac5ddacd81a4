// docs/hardware.md, the record of runs on real consoles: one table per
// image, whose columns follow the image's rows, so a row added to an image
// fails here until the table has it too.
#include "controller/block.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Checks the record by turning each departure from the expected shape into one line of text, so a
// sound record yields an empty list. The `images` entries drive it: problems() finds each one's
// section, splits its table lines with cells(), builds the header its row count calls for, and
// matches the value cells against the pattern its `cell` function returns. One test runs this on
// the record as it stands. The other edits a copy in memory and compares the exact messages, so
// rewording a message in problems() means changing its expectations too.
struct Image {
    std::string name;
    unsigned rows;
    std::string (*cell)(unsigned row);  // what row's cell holds, from 0
};

// Upper case only: digits(4) gives "[0-9A-F]{4}", which accepts 001F and rejects 001f.
std::string digits(unsigned n) { return "[0-9A-F]{" + std::to_string(n) + "}"; }
std::string acknowledge_cell(unsigned) { return digits(8); }
std::string forms_cell(unsigned) { return digits(4) + "/" + digits(4); }
std::string controller_cell(unsigned row) { return digits(controller::rows[row].read == 4 ? 8 : 4); }
// Its values as on screen: "first/second", or the first alone.
std::string dispatch_cell(unsigned row) {
    const dispatch::Row &r = dispatch::rows[row];
    // Zero digits in `b` means the row shows one value: 4 and 0 accept "0001" but not "0001/0000".
    return digits(r.a.digits) + (r.b.digits ? "/" + digits(r.b.digits) : "");
}

// Each name must equal its section's heading in the record, since problems() searches for it
// literally.
const std::vector<Image> images = {
    {"acknowledge", 2, acknowledge_cell},
    {"forms", forms::row_count, forms_cell},
    {"controller", controller::row_count, controller_cell},
    {"dispatch", dispatch::row_count, dispatch_cell},
};

// Starts past the opening bar and stores a cell only at its closing bar, so text after the last
// bar is dropped. Blank cells are kept as "" to hold the later columns in place: "| a |  | b |"
// gives "a", "", "b".
std::vector<std::string> cells(const std::string &line) {
    std::vector<std::string> out;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return out;
}

// What is wrong with the file, a line each; `docs` is where evidence files
// are looked for.
std::vector<std::string> problems(const std::string &text, const std::string &docs) {
    std::vector<std::string> found;
    for (const Image &image : images) {
        // The newlines on both sides make the whole line match, so a longer heading that merely
        // starts with the name is not taken.
        size_t at = text.find("\n## " + image.name + "\n");
        if (at == std::string::npos) {
            found.push_back(image.name + ": no section");
            continue;
        }
        // Skips the newline, "## " and the name. Starting at the heading itself would end the loop
        // below on its first line.
        std::istringstream in(text.substr(at + 4 + image.name.size()));
        std::string line;
        std::vector<std::vector<std::string>> table;
        while (std::getline(in, line) && line.rfind("## ", 0) != 0) {
            if (line.rfind("|", 0) == 0) table.push_back(cells(line));
        }
        std::vector<std::string> header = {"console", "cartridge", "SHA-256 as run"};
        for (unsigned r = 1; r <= image.rows; ++r) header.push_back("row " + std::to_string(r));
        header.insert(header.end(), {"verdict", "evidence", "who, when"});
        // table[0] is the header and table[1] the separator, whose content is not checked; a table
        // with no runs yet passes.
        if (table.size() < 2 || table[0] != header) {
            found.push_back(image.name + ": the table's columns are not the image's " + std::to_string(image.rows) +
                            " rows");
            continue;
        }
        for (size_t n = 2; n < table.size(); ++n) {
            const std::vector<std::string> &row = table[n];
            std::string where = image.name + " run " + std::to_string(n - 1) + ": ";
            // Must come before the indexing below, which relies on every column being there. For
            // the 8 rows of forms that is 3 + 8 + 3 = 14 cells.
            if (row.size() != header.size()) {
                found.push_back(where + std::to_string(row.size()) + " cells, not " + std::to_string(header.size()));
                continue;
            }
            if (!std::regex_match(row[2], std::regex("[0-9a-f]{64}"))) found.push_back(where + "no SHA-256");
            for (unsigned r = 0; r < image.rows; ++r) {
                // regex_match needs the whole cell to fit, so extra digits fail too. Messages
                // count rows from 1: cell 8 of a run is r = 5, reported as row 6.
                if (!std::regex_match(row[3 + r], std::regex(image.cell(r)))) {
                    found.push_back(where + "row " + std::to_string(r + 1) + " is not hexadecimal: " + row[3 + r]);
                }
            }
            if (row[3 + image.rows] != "matches" && row[3 + image.rows] != "differs") {
                found.push_back(where + "verdict is neither matches nor differs");
            }
            struct stat info {};
            if (image.name != "acknowledge" && stat((docs + "/" + row[4 + image.rows]).c_str(), &info) != 0) {
                found.push_back(where + "no evidence file " + row[4 + image.rows]);
            }
        }
    }
    return found;
}

// A file that cannot be opened reads as an empty string.
std::string read(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HardwareRecord, EveryImageHasATableOfItsRowsAndEveryRunIsWellFormed) {
    std::string docs = std::string(SOURCE_DIR) + "/docs";
    std::string text = read(docs + "/hardware.md");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(problems(text, docs), std::vector<std::string>{});
}

TEST(HardwareRecord, NamesWhatIsWrongWithARun) {
    std::string docs = std::string(SOURCE_DIR) + "/docs";
    std::string text = read(docs + "/hardware.md");
    std::string sha(64, 'a');
    std::string good_forms = "| AGB-001 | flash | " + sha +
                             " | 0808/0000 | 0808/0800 | 0808/0808 | 0808/0000 | 0808/0800 | 0808/0008 | 0808/0800 "
                             "| 0808/0000 | matches | hardware.md | someone, 2027 |\n";
    struct Case {
        const char *name;
        // The first occurrence of `from` in the good run is replaced, so it carries enough context
        // to hit the intended cell; an empty one leaves the run unchanged.
        std::string from, to;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a good run", "", "", {}},
        {"lower-case", "0808/0008 |", "0808/000a |", {"forms run 1: row 6 is not hexadecimal: 0808/000a"}},
        {"a row short", "| 0808/0000 | matches", "| matches", {"forms run 1: 13 cells, not 14"}},
        {"no hash", sha, "see dist", {"forms run 1: no SHA-256"}},
        {"emulator verdict", "matches", "same as hardware", {"forms run 1: verdict is neither matches nor differs"}},
        {"no evidence", "hardware.md", "hardware/none.json", {"forms run 1: no evidence file hardware/none.json"}},
    };
    // Each case's run, made from `good`, as the first of the image's table.
    auto check = [&](const std::string &image, const std::string &good, const std::vector<Case> &image_cases) {
        // The separator line of the image's own table: inserting after it makes the new run
        // table[2], hence "run 1" in the messages. Runs already recorded move down and must be
        // well formed, or their problems would join the expected ones.
        size_t at = text.find("|---", text.find("\n## " + image + "\n"));
        ASSERT_NE(at, std::string::npos);
        at = text.find('\n', at) + 1;
        for (const Case &c : image_cases) {
            SCOPED_TRACE(image + ": " + c.name);
            std::string run = good;
            if (!c.from.empty()) run.replace(run.find(c.from), c.from.size(), c.to);
            std::string with = text;
            with.insert(at, run);
            EXPECT_EQ(problems(with, docs), c.expected);
        }
    };
    check("forms", good_forms, cases);
    // A dispatch cell is as on screen: two values, or one.
    const std::string good_dispatch =
        "| AGB-001 | flash | " + sha +
        " | 0001/0001 | 0000/0000 | 0092/001F | 03007F88/00000138 | 0001/0004 | 0001/0004 | 0001/0002 | 0002/0004 "
        "| 0001 | 0002/0004 | 0008/0004 | 001A | 0000 | 0001/00000001 | 0001/00000001 | 001A | 00A0/0006 | 00A0/00AE "
        "| 00AB/00AB | matches | hardware.md | someone, 2027 |\n";
    const std::vector<Case> dispatch_cases = {
        {"a good run", "", "", {}},
        {"LR in four digits", "/00000138 |", "/0138 |", {"dispatch run 1: row 4 is not hexadecimal: 03007F88/0138"}},
        {"a second value where the row has none", "| 0001 | 0002", "| 0001/0000 | 0002",
         {"dispatch run 1: row 9 is not hexadecimal: 0001/0000"}},
        {"IntrWait's second value missing", "| 0001/00000001 | 0001/00000001 |", "| 0001 | 0001/00000001 |",
         {"dispatch run 1: row 14 is not hexadecimal: 0001"}},
    };
    check("dispatch", good_dispatch, dispatch_cases);
    std::string without_row = text;
    // Drops the 9 characters of the first such header cell. Dispatch has a row 18 as well, so this
    // relies on the controller table coming first in the record. Only one message follows, because
    // a wrong header skips that table's runs.
    without_row.replace(without_row.find(" row 18 |"), 9, "");
    EXPECT_EQ(problems(without_row, docs),
              std::vector<std::string>{"controller: the table's columns are not the image's 18 rows"});
}

}  // namespace
