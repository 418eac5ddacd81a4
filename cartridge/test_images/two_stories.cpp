// Leaves a complete forms result block in external work RAM whose row 1
// differs from the hardware (IF still 0x0808 after the store), then draws
// the acknowledge report as the hardware shows it: a screen and a memory
// that tell different stories. With OTHER_ROADS the block goes to save RAM
// and its lines to the debug log, as the forms image sends them, and work
// RAM is cleared again: only the save record and the log tell the forms
// image's story.
#include "../console/text.hpp"
#include "../forms/block.hpp"
#include "../hardware/gba.hpp"
#ifdef OTHER_ROADS
#include "../save/publish.hpp"
#include "../save/record.hpp"
#endif

namespace {

volatile uint32_t *const block = reinterpret_cast<volatile uint32_t *>(forms::block_address);

void put(uint32_t offset, uint32_t value) { block[offset / 4] = value; }

#ifdef OTHER_ROADS
void hex4(char *out, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 4) out[i] = "0123456789ABCDEF"[v & 15];
}

// The forms image's lines for the block as written.
void log_rows() {
    results::log_open();
    results::log(forms::title);
    results::log(forms::header);
    char line[forms::after_column + 5];
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        const uint32_t at = forms::rows_offset + n * forms::row_size;
        int i = 0;
        for (; forms::rows[n].label[i] != 0; ++i) line[i] = forms::rows[n].label[i];
        for (; i < forms::after_column; ++i) line[i] = ' ';
        hex4(line + forms::before_column, block[(at + forms::before_field) / 4]);
        hex4(line + forms::after_column, block[(at + forms::after_field) / 4]);
        line[forms::after_column + 4] = 0;
        results::log(line);
    }
}
#endif

}  // namespace

int main(int, char **) {
    hw::ime::write(0);
    console::init_text();
    put(forms::magic_offset, forms::magic);
    put(forms::version_offset, forms::version);
    put(forms::count_offset, forms::row_count);
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        const forms::Row &form = forms::rows[n];
        const uint32_t at = forms::rows_offset + n * forms::row_size;
        put(at + forms::width_field, form.width);
        put(at + forms::address_field, form.address);
        put(at + forms::value_field, forms::value(form.value, forms::requests, 0));
        put(at + forms::before_field, forms::requests);
        put(at + forms::after_field, n == 0 ? forms::requests : forms::after(form.after, forms::requests));
    }
    put(forms::complete_offset, forms::complete);
#ifdef OTHER_ROADS
    results::save(save::image_forms, block, forms::block_size);
    log_rows();
    for (uint32_t at = 0; at < forms::block_size; at += 4) put(at, 0);
#endif
    console::write("if vblank acknowledge\n");
    console::print_hex(1);
    console::putchar(0x0A);
    console::print_hex(0);
    asm volatile("infin: b infin");
    __builtin_unreachable();
}
