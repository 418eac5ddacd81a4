#include "png_io.hpp"

#include "files.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

namespace cartrun {

namespace {

// The most libpng may allocate for one chunk (each ancillary chunk is
// skipped unread, so this only bounds what a malformed critical one asks).
constexpr png_alloc_size_t max_chunk = 1u << 20;

// State shared with libpng's callbacks. libpng reports errors by
// longjmp, so everything that must survive one lives here, not in locals
// of the function that calls setjmp.
struct Reader {
    const std::vector<uint8_t> *bytes = nullptr;
    size_t at = 0;
    std::string error;
    screen::Picture picture;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> pixels;
};

// The error pointer is the std::string that keeps the first message.
void on_error(png_structp png, png_const_charp message) {
    auto *error = static_cast<std::string *>(png_get_error_ptr(png));
    if (error && error->empty()) *error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t size) {
    auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
    if (reader->bytes->size() - reader->at < size) png_error(png, "file ends early");
    std::memcpy(out, reader->bytes->data() + reader->at, size);
    reader->at += size;
}

std::string size_text(size_t width, size_t height) { return std::to_string(width) + "x" + std::to_string(height); }

bool has_scale(size_t width, size_t height, int *scale) {
    if (width == 0 || width % screen::width != 0 || height % screen::height != 0) return false;
    size_t k = width / screen::width;
    if (height / screen::height != k) return false;
    *scale = static_cast<int>(k > 1000 ? 1000 : k);
    return true;
}

// Throws BadInput unless width x height is 240 x 160 times a scale of
// at most max_scale.
void check_size(size_t width, size_t height) {
    int scale = 0;
    if (!has_scale(width, height, &scale)) {
        throw BadInput("picture is " + size_text(width, height) + " pixels: not 240x160 or an integer multiple");
    }
    if (scale > max_scale) {
        throw BadInput("picture is " + size_text(width, height) + " pixels: larger than " +
                       std::to_string(max_scale) + " times 240x160");
    }
}

// The size IHDR declares, read before libpng sees the file so that a
// picture too large for the tool is refused in its own words and before
// anything is allocated. Leaves a missing or short IHDR to libpng.
void check_declared_size(const std::vector<uint8_t> &bytes) {
    if (bytes.size() < 8 + 8 + 8 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return;
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
               static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    check_size(u32(16), u32(20));
}

// Runs libpng over reader.bytes. Returns false with reader.error set.
bool decode(png_structp png, png_infop info, Reader &reader) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &reader, on_read);
    // Only the critical chunks matter for the pixels as read here (no
    // gamma, no background, alpha dropped): every ancillary chunk is
    // skipped unread, so none is ever held in memory.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte transparency[] = "tRNS";  // alpha is dropped anyway
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, transparency, 1);
    png_set_user_limits(png, screen::width * max_scale, screen::height * max_scale);
    png_set_chunk_malloc_max(png, max_chunk);
    png_set_chunk_cache_max(png, 16);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    check_size(width, height);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8) {
        reader.error = "unsupported pixel format";
        return false;
    }
    size_t stride = png_get_rowbytes(png, info);
    if (stride != static_cast<size_t>(width) * 3) {
        reader.error = "unsupported pixel format";
        return false;
    }
    reader.pixels.assign(stride * height, 0);
    reader.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) reader.rows[y] = reader.pixels.data() + stride * y;
    png_read_image(png, reader.rows.data());
    png_read_end(png, nullptr);
    reader.picture.width = static_cast<int>(width);
    reader.picture.height = static_cast<int>(height);
    return true;
}

struct Writer {
    std::vector<uint8_t> bytes;
    std::string error;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto *writer = static_cast<Writer *>(png_get_io_ptr(png));
    writer->bytes.insert(writer->bytes.end(), data, data + size);
}

void on_flush(png_structp) {}

bool encode(png_structp png, png_infop info, Writer &writer, const screen::Picture &picture) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &writer, on_write, on_flush);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, writer.rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

int scale_of(const screen::Picture &picture) {
    int scale = 0;
    if (picture.width <= 0 || picture.height <= 0 ||
        !has_scale(static_cast<size_t>(picture.width), static_cast<size_t>(picture.height), &scale)) {
        throw BadInput("picture is " + size_text(picture.width > 0 ? picture.width : 0,
                                                 picture.height > 0 ? picture.height : 0) +
                       " pixels: not 240x160 or an integer multiple");
    }
    return scale;
}

screen::Picture load_png(const std::vector<uint8_t> &bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) throw BadInput("not a PNG file");
    check_declared_size(bytes);
    Reader reader;
    reader.bytes = &bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader.error, on_error, on_warning);
    if (!png) throw BadInput("cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    try {
        ok = info && decode(png, info, reader);
    } catch (...) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        throw;
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok && reader.error.rfind("Out of memory", 0) == 0) throw std::bad_alloc();
    if (!ok) throw BadInput("bad PNG: " + (reader.error.empty() ? std::string("cannot decode") : reader.error));
    screen::Picture &picture = reader.picture;
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height);
    for (size_t i = 0; i < picture.rgb.size(); ++i) {
        const uint8_t *p = reader.pixels.data() + 3 * i;
        picture.rgb[i] = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
    return std::move(reader.picture);
}

std::vector<uint8_t> encode_png(const screen::Picture &picture) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height) {
        throw BadInput("picture has no pixels to write");
    }
    Writer writer;
    writer.pixels.resize(picture.rgb.size() * 3);
    for (size_t i = 0; i < picture.rgb.size(); ++i) {
        writer.pixels[3 * i] = static_cast<uint8_t>(picture.rgb[i] >> 16);
        writer.pixels[3 * i + 1] = static_cast<uint8_t>(picture.rgb[i] >> 8);
        writer.pixels[3 * i + 2] = static_cast<uint8_t>(picture.rgb[i]);
    }
    writer.rows.resize(picture.height);
    for (int y = 0; y < picture.height; ++y) writer.rows[y] = writer.pixels.data() + 3 * picture.width * y;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer.error, on_error, on_warning);
    if (!png) throw BadInput("cannot start the PNG encoder");
    png_infop info = png_create_info_struct(png);
    bool ok = info && encode(png, info, writer, picture);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) throw BadInput("cannot encode PNG: " + writer.error);
    return std::move(writer.bytes);
}

}  // namespace cartrun
