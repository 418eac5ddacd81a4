// The forms image's result block and report lines as the test images fake
// them, with no store made: the block's words, and a row's line with the
// label and IF before and after its store.
#pragma once

#include "../forms/block.hpp"

#include <stdint.h>

namespace forms_rows {

inline volatile uint32_t *const block = reinterpret_cast<volatile uint32_t *>(forms::block_address);

inline void put(uint32_t offset, uint32_t value) { block[offset / 4] = value; }

inline void put_header() {
    put(forms::magic_offset, forms::magic);
    put(forms::version_offset, forms::version);
    put(forms::count_offset, forms::row_count);
}

// Row n's words, IF read back as `after` after its store.
inline void put_row(uint32_t n, uint32_t after) {
    const forms::Row &form = forms::rows[n];
    const uint32_t at = forms::rows_offset + n * forms::row_size;
    put(at + forms::width_field, form.width);
    put(at + forms::address_field, form.address);
    put(at + forms::value_field, forms::value(form.value, forms::requests, 0));
    put(at + forms::before_field, forms::requests);
    put(at + forms::after_field, after);
}

inline void hex4(char *out, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 4) out[i] = "0123456789ABCDEF"[v & 15];
}

// Row n's line (forms::after_column + 5 characters with its end).
inline void row_line(char *line, uint32_t n, uint32_t before, uint32_t after) {
    int i = 0;
    for (; forms::rows[n].label[i] != 0; ++i) line[i] = forms::rows[n].label[i];
    for (; i < forms::after_column; ++i) line[i] = ' ';
    hex4(line + forms::before_column, before);
    hex4(line + forms::after_column, after);
    line[forms::after_column + 4] = 0;
}

}  // namespace forms_rows
