// The lines MAME's Lua script prints after every frame, and the script.
#include "mame_watch.hpp"

#include "controller/block.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"
#include "hardware/gba.hpp"
#include "input/map.hpp"
#include "text/lines.hpp"

#include <cstdio>

namespace cartrun::mame {

namespace {

// Builds the Lua script that MAME runs and reads back the lines it prints, so the two halves have
// to agree on field order and digit counts. script() fills in the addresses and sizes; watch()
// parses the whole output from its start on each call and keeps nothing between calls. Within a
// parse, the map and display lines wait in next_map and next_display until the frame line with the
// same number takes them over. That frame line also decides whether the screen has settled.
constexpr size_t map_entries = static_cast<size_t>(map_columns) * map_rows;

// Nine digits at most keep the value below 1,000,000,000, so the uint32_t cannot overflow. On
// failure `value` may hold the digits read before the bad character.
bool decimal(const std::string &text, uint32_t &value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

bool hex(const std::string &text, size_t at, size_t digits, uint32_t &value) {
    return read_hex(text, at, digits, value);
}

// Unlike the overload above, this one wants the whole word to have exactly `digits` characters, so
// a short or overlong field is rejected.
bool hex(const std::string &text, size_t digits, uint32_t &value) {
    return text.size() == digits && hex(text, 0, digits, value);
}

// Two spaces in a row give an empty word, and the result holds at least one word. A line that
// starts with "cartrun " therefore gives at least two, which is why take() can read t[1] without
// checking the size.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(' ', start);
        out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// Judges the decoded text, not the raw entries: a map counts as blank when each of its rows
// decodes to spaces.
bool blank(const std::vector<uint16_t> &map) {
    for (const std::string &row : rows_from_map(map, map_columns))
        if (row.find_first_not_of(' ') != std::string::npos) return false;
    return true;
}

}  // namespace

// The text passes through snprintf, so a percent sign meant for Lua is doubled, and the arguments
// must follow the order of the placeholders. snprintf cuts off what does not fit in the buffer, so
// a longer script may need a larger one. `shown` and `held` start empty, so frame 1 prints both
// map and blocks. Blocks are read as 32-bit words and printed lowest byte first, which gives the
// bytes in memory order; a block size that is not a multiple of 4 would make the line fail the
// length check in watch().
std::string script() {
    char text[4096];
    std::snprintf(text, sizeof text,
                  "-- Prints the tile map when it changed, then DISPCNT, the cursor and the\n"
                  "-- interrupt registers, after every frame, as the CPU reads them.\n"
                  "local space = manager.machine.devices[':maincpu'].spaces['program']\n"
                  "local map_base, entries = 0x%08X, %d\n"
                  "local cursor, ie, if_, ime, dispcnt = 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X\n"
                  "print('cartrun version ' .. emu.app_version())\n"
                  "local blocks = {{0x%08X, %d}, {0x%08X, %d}, {0x%08X, %d}}\n"
                  "local frame, shown, held = 0, {}, {}\n"
                  "emu.register_frame_done(function()\n"
                  "  frame = frame + 1\n"
                  "  local map, changed = {}, false\n"
                  "  for i = 1, entries do\n"
                  "    map[i] = space:read_u16(map_base + 2 * (i - 1))\n"
                  "    changed = changed or map[i] ~= shown[i]\n"
                  "  end\n"
                  "  if changed then\n"
                  "    shown = map\n"
                  "    local digits = {}\n"
                  "    for i = 1, entries do digits[i] = string.format('%%04x', map[i]) end\n"
                  "    print('cartrun map ' .. frame .. ' ' .. table.concat(digits))\n"
                  "  end\n"
                  "  local words, moved = {}, false\n"
                  "  for _, region in ipairs(blocks) do\n"
                  "    for a = region[1], region[1] + region[2] - 4, 4 do\n"
                  "      words[#words + 1] = space:read_u32(a)\n"
                  "      moved = moved or words[#words] ~= held[#words]\n"
                  "    end\n"
                  "  end\n"
                  "  if moved then\n"
                  "    held = words\n"
                  "    local digits = {}\n"
                  "    for i, w in ipairs(words) do\n"
                  "      digits[i] = string.format('%%02x%%02x%%02x%%02x', w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff, w >> 24)\n"
                  "    end\n"
                  "    print('cartrun blocks ' .. frame .. ' ' .. table.concat(digits))\n"
                  "  end\n"
                  "  print(string.format('cartrun display %%d %%04x', frame, space:read_u16(dispcnt)))\n"
                  "  print(string.format('cartrun frame %%d %%02x %%02x %%04x %%04x %%04x', frame,\n"
                  "    space:read_u8(cursor), space:read_u8(cursor + 1),\n"
                  "    space:read_u16(ie), space:read_u16(if_), space:read_u16(ime)))\n"
                  "end)\n",
                  static_cast<unsigned>(hw::screen_block8), static_cast<int>(map_entries),
                  static_cast<unsigned>(hw::ewram), static_cast<unsigned>(hw::ie::address),
                  static_cast<unsigned>(hw::if_::address), static_cast<unsigned>(hw::ime::address),
                  static_cast<unsigned>(hw::dispcnt::address), static_cast<unsigned>(forms::block_address),
                  static_cast<int>(forms::block_size), static_cast<unsigned>(controller::block_address),
                  static_cast<int>(controller::block_size), static_cast<unsigned>(dispatch::block_address),
                  static_cast<int>(dispatch::block_size));
    return text;
}

Watch watch(const std::string &out, int quiet_frames, int frames) {
    Watch w;
    std::vector<uint16_t> next_map;  // announced for the coming frame
    std::optional<uint16_t> next_display;
    uint32_t changed_at = 0;
    // Returns false for a garbled line. Each numbered line must carry w.frames + 1, one more than
    // the last completed frame, so a lost or repeated frame is noticed.
    auto take = [&](const std::string &line) {
        std::vector<std::string> t = words(line);
        uint32_t n = 0;
        if (t[1] == "version") {
            if (t.size() != 3 || t[2].empty()) return false;
            w.version = t[2];
            return true;
        }
        if (t[1] == "map") {
            // Four digits an entry: 32 * 20 = 640 entries make 2560 digits.
            if (t.size() != 4 || !decimal(t[2], n) || n != w.frames + 1 || t[3].size() != 4 * map_entries) return false;
            next_map.assign(map_entries, 0);
            for (size_t i = 0; i < map_entries; ++i) {
                uint32_t entry = 0;
                if (!hex(t[3], 4 * i, 4, entry)) return false;
                next_map[i] = static_cast<uint16_t>(entry);
            }
            return true;
        }
        if (t[1] == "blocks") {
            // The three blocks arrive as one run of digits in the order script() lists them:
            // forms, controller, dispatch. The split below depends on that order.
            constexpr size_t size = forms::block_size + controller::block_size + dispatch::block_size;
            if (t.size() != 4 || !decimal(t[2], n) || n != w.frames + 1 || t[3].size() != 2 * size) return false;
            std::vector<uint8_t> bytes(size);
            for (size_t i = 0; i < size; ++i) {
                uint32_t byte = 0;
                if (!hex(t[3], 2 * i, 2, byte)) return false;
                bytes[i] = static_cast<uint8_t>(byte);
            }
            // These go straight into the result without waiting for the frame line, unlike the map
            // and DISPCNT.
            w.block.assign(bytes.begin(), bytes.begin() + forms::block_size);
            w.controller_block.assign(bytes.begin() + forms::block_size,
                                      bytes.begin() + forms::block_size + controller::block_size);
            w.dispatch_block.assign(bytes.end() - dispatch::block_size, bytes.end());
            return true;
        }
        if (t[1] == "display") {
            uint32_t value = 0;
            if (t.size() != 4 || !decimal(t[2], n) || n != w.frames + 1 || !hex(t[3], 4, value)) return false;
            next_display = static_cast<uint16_t>(value);
            return true;
        }
        uint32_t column = 0, row = 0, ie = 0, if_ = 0, ime = 0;
        if (t[1] != "frame" || t.size() != 8 || !decimal(t[2], n) || n != w.frames + 1 || !hex(t[3], 2, column) ||
            !hex(t[4], 2, row) || !hex(t[5], 4, ie) || !hex(t[6], 4, if_) || !hex(t[7], 4, ime)) {
            return false;
        }
        // Frame 1 counts as a change, so the quiet period is measured from there at the earliest.
        bool changed = n == 1;
        if (!next_map.empty()) {
            changed = changed || next_map != w.map;
            // After the swap next_map holds the old map; clearing it marks that no new map is
            // waiting, and later frames without a map line keep w.map.
            w.map.swap(next_map);
            next_map.clear();
        } else if (w.map.empty()) {
            return false;  // every run starts with a map
        }
        Machine m{static_cast<uint8_t>(column), static_cast<uint8_t>(row), static_cast<uint16_t>(ie),
                  static_cast<uint16_t>(if_), static_cast<uint16_t>(ime)};
        // Only the cursor is compared. IE, IF and IME may differ from frame to frame without
        // restarting the quiet period.
        if (w.machine) {
            changed = changed || m.cursor_column != w.machine->cursor_column || m.cursor_row != w.machine->cursor_row;
        }
        if (changed) changed_at = n;
        w.machine = m;
        w.dispcnt = next_display;
        // Emptied so that a frame without its own display line reports no DISPCNT instead of an
        // older one.
        next_display.reset();
        w.frames = n;
        // With quiet_frames 30 and the last change at frame 12, frame 42 settles, since 42 - 12 =
        // 30. A blank map does not settle however long it stays, and the first text drawn is
        // itself a change that restarts the count.
        w.settled = !blank(w.map) && n - changed_at >= static_cast<uint32_t>(quiet_frames);
        w.finished = w.settled || n >= static_cast<uint32_t>(frames);
        return true;
    };
    const std::string tag = "cartrun ";
    // Only lines ended by a newline are taken; a partial last line is read by a later call, once
    // the rest has come. Stopping at `finished` keeps output printed after that frame from
    // altering the result.
    for (size_t start = 0, end; !w.finished && (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (line.compare(0, tag.size(), tag) != 0) continue;
        if (!take(line)) {
            // Shortened because a map line alone runs to more than 2560 characters. What earlier
            // lines established stays in `w`.
            w.error = line.size() > 60 ? line.substr(0, 60) + "..." : line;
            break;
        }
    }
    return w;
}

}  // namespace cartrun::mame
