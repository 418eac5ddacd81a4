// The mednafen core: the report read from its recorded frames, the movie
// reader on cut and damaged files, and fake emulators that never finish.
#include "sandbox.hpp"

#include "cores/core.hpp"
#include "cores/mednafen.hpp"
#include "cores/mednafen_movie.hpp"
#include "judge/forms.hpp"
#include "input/png_io.hpp"
#include "process.hpp"
#include "judge/verdict.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace {

const cartrun::Core &mednafen_core = cartrun::mednafen::core;
using tool::cartrun;
using tool::lines;

std::string image(const std::string &name) { return tool::image_path(name); }

bool mednafen_installed() { return mednafen_core.probe(cartrun::RunOptions{}).installed; }

#define REQUIRE_MEDNAFEN() \
    if (!mednafen_installed()) GTEST_SKIP() << "mednafen not installed"

const std::vector<std::string> report = {"if vblank acknowledge", "00000001", "00000000"};
const std::string matches = "verdict: matches hardware: IF read back as 0x0000, the acknowledge cleared the request";

TEST(MednafenCore, ShowsTheReportAndTheSameGlyphsAsLibmgba) {
    REQUIRE_MEDNAFEN();
    tool::Scratch scratch;
    tool::Result r = cartrun({"run", "--core", "mednafen", image("acknowledge.gba"), "--png", scratch.path("m.png")});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{report[0], report[1], report[2], "",
                                                      "picture unchanged from frame 4 to frame 33", matches}));
    // Its frame, pixel by pixel against libmgba's: ink where libmgba has ink.
    ASSERT_EQ(cartrun({"run", image("acknowledge.gba"), "--png", scratch.path("g.png")}).code, 0);
    screen::Picture m = cartrun::load_png(tool::read(scratch.path("m.png")));
    screen::Picture g = cartrun::load_png(tool::read(scratch.path("g.png")));
    ASSERT_EQ(m.width, 240);
    ASSERT_EQ(m.height, 160);
    ASSERT_EQ(g.rgb.size(), m.rgb.size());
    const uint32_t m_paper = m.rgb.back(), g_paper = g.rgb.back();
    size_t ink = 0, differ = 0;
    for (size_t i = 0; i < m.rgb.size(); ++i) {
        ink += g.rgb[i] != g_paper;
        differ += (m.rgb[i] != m_paper) != (g.rgb[i] != g_paper);
    }
    EXPECT_GT(ink, 200u);
    EXPECT_EQ(differ, 0u);

    tool::Result json = cartrun({"run", "--core=mednafen", image("acknowledge.gba"), "--json"});
    EXPECT_EQ(json.code, 0);
    EXPECT_NE(json.out.find("\"source\":\"mednafen\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"core_version\":\"1.29.0\""), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"cursor\""), std::string::npos) << json.out;  // no memory to read it from

    cartrun::Probe probe = mednafen_core.probe(cartrun::RunOptions{});
    EXPECT_TRUE(probe.usable) << probe.reason;
    EXPECT_EQ(probe.version, "1.29.0");
}

TEST(MednafenCore, ImageThatNeverReportsHasNoReport) {
    REQUIRE_MEDNAFEN();
    for (const char *frames : {"300", "45"}) {
        tool::Result r = cartrun({"run", "--core", "mednafen", image("never_reports.gba"), "--frames", frames});
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_EQ(lines(r.out).back(), "verdict: no report: the picture did not settle within " +
                                           std::string(frames) + " frames (still blank)");
    }
}

// Two runs at once (mednafen allows one instance per settings folder), with
// HOME, MEDNAFEN_HOME, TMPDIR and the working folder pointed at empty
// folders: afterwards they are still empty and the image stands alone.
TEST(MednafenCore, RunsSideBySideAndWritesNothingOutsideItsFolder) {
    REQUIRE_MEDNAFEN();
    tool::Sandbox box;
    ASSERT_EQ(mkdir(box.path("images").c_str(), 0700), 0);
    tool::write(box.path("images/acknowledge.gba"), tool::read(image("acknowledge.gba")));
    // TMPDIR relative to the working folder, which the emulator does not share.
    tool::Setenv set_tmp("TMPDIR", "../tmp"), set_mednafen("MEDNAFEN_HOME", box.path("home/mednafen"));
    cartrun::RunOptions options;
    auto one = [&] { return mednafen_core.run("../images/acknowledge.gba", options); };
    std::future<cartrun::Outcome> first = std::async(std::launch::async, one);
    std::future<cartrun::Outcome> second = std::async(std::launch::async, one);
    for (cartrun::Outcome outcome : {first.get(), second.get()}) {
        EXPECT_TRUE(outcome.settled()) << outcome.note;
        EXPECT_EQ(screen::trim(outcome.rows), report);
        EXPECT_EQ(outcome.frames, 33u);
        EXPECT_FALSE(outcome.machine);
        ASSERT_TRUE(outcome.picture);
        EXPECT_EQ(outcome.picture->width, 240);
    }
    box.expect_nothing_left();
    EXPECT_EQ(tool::entries(box.path("images")), std::vector<std::string>{"acknowledge.gba"});
}

// Movies as mednafen writes them: 'ftyp', then 'mdat' (its size left 0
// while recording), one PNG per frame, then 'moov' once closed.
std::vector<uint8_t> be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

void append(std::vector<uint8_t> &to, const char *text) { to.insert(to.end(), text, text + std::strlen(text)); }

std::vector<uint8_t> ftyp() {
    std::vector<uint8_t> atom = be32(32);
    append(atom, "ftypqt  ");
    atom.resize(32, 0);
    return atom;
}

// Three frames that differ, each a real PNG with text.
const std::vector<std::vector<uint8_t>> &frames() {
    static const std::vector<std::vector<uint8_t>> list = [] {
        std::vector<std::vector<uint8_t>> made;
        for (const char *text : {"one", "two", "three"}) {
            screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, 0)};
            tool::draw(p, 0, 0, text, 0xFFFFFF, 0);
            made.push_back(cartrun::encode_png(p));
        }
        return made;
    }();
    return list;
}

// The movie with `mdat_size` in its 64-bit size field and `tail` after the frames.
std::vector<uint8_t> movie(uint64_t mdat_size = 0, bool closed = false) {
    std::vector<uint8_t> file = ftyp();
    append(file, be32(1));
    append(file, "mdat");
    append(file, be32(static_cast<uint32_t>(mdat_size >> 32)));
    append(file, be32(static_cast<uint32_t>(mdat_size)));
    for (const auto &f : frames()) append(file, f);
    if (closed) {
        append(file, be32(16));
        append(file, "moov");
        append(file, be32(8));
        append(file, "mvhd");
    }
    return file;
}

size_t frame_start(int n) {  // byte offset of frame n (0-based)
    size_t at = 32 + 16;
    for (int i = 0; i < n; ++i) at += frames()[i].size();
    return at;
}

std::vector<uint8_t> cut(std::vector<uint8_t> file, size_t size) {
    file.resize(size);
    return file;
}

std::vector<uint8_t> flip(std::vector<uint8_t> file, size_t at, uint8_t mask = 0x01) {
    file[at] ^= mask;
    return file;
}

std::vector<uint8_t> put(std::vector<uint8_t> file, size_t at, const std::vector<uint8_t> &bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    return file;
}

struct MovieCase {
    const char *name;
    std::vector<uint8_t> (*file)();
    size_t frames;  // the first this many frames come out
    bool error;
};

const MovieCase movie_cases[] = {
    {"recording", [] { return movie(); }, 3, false},
    {"closed", [] { return movie(0, true); }, 3, false},
    {"closed_with_its_size", [] { return movie(16 + frame_start(3) - 48, true); }, 3, false},
    {"cut_in_the_header", [] { return cut(movie(), 40); }, 0, false},
    // Read before mednafen wrote the first atom's size: no frame, no error.
    {"size_not_yet_written", [] { return put(movie(), 0, {0, 0, 0, 0}); }, 0, false},
    {"cut_after_a_signature", [] { return cut(movie(), frame_start(1) + 8); }, 1, false},
    {"cut_in_a_chunk_length", [] { return cut(movie(), frame_start(1) + 10); }, 1, false},
    {"cut_mid_frame", [] { return cut(movie(), frame_start(2) + frames()[2].size() / 2); }, 2, false},
    {"cut_before_the_last_byte", [] { return cut(movie(), frame_start(3) - 1); }, 2, false},
    {"garbage",
     [] {
         std::vector<uint8_t> junk(5000);
         uint32_t x = 12345;
         for (uint8_t &b : junk) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
         return junk;
     },
     0, true},
    {"a_png_alone", [] { return frames()[0]; }, 0, true},
    {"no_ftyp_first", [] { return put(movie(), 4, {'f', 'r', 'e', 'e'}); }, 0, true},
    {"huge_header_atom", [] { return put(movie(), 0, {0xFF, 0xFF, 0xFF, 0xF0}); }, 0, true},
    {"bad_crc_in_frame_2", [] { return flip(movie(), frame_start(1) + 45); }, 1, true},
    {"huge_chunk_length", [] { return put(movie(), frame_start(1) + 33, {0x7F, 0xFF, 0xFF, 0xF0}); }, 1, true},
    {"length_past_png_limit", [] { return put(movie(), frame_start(1) + 33, {0x80, 0, 0, 0}); }, 1, true},
    {"no_ihdr_first", [] { return put(movie(), frame_start(1) + 12, {'I', 'D', 'A', 'T'}); }, 1, true},
    {"frame_past_the_movie_data", [] { return movie(16 + frame_start(2) + 100 - 48, true); }, 2, true},
    {"binary_junk_after_a_frame", [] { return put(movie(), frame_start(2), {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}); }, 2, true},
};

class MovieFrames : public ::testing::TestWithParam<MovieCase> {};

// Whole, and fed in small pieces as it grows: the same frames.
TEST_P(MovieFrames, GivesTheCompleteFramesOnly) {
    const MovieCase &c = GetParam();
    const std::vector<uint8_t> file = c.file();
    const std::vector<std::vector<uint8_t>> want(frames().begin(), frames().begin() + c.frames);
    std::string error;
    EXPECT_EQ(cartrun::mednafen::png_frames(file, &error), want);
    EXPECT_EQ(!error.empty(), c.error) << error;
    for (size_t piece : {1, 7, 4096}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        cartrun::mednafen::PngFrames reader;
        std::vector<std::vector<uint8_t>> got;
        for (size_t at = 0; at < file.size(); at += piece) {
            for (auto &f : reader.feed(file.data() + at, std::min(piece, file.size() - at))) got.push_back(f);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(!reader.error().empty(), c.error) << reader.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MovieFrames, ::testing::ValuesIn(movie_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every cut gives exactly the frames complete before it; every damaged
// byte gives some of the real frames, never a changed one.
TEST(MovieFrames, AnyCutOrDamagedByteGivesOnlyRealFrames) {
    const std::vector<uint8_t> file = movie(0, true);
    auto prefix = [&](const std::vector<std::vector<uint8_t>> &got) {
        return got.size() <= frames().size() && std::equal(got.begin(), got.end(), frames().begin());
    };
    for (size_t size = 0; size <= file.size(); ++size) {
        size_t complete = 0;
        while (complete < 3 && frame_start(static_cast<int>(complete) + 1) <= size) ++complete;
        ASSERT_EQ(cartrun::mednafen::png_frames(cut(file, size)).size(), complete) << "cut at " << size;
    }
    for (size_t at = 0; at < file.size(); ++at) {
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            ASSERT_TRUE(prefix(cartrun::mednafen::png_frames(flip(file, at, mask))))
                << "byte " << at << " ^ " << int(mask);
        }
    }
}

// A movie as it stands while mednafen records: one frame per text, a blank
// frame for an empty one.
std::vector<uint8_t> recording(const std::vector<std::string> &texts) {
    std::vector<uint8_t> file = ftyp();
    append(file, be32(1));
    append(file, "mdat");
    append(file, be32(0));
    append(file, be32(0));
    for (const std::string &text : texts) {
        screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, 0)};
        tool::draw(p, 0, 0, text, 0xFFFFFF, 0);
        append(file, cartrun::encode_png(p));
    }
    return file;
}

// A recording of `count` blank frames, and a fake's lines that write it and
// then its frames again and again until a write fails, then hang.
std::vector<uint8_t> blank_frames(size_t count) {
    std::vector<uint8_t> file = recording({}), frame = recording({""});
    frame.erase(frame.begin(), frame.begin() + static_cast<long>(file.size()));
    for (size_t i = 0; i < count; ++i) append(file, frame);
    return file;
}
std::string recorded_for_ever() {
    return "for a; do [ \"$p\" = -qtrecord ] && m=$a; p=$a; done\n"
           "cat @movie.mov > \"$m\"\n"
           "while tail -c +" + std::to_string(recording({}).size() + 1) + " @movie.mov; do :; done >> \"$m\"\n"
           "exec sleep 1000\n";
}
// The frames whole in the first 64 MiB of such a recording.
std::string frames_in_the_limit() {
    const size_t header = recording({}).size(), frame = recording({""}).size() - header;
    return std::to_string(((64u << 20) - header) / frame);
}

// A fake mednafen that records @movie.mov (after `before`) and then hangs:
// when the run settles, gives up or is killed, and what it shows.
struct Recorded {
    const char *name;
    std::string before;  // shell lines the fake runs first
    std::vector<uint8_t> movie;
    int frames, quiet;   // RunOptions::frames and quiet_frames
    bool settled;
    std::string note;
    std::vector<std::string> rows;  // trimmed, of the last frame
    const char *version;
};

void PrintTo(const Recorded &r, std::ostream *os) { *os << r.name; }

const Recorded recorded[] = {
    {"settles_once_quiet", "", recording({"", "one", "two", "two", "two", "three"}), 300, 3, true,
     "picture unchanged from frame 3 to frame 5", {"two"}, ""},
    {"not_quiet_long_enough", "", recording({"one", "two", "two", "three", "three"}), 300, 3, false,
     "stopped after 3 s: mednafen gave 5 frames", {"three"}, ""},
    {"blank_never_settles", "", recording({"", "", "", ""}), 4, 2, false,
     "the picture did not settle within 4 frames (still blank)", {}, ""},
    {"frame_limit_first", "", recording({"one", "two", "two", "two"}), 3, 3, false,
     "the picture did not settle within 3 frames (last change at frame 2)", {"two"}, ""},
    {"part_of_a_frame", "", cut(movie(), frame_start(2) + 20), 300, 30, false,
     "stopped after 3 s: mednafen gave 2 frames", {"two"}, ""},
    {"says_its_version", "echo Starting Mednafen 0.0.1", recording({}), 300, 30, false,
     "stopped after 3 s: mednafen gave 0 frames", {}, "0.0.1"},
    // As mednafen writes its head: the first atom's size 0, and the right
    // one only later; meanwhile the movie is read again from its start.
    {"size_written_last",
     "for a; do [ \"$p\" = -qtrecord ] && m=$a; p=$a; done\n"
     "{ printf '\\0\\0\\0\\0'; tail -c +5 @movie.mov; } > \"$m\"; sleep 0.5\n"
     "head -c 4 @movie.mov | dd of=\"$m\" conv=notrunc status=none\n"
     "exec sleep 1000\n",
     recording({"", "one", "two", "two", "two", "three"}), 300, 3, true, "picture unchanged from frame 3 to frame 5",
     {"two"}, ""},
    {"size_never_written",
     "for a; do [ \"$p\" = -qtrecord ] && m=$a; p=$a; done\n"
     "{ printf '\\0\\0\\0\\0'; tail -c +5 @movie.mov; } > \"$m\"; exit 0\n",
     recording({"", "one", "two", "two", "two", "three"}), 300, 3, false,
     "mednafen's movie is unreadable: atom 'ftyp' of 0 bytes at byte 0", {}, ""},
    {"movie_past_its_limit", recorded_for_ever(), blank_frames(10000), 1000000, 30, false,
     "mednafen's movie reached its limit of 64 MiB after " + frames_in_the_limit() + " frames; stopped", {}, ""},
};

class MednafenRecording : public ::testing::TestWithParam<Recorded> {};

TEST_P(MednafenRecording, SettlesOnlyOnQuietFramesWithText) {
    const Recorded &c = GetParam();
    tool::Sandbox box;
    tool::write(box.path("movie.mov"), c.movie);
    box.program("mednafen", c.before +
                                "\nwhile [ $# -gt 0 ]; do [ \"$1\" = -qtrecord ] && cp @movie.mov \"$2\"; shift; done\n"
                                "exec sleep 1000");
    cartrun::RunOptions options;
    options.timeout_seconds = 3;
    options.frames = c.frames;
    options.quiet_frames = c.quiet;
    cartrun::Outcome outcome = mednafen_core.run(image("acknowledge.gba"), options);
    EXPECT_EQ(outcome.settled(), c.settled) << outcome.note;
    EXPECT_EQ(outcome.note, c.note);
    EXPECT_EQ(screen::trim(outcome.rows), c.rows);
    EXPECT_EQ(outcome.version, c.version);
    box.expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Fakes, MednafenRecording, ::testing::ValuesIn(recorded),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MednafenCore, ProbeNamesThePackageOrTheMissingVersion) {
    tool::Sandbox box(true);
    const std::string bin = box.bin();
    cartrun::Probe missing = mednafen_core.probe(cartrun::RunOptions{});
    if (missing.installed) {
        EXPECT_TRUE(missing.usable) << missing.reason;  // found in /usr/games
    } else {
        EXPECT_EQ(missing.reason, "mednafen not found on PATH or in /usr/games (Debian package mednafen)");
    }
    tool::write(bin + "/mednafen", std::string("#!/bin/sh\necho usage\n"));
    ASSERT_EQ(chmod((bin + "/mednafen").c_str(), 0755), 0);
    cartrun::Probe silent = mednafen_core.probe(cartrun::RunOptions{});
    EXPECT_TRUE(silent.installed);
    EXPECT_FALSE(silent.usable);
    EXPECT_EQ(silent.reason, bin + "/mednafen did not say which version it is");
}

}  // namespace
