// Leaves a complete forms result block in external work RAM whose row 1
// differs from the hardware (IF still 0x0808 after the store), then draws
// the acknowledge report as the hardware shows it: a screen and a memory
// that tell different stories.
#include "../console/text.hpp"
#include "../forms/block.hpp"
#include "../hardware/gba.hpp"

namespace {

volatile uint32_t *const block = reinterpret_cast<volatile uint32_t *>(forms::block_address);

void put(uint32_t offset, uint32_t value) { block[offset / 4] = value; }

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
    console::write("if vblank acknowledge\n");
    console::print_hex(1);
    console::putchar(0x0A);
    console::print_hex(0);
    asm volatile("infin: b infin");
    __builtin_unreachable();
}
