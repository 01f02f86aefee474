// PNG pictures that a test had rendered (chromium, rsvg-convert), decoded
// for a look at their pixels. Needs zlib (LUADSL_TEST_HAVE_ZLIB); without it
// decode_png says so and returns false.
#ifndef LUADSL_TEST_PNG_IMAGE_H
#define LUADSL_TEST_PNG_IMAGE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#ifdef LUADSL_TEST_HAVE_ZLIB
#include <zlib.h>
#endif

#include <string>
#include <vector>

namespace png_image {

struct Image {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb; // 3 bytes a pixel, alpha composed over white
};

inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline int paeth(int a, int b, int c)
{
    int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Decodes an 8-bit, non-interlaced RGB or RGBA PNG; false for anything else.
inline bool decode_png(const std::string &bytes, Image *img, std::string *why)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
    if (bytes.size() < 8 || memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) {
        *why = "not a PNG";
        return false;
    }
    int colour = -1;
    std::vector<uint8_t> z;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        uint32_t len = be32(p + at);
        if (at + 12 + len > bytes.size())
            break;
        std::string type(reinterpret_cast<const char *>(p + at + 4), 4);
        const uint8_t *data = p + at + 8;
        if (type == "IHDR" && len >= 13) {
            img->width = be32(data);
            img->height = be32(data + 4);
            if (data[8] != 8 || data[12] != 0) {
                *why = "bit depth or interlace not handled";
                return false;
            }
            colour = data[9];
        } else if (type == "IDAT") {
            z.insert(z.end(), data, data + len);
        }
        at += 12 + len;
    }
    const unsigned channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
    if (channels == 0 || img->width == 0 || img->height == 0 || img->width > 10000 || img->height > 10000) {
        *why = "colour type or size not handled";
        return false;
    }
    const size_t stride = size_t(img->width) * channels;
    std::vector<uint8_t> raw((stride + 1) * img->height);
#ifdef LUADSL_TEST_HAVE_ZLIB
    uLongf raw_len = raw.size();
    if (uncompress(raw.data(), &raw_len, z.data(), z.size()) != Z_OK || raw_len != raw.size()) {
        *why = "bad image data";
        return false;
    }
#else
    *why = "built without zlib";
    return false;
#endif
    std::vector<uint8_t> prev(stride, 0), line(stride);
    img->rgb.resize(size_t(img->width) * img->height * 3);
    for (unsigned y = 0; y < img->height; ++y) {
        const uint8_t *src = &raw[y * (stride + 1)];
        for (size_t i = 0; i < stride; ++i) {
            int a = i >= channels ? line[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
            int pred = 0;
            switch (src[0]) {
            case 0: pred = 0; break;
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = paeth(a, b, c); break;
            default: *why = "bad filter"; return false;
            }
            line[i] = uint8_t(src[1 + i] + pred);
        }
        for (unsigned x = 0; x < img->width; ++x) {
            const uint8_t *px = &line[x * channels];
            unsigned alpha = channels == 4 ? px[3] : 255;
            for (int k = 0; k < 3; ++k)
                img->rgb[(size_t(y) * img->width + x) * 3 + k] = uint8_t((px[k] * alpha + 255 * (255 - alpha)) / 255);
        }
        prev = line;
    }
    return true;
}

// Pixels within `tolerance` of a colour in every channel.
inline size_t count_near(const Image &img, int r, int g, int b, int tolerance)
{
    size_t n = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        if (abs(img.rgb[i] - r) <= tolerance && abs(img.rgb[i + 1] - g) <= tolerance &&
            abs(img.rgb[i + 2] - b) <= tolerance)
            ++n;
    return n;
}

} // namespace png_image

#endif
