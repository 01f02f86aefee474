// The spectrum chart (require "luadsl.chart"): fed getSpectrum results of
// exact record bytes, its marks must sit where the record puts them, on the
// scale the module documents: plot area x0 = 64 .. x1 = W - 64, tone t at
// x0 + t * (x1 - x0) / T, a group g of size G from x(g*G), its mark at the
// group's centre x(g*G + G/2). The line-history chart (require
// "luadsl.history") likewise from getLongTimeStats results: entry i of n
// hours in slot n - i of x0 .. x1, its marks at the slot's centre.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fstream>
#include <map>

#include "harness.h"
#include "png_image.h"

namespace {

using png_image::count_near;
using png_image::decode_png;
using png_image::Image;

// Offsets of the spectrum record.
constexpr size_t kSize = 6352;
constexpr size_t kLossRefDs = 8, kLossRefUs = 12;
constexpr size_t kTonesPerBat = 48, kBatCount = 50, kPilotCount = 52, kSnrCount = 54, kTonesPerSnr = 56;
constexpr size_t kTaps = 60, kPilots = 124;
constexpr size_t kActSnrDs = 156, kActSnrUs = 668, kActBitsDs = 3228, kActBitsUs = 3740;
constexpr size_t kBandCount = 6300, kBandsDs = 6302, kBandsUs = 6324, kRfi = 6344;

constexpr double kX0 = 64;

using Attrs = std::map<std::string, std::string>;

struct Element {
    std::string name;
    Attrs attrs;
};

// The start tags of the document, with their attributes (entities left as
// they are: the values looked at here are numbers and plain words).
std::vector<Element> start_tags(const std::string &svg)
{
    std::vector<Element> out;
    size_t i = 0;
    while ((i = svg.find('<', i)) != std::string::npos) {
        ++i;
        if (i >= svg.size() || svg[i] == '/' || svg[i] == '?' || svg[i] == '!')
            continue;
        Element e;
        while (i < svg.size() && !isspace(static_cast<unsigned char>(svg[i])) && svg[i] != '>' && svg[i] != '/')
            e.name += svg[i++];
        for (;;) {
            while (i < svg.size() && isspace(static_cast<unsigned char>(svg[i])))
                ++i;
            if (i >= svg.size() || svg[i] == '>' || svg[i] == '/')
                break;
            size_t eq = svg.find('=', i);
            size_t open = svg.find('"', eq);
            size_t close = svg.find('"', open + 1);
            if (eq == std::string::npos || open == std::string::npos || close == std::string::npos)
                break;
            e.attrs[svg.substr(i, eq - i)] = svg.substr(open + 1, close - open - 1);
            i = close + 1;
        }
        out.push_back(e);
    }
    return out;
}

// The elements one of whose classes (the words of its class attribute) is
// `cls`, as a style sheet would select them.
std::vector<Attrs> with_class(const std::string &svg, const std::string &cls)
{
    std::vector<Attrs> out;
    for (const Element &e : start_tags(svg)) {
        auto it = e.attrs.find("class");
        if (it == e.attrs.end())
            continue;
        std::string words = " " + it->second + " ";
        if (words.find(" " + cls + " ") != std::string::npos)
            out.push_back(e.attrs);
    }
    return out;
}

// Points of a polyline's points attribute.
std::vector<std::pair<double, double>> points_of(const std::string &points)
{
    std::vector<std::pair<double, double>> out;
    const char *p = points.c_str();
    char *end = nullptr;
    for (;;) {
        double x = strtod(p, &end);
        if (end == p || *end != ',')
            break;
        p = end + 1;
        double y = strtod(p, &end);
        if (end == p)
            break;
        out.emplace_back(x, y);
        p = end;
    }
    return out;
}

double number(const Attrs &a, const std::string &name)
{
    auto it = a.find(name);
    if (it == a.end()) {
        ADD_FAILURE() << "attribute " << name << " missing";
        return std::nan("");
    }
    return strtod(it->second.c_str(), nullptr);
}

bool have(const std::string &program)
{
    return run_command("command -v " + program + " >/dev/null 2>&1", nullptr) == 0;
}

// Pixels of one colour a picture must have (within a tolerance per channel).
struct Ink {
    int r, g, b, tolerance;
    size_t at_least;
    const char *missing;
};

// A picture of `width` x `height`, not a blank page: at least `not_white`
// pixels that are not white, and the inks among them.
void expect_picture(const std::string &png_path, unsigned width, unsigned height, size_t not_white,
                    const std::vector<Ink> &inks)
{
#ifndef LUADSL_TEST_HAVE_ZLIB
    GTEST_SKIP() << "built without zlib for this target: the rendered PNG " << png_path << " is not inspected";
#endif
    Image img;
    std::string why;
    ASSERT_TRUE(decode_png(read_file(png_path), &img, &why)) << png_path << ": " << why;
    EXPECT_EQ(img.width, width);
    EXPECT_EQ(img.height, height);
    size_t pixels = size_t(img.width) * img.height;
    EXPECT_GT(pixels - count_near(img, 255, 255, 255, 3), not_white) << "almost blank";
    for (const Ink &ink : inks)
        EXPECT_GT(count_near(img, ink.r, ink.g, ink.b, ink.tolerance), ink.at_least) << ink.missing;
}

// The spectrum chart: the bit bars' blue and the SNR line's red.
void expect_chart_picture(const std::string &png_path, unsigned width, unsigned height)
{
    size_t pixels = size_t(width) * height;
    expect_picture(
        png_path, width, height, pixels / 10,
        {{0x7f, 0xb3, 0xe6, 24, pixels / 50, "no bit-loading bars"}, {0xa5, 0x28, 0x1b, 40, 300, "no SNR line"}});
}

// The history chart (960 x 480): the DS CRC bars' blue and the DS margin line.
void expect_history_picture(const std::string &png_path)
{
    size_t pixels = 960 * 480;
    expect_picture(
        png_path, 960, 480, pixels / 20,
        {{0x7f, 0xb3, 0xe6, 24, pixels / 200, "no DS CRC bars"}, {0x1f, 0x5f, 0x99, 40, 300, "no DS margin line"}});
}

} // namespace

class Chart : public ModuleTest {
protected:
    // The string `expr` gives in the module's Lua state.
    std::string text_of(const std::string &expr)
    {
        std::string chunk = "return " + expr;
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=chart") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            ADD_FAILURE() << expr << ": " << lua_tostring(L, -1);
            lua_settop(L, 0);
            return "";
        }
        size_t len = 0;
        const char *s = lua_tolstring(L, -1, &len);
        std::string out = s != nullptr && lua_type(L, -1) == LUA_TSTRING ? std::string(s, len) : "";
        if (out.empty())
            ADD_FAILURE() << expr << " gave no text";
        lua_settop(L, 0);
        return out;
    }
    // chart.render(<args>) and history.render(<args>).
    std::string render(const std::string &args) { return text_of("require('luadsl.chart').render(" + args + ")"); }
    std::string history(const std::string &args) { return text_of("require('luadsl.history').render(" + args + ")"); }
    // The spectrum chart of line 1 in `dir`, the other direction's bands
    // beside it, with more options.
    std::string spectrum_chart(const std::string &dir, const std::string &more = "")
    {
        std::string other = dir == "DS" ? "US" : "DS";
        return render("luadsl.getSpectrum(1, '" + dir + "'), {direction = '" + dir +
                      "', other_bands = luadsl.getSpectrum(1, '" + other + "').BIT_BANDCONFIG" +
                      (more.empty() ? "" : ", " + more) + "}");
    }
    // The history chart of line 1's two directions, with <options>.
    std::string line_history(const std::string &options)
    {
        return history("luadsl.getLongTimeStats(1, 'DS'), luadsl.getLongTimeStats(1, 'US'), " + options);
    }

    std::string save(const std::string &name, const std::string &svg)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << svg;
        return path;
    }

    // Well-formed XML whose root is an SVG 1.1 element; "" or what is wrong.
    std::string xml_problem(const std::string &svg)
    {
        if (!have("xmllint"))
            return "xmllint is not installed (Debian's libxml2-utils)";
        std::string out;
        std::string path = save("check.svg", svg);
        if (run_command("xmllint --noout " + path + " 2>&1", &out) != 0)
            return "not well-formed: " + out;
        if (run_command("xmllint --xpath \"concat(namespace-uri(/*), ' ', local-name(/*), ' ', /*/@version)\" " + path +
                            " 2>&1",
                        &out) != 0 ||
            out.substr(0, out.find_last_not_of('\n') + 1) != "http://www.w3.org/2000/svg svg 1.1")
            return "root is not an SVG 1.1 element: " + out;
        return "";
    }

    // The known line: VDSL2 17a, bits in groups of 8 tones (512 values) and
    // SNR in groups of 16 (200 values), so that a series placed by the other
    // one's group size, or by a fixed 8, lands elsewhere.
    static Record known_record()
    {
        Record r(kSize);
        r.i32(0, 6).u8(4, 7).u8(5, 7);
        r.u16(kTonesPerBat, 8).u16(kBatCount, 512).u16(kTonesPerSnr, 16).u16(kSnrCount, 200);
        r.u16(kPilotCount, 1).u16(kPilots, 100); // group 12: tones 96-103
        r.u16(kBandCount, 2);
        r.u16(kBandsDs, 33).u16(kBandsDs + 2, 859).u16(kBandsDs + 4, 1206).u16(kBandsDs + 6, 1971);
        r.u16(kBandsUs, 870).u16(kBandsUs + 2, 1205).u16(kBandsUs + 4, 1972).u16(kBandsUs + 6, 2782);
        r.u16(kRfi, 1646); // SNR group 102: tones 1632-1647
        r.u32(kLossRefDs, 10000).u32(kLossRefUs, 3500);
        r.u32(kTaps, 760).u32(kTaps + 4, 74).u32(kTaps + 8, 860).u32(kTaps + 12, 140); // group 95
        r.fill(kActBitsDs + 4, 104, 10).fill(kActBitsUs + 108, 43, 6);
        r.fill(kActSnrDs + 2, 52, 40).fill(kActSnrUs + 54, 21, 25);
        return r;
    }
};

TEST_F(Chart, MarksSitWhereTheRecordPutsThem)
{
    put_record("dsl_spectrum_info", known_record(), 0);
    std::string svg = render(
        "luadsl.getSpectrum(1, 'DS'), {width = 1000, height = 500, direction = 'DS', "
        "other_bands = luadsl.getSpectrum(1, 'US').BIT_BANDCONFIG}");
    ASSERT_EQ(xml_problem(svg), "");
    const double x1 = 1000 - 64, T = 4096; // MAX_BAT_TONE 512 * 8 is the widest
    auto x = [&](double tone) { return kX0 + tone * (x1 - kX0) / T; };

    auto plot = with_class(svg, "plot-area");
    ASSERT_EQ(plot.size(), 1u);
    EXPECT_EQ(number(plot[0], "x"), kX0);
    EXPECT_EQ(number(plot[0], "width"), x1 - kX0);
    EXPECT_EQ(number(plot[0], "dsl:tone-max"), T);
    EXPECT_EQ(number(plot[0], "dsl:hz-per-tone"), 4312.5);
    EXPECT_EQ(number(plot[0], "dsl:bits-max"), 15) << "the bits at the top of the plot";

    auto pilots = with_class(svg, "pilot");
    ASSERT_EQ(pilots.size(), 1u);
    EXPECT_EQ(number(pilots[0], "dsl:tone"), 96);
    EXPECT_NEAR(number(pilots[0], "x1"), x(100), 0.006);

    // Band edges: DS 1 is groups 4-107 (tones 32-863), the US bands come
    // from the other direction's call.
    auto bands = with_class(svg, "band");
    ASSERT_EQ(bands.size(), 4u);
    EXPECT_EQ(bands[0]["dsl:direction"], "DS");
    EXPECT_EQ(number(bands[0], "dsl:first-tone"), 32);
    EXPECT_EQ(number(bands[0], "dsl:last-tone"), 863);
    EXPECT_NEAR(number(bands[0], "x"), x(32), 0.006);
    EXPECT_NEAR(number(bands[0], "x") + number(bands[0], "width"), x(864), 0.011);
    EXPECT_EQ(bands[1]["dsl:direction"], "DS");
    EXPECT_NEAR(number(bands[1], "x"), x(1200), 0.006);
    EXPECT_EQ(bands[2]["dsl:direction"], "US");
    EXPECT_NEAR(number(bands[2], "x"), x(864), 0.006);
    EXPECT_EQ(bands[3]["dsl:direction"], "US");
    EXPECT_NEAR(number(bands[3], "x") + number(bands[3], "width"), x(2784), 0.011);

    // The tap at tone 760 is group 95; its harmonics are groups 285 and 475.
    auto taps = with_class(svg, "bridge-tap");
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(number(taps[0], "dsl:tone"), 760);
    EXPECT_EQ(number(taps[0], "dsl:loss-ds"), 860);
    EXPECT_EQ(number(taps[0], "dsl:loss-us"), 140);
    EXPECT_NEAR(number(taps[0], "x1"), x(764), 0.006);
    auto harmonics = with_class(svg, "bridge-tap-harmonic");
    ASSERT_EQ(harmonics.size(), 2u);
    EXPECT_EQ(harmonics[1]["dsl:order"], "5");
    EXPECT_EQ(number(harmonics[1], "dsl:group"), 475);
    EXPECT_EQ(number(harmonics[1], "dsl:tone"), 3800);
    EXPECT_NEAR(number(harmonics[1], "x1"), x(3804), 0.006);
    EXPECT_NE(svg.find("loss DS 860, US 140"), std::string::npos);
    // One position for the tap in words: its first tone and that tone's
    // frequency (760 x 4312.5 Hz), and the losses with what they are in.
    EXPECT_NE(svg.find("BT1 at tone 760 (3.2775 MHz): loss DS 860, US 140 (in the unit of the reference loss)"),
              std::string::npos)
        << svg;
    EXPECT_EQ(svg.find("3.295"), std::string::npos) << "the centre's frequency beside the start tone";

    // RFI is placed by the SNR group size: group 1646 / 16 = 102.
    auto rfi = with_class(svg, "rfi");
    ASSERT_EQ(rfi.size(), 1u);
    EXPECT_EQ(number(rfi[0], "dsl:tone"), 1632);
    EXPECT_NEAR(number(rfi[0], "x1"), x(1640), 0.006);
}

TEST_F(Chart, EachSeriesIsPlacedByItsOwnGroupSize)
{
    put_record("dsl_spectrum_info", known_record(), 0);
    std::string svg = render("luadsl.getSpectrum(1, 'DS'), {width = 1000}");
    ASSERT_EQ(xml_problem(svg), "");
    auto x = [&](double tone) { return kX0 + tone * (1000 - 128) / 4096.0; };

    // Bits: groups 4-107 from downstream, then 108-150 from upstream (the
    // merged list of a non-G.fast mode), 8 tones a bar.
    auto bars = with_class(svg, "bar");
    ASSERT_EQ(bars.size(), 147u);
    EXPECT_NEAR(number(bars[0], "x"), x(4 * 8), 0.006);
    EXPECT_NEAR(number(bars[0], "width"), x(8) - x(0), 0.011);
    EXPECT_NEAR(number(bars[146], "x"), x(150 * 8), 0.006);

    // SNR: groups 2-74 of 16 tones, points at the group centres; the zero
    // groups around them are left out.
    auto lines = with_class(svg, "snr");
    ASSERT_EQ(lines.size(), 1u);
    std::string points = lines[0]["points"];
    double first = strtod(points.c_str(), nullptr);
    double last = strtod(points.substr(points.rfind(' ') + 1).c_str(), nullptr);
    EXPECT_NEAR(first, x(2 * 16 + 8), 0.006);
    EXPECT_NEAR(last, x(74 * 16 + 8), 0.006);
    EXPECT_EQ(std::count(points.begin(), points.end(), ' ') + 1, 73);
}

TEST_F(Chart, FrequencyAxisFollowsTheModesToneSpacing)
{
    struct Case {
        uint8_t mode, profile;
        uint16_t group, count;
        double hz_per_tone;
        // clang-format off
    } cases[] = {
        {7, 7, 8, 512, 4312.5},   // VDSL2 17a
        {7, 8, 8, 512, 8625},     // VDSL2 30a: double spacing
        {8, 33, 4, 512, 51750},   // G.fast
        {6, 0, 1, 512, 4312.5},   // ADSL2+
        {3, 0, 1, 256, 4312.5},   // ADSL
        {7, 7, 8, 256, 4312.5},   // fewer values than the arrays hold: spacing stays
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " profile " + std::to_string(c.profile) + " count " +
                     std::to_string(c.count));
        Record r = known_record();
        r.u8(4, c.mode).u8(5, c.profile).u16(kTonesPerBat, c.group).u16(kBatCount, c.count);
        r.u16(kTonesPerSnr, c.group).u16(kSnrCount, c.count);
        put_record("dsl_spectrum_info", r, 0);
        std::string svg = render("luadsl.getSpectrum(1, 'DS')");
        ASSERT_EQ(xml_problem(svg), "");
        auto plot = with_class(svg, "plot-area");
        ASSERT_EQ(plot.size(), 1u);
        EXPECT_DOUBLE_EQ(number(plot[0], "dsl:hz-per-tone"), c.hz_per_tone);
    }
    // A table without a known mode: the highest frequency over the highest tone.
    EXPECT_EQ(eval("require('luadsl.chart').tone_spacing({MODE = 'NO', MAX_BAT_FREQ = 1104000, MAX_BAT_TONE = 256})"),
              "4312.5");
    EXPECT_EQ(eval("require('luadsl.chart').tone_spacing({MODE = 'NO'}), require('luadsl.chart').tone_spacing(nil)"),
              "nil, nil");
}

TEST_F(Chart, EmptyAndPartialTablesSaySoAndRender)
{
    struct Case {
        const char *name;
        const char *args; // render's arguments
        std::vector<std::string> says;
        // clang-format off
    } cases[] = {
        {"nil", "nil", {">no data<"}},
        {"empty table", "{}", {">no data<"}},
        {"not a table", "'spectrum', 'options'", {">no data<"}},
        {"group sizes 0", "{MODE = 'VDSL2', TONES_PER_BAT_VALUE = 0, TONES_PER_SNR_VALUE = 0, ACT_BIT_VALUES = {3, 4},"
                          " ACT_SNR_VALUES = {30}, PILOT_VALUES = {}, BIT_BANDCONFIG = {{FIRST = 0, LAST = 0}},"
                          " BRIDGE_TAPS = {}}",
         {">no data<", "no bit loading data (group size 0)", "no SNR data (group size 0)"}},
        {"empty lists", "{MODE = 'ADSL2PLUS', TONES_PER_BAT_VALUE = 1, TONES_PER_SNR_VALUE = 1, ACT_BIT_VALUES = {},"
                        " ACT_SNR_VALUES = {}, BIT_BANDCONFIG = {}, MAX_BAT_TONE = 0, MAX_SNR_TONE = 0}",
         {">no data<", "no bit loading data", "no SNR data", "no band data"}},
        {"no bands", "{TONES_PER_BAT_VALUE = 8, ACT_BIT_VALUES = {3, 4, 5}, BIT_BANDCONFIG = {}}",
         {"no band data", "class=\"bar\""}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string svg = render(c.args);
        EXPECT_EQ(xml_problem(svg), "");
        for (const std::string &s : c.says)
            EXPECT_NE(svg.find(s), std::string::npos) << s << " in\n" << svg;
    }
    EXPECT_EQ(render("{TONES_PER_BAT_VALUE = 8, ACT_BIT_VALUES = {3, 4, 5}, BIT_BANDCONFIG = {}}").find(">no data<"),
              std::string::npos);
    // A table without keys is empty, not one of group size 0.
    std::string empty = render("{}");
    EXPECT_NE(empty.find("the table is empty"), std::string::npos) << empty;
    EXPECT_EQ(empty.find("group size"), std::string::npos) << empty;
    EXPECT_NE(render("nil").find("no spectrum table"), std::string::npos);

    // Through the query: before showtime, a group size of 0, no bands.
    Record before = known_record();
    before.i32(0, 5);
    Record no_groups = known_record();
    no_groups.u16(kTonesPerBat, 0).u16(kTonesPerSnr, 0);
    Record no_bands = known_record();
    no_bands.u16(kBandCount, 0);
    struct RecordCase {
        const char *name;
        Record record;
        std::vector<std::string> says;
        bool bars;
    } records[] = {
        {"line not in showtime", before, {">no data<"}, false},
        {"group size 0", no_groups, {">no data<", "no bit loading data (group size 0)", "no band data"}, false},
        {"band count 0", no_bands, {"no band data"}, true},
    };
    for (const RecordCase &c : records) {
        SCOPED_TRACE(c.name);
        put_record("dsl_spectrum_info", c.record, 0);
        std::string svg = render("luadsl.getSpectrum(1, 'US'), {direction = 'US'}");
        EXPECT_EQ(xml_problem(svg), "");
        for (const std::string &s : c.says)
            EXPECT_NE(svg.find(s), std::string::npos) << s;
        EXPECT_EQ(!with_class(svg, "bar").empty(), c.bars);
    }
}

// Texts in a chart follow the one mapping of the package (a byte outside a
// well-formed UTF-8 sequence is U+FFFD, as in the JSON, the text form and the
// page), and what XML cannot hold as text becomes U+FFFD too.
TEST_F(Chart, TextsAreMappedAsEverywhereElse)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string titles[] = {"require('luadsl.chart').render({}, {title = 'x\\255\\1\\239\\191\\190y'})",
                                  "require('luadsl.history').render({}, {}, {title = 'x\\255\\1\\239\\191\\190y'})"};
    for (const std::string &expr : titles) {
        SCOPED_TRACE(expr);
        std::string svg = text_of(expr);
        EXPECT_NE(svg.find(">x" + fffd + fffd + fffd + "y<"), std::string::npos) << svg.substr(0, 600);
        EXPECT_EQ(xml_problem(svg), "");
    }
}

TEST_F(Chart, OddValuesAndTextsStayValidXml)
{
    const char *cases[] = {
        // markup, control characters and broken UTF-8 in the title
        "{}, {title = 'a<b & \"c\" \\1\\255\\237\\160\\128 \\226\\130\\172 d'}",
        "{TONES_PER_BAT_VALUE = -8, TONES_PER_SNR_VALUE = 0/0, ACT_BIT_VALUES = {1, 2}}",
        "{TONES_PER_BAT_VALUE = 8, TONES_PER_SNR_VALUE = 8, ACT_BIT_VALUES = {3, 0/0, 'x', 1e300, -4, 1/0},"
        " ACT_SNR_VALUES = {-200, 1e9, {}, 20}, MIN_SNR_VALUES = 5, PILOT_VALUES = {-1, 1/0, 'p', 3},"
        " BIT_BANDCONFIG = {{FIRST = 9, LAST = 2}, {FIRST = 'a'}, 7, {FIRST = 1, LAST = 4}},"
        " DETECTED_RFI_VALUES = 'x', MAX_BAT_TONE = 'big',"
        " BRIDGE_TAPS = {DETAIL = {[2] = {MAIN = 1, HARMONICS = {3, 'x', 5}}, x = {MAIN = 2}, [1] = 'bad'},"
        "                STATS = 'bad'}}, {series = {min_max = true}}",
        "{TONES_PER_BAT_VALUE = 8, ACT_BIT_VALUES = {1}}, {width = -5, height = 1/0, series = 'all', direction = 7,"
        " other_bands = 'x', snr_unit = {}, hz_per_tone = -1}",
        "{TONES_PER_BAT_VALUE = 8, ACT_BIT_VALUES = {1}, BRIDGE_TAPS = {DETAIL = {}, STATS = {TOTAL_BTS = 0}}},"
        " {direction = 'US', other_bands = {{FIRST = 0, LAST = 0}}}",
    };
    for (const char *args : cases) {
        SCOPED_TRACE(args);
        std::string svg = render(args);
        EXPECT_EQ(xml_problem(svg), "") << svg;
        EXPECT_EQ(svg.find("could not be drawn"), std::string::npos) << "drawn by the fallback:\n" << svg;
    }
    std::string svg = render(cases[0]);
    // \1, \255 and each byte of the surrogate's encoding: U+FFFD each.
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_NE(
        svg.find("<title>a&lt;b &amp; &quot;c&quot; " + fffd + fffd + fffd + fffd + fffd + " \xe2\x82\xac d</title>"),
        std::string::npos)
        << svg;

    // A table that raises an error when read still gives a chart, which says so.
    const char *raising = "setmetatable({}, {__index = function() error('<read>') end})";
    for (const std::string &chart :
         {render(std::string(raising) + ", {width = 500}"), history(std::string(raising) + ", nil, {width = 500}")}) {
        EXPECT_EQ(xml_problem(chart), "") << chart;
        EXPECT_NE(chart.find(">no data<"), std::string::npos) << chart;
        EXPECT_NE(chart.find("could not be drawn"), std::string::npos) << chart;
        EXPECT_NE(chart.find("&lt;read&gt;"), std::string::npos) << chart;
        EXPECT_NE(chart.find("width=\"500\""), std::string::npos) << chart;
    }
}

TEST_F(Chart, SeriesOptionChoosesWhatIsDrawn)
{
    constexpr size_t kMinSnrDs = 1180, kMaxSnrDs = 2204;
    put_record("dsl_spectrum_info", known_record().fill(kMinSnrDs + 2, 52, 35).fill(kMaxSnrDs + 2, 52, 45), 0);
    std::string all = render("luadsl.getSpectrum(1, 'DS'), {series = {min_max = true}}");
    EXPECT_EQ(with_class(all, "snr-min").size(), 1u);
    EXPECT_EQ(with_class(all, "snr-max").size(), 1u);

    std::string few = render(
        "luadsl.getSpectrum(1, 'DS'), {series = {bits = false, pilots = false, bands = false,"
        " bridge_taps = false}}");
    EXPECT_EQ(xml_problem(few), "");
    EXPECT_TRUE(with_class(few, "bar").empty());
    EXPECT_TRUE(with_class(few, "pilot").empty());
    EXPECT_TRUE(with_class(few, "band").empty());
    EXPECT_TRUE(with_class(few, "bridge-tap").empty());
    EXPECT_TRUE(with_class(few, "snr-min").empty()) << "min/max is off by default";
    EXPECT_EQ(with_class(few, "snr").size(), 1u);
    EXPECT_EQ(with_class(few, "rfi").size(), 1u);
    EXPECT_EQ(few.find("no band data"), std::string::npos) << "bands not asked for are not missing";
}

TEST_F(Chart, EveryProfileRendersValidSvg)
{
    // The built-in profiles of the stand-in status library, the default first.
    auto profile_name = sym<const char *(*)(int)>("libbb_sim_profile_name");
    ASSERT_NE(profile_name, nullptr);
    std::vector<std::string> names;
    for (int i = 0; profile_name(i) != nullptr; ++i)
        names.push_back(profile_name(i));
    ASSERT_FALSE(names.empty());
    use_builtin_line();
    for (const std::string &name : names) {
        setenv("LIBBB_SIM_PROFILE", name.c_str(), 1);
        for (const char *line : {"1", "2"}) {
            for (const char *dir : {"DS", "US"}) {
                SCOPED_TRACE(name + " line " + line + " " + dir);
                std::string other = std::string(dir) == "DS" ? "US" : "DS";
                std::string svg =
                    render(std::string("luadsl.getSpectrum(") + line + ", '" + dir + "'), {direction = '" + dir +
                           "', other_bands = luadsl.getSpectrum(" + line + ", '" + other + "').BIT_BANDCONFIG}");
                EXPECT_EQ(xml_problem(svg), "");
                // A line with a picture shows it; one without says so.
                bool data = eval(std::string("next(luadsl.getSpectrum(") + line + ", '" + dir + "')) ~= nil") == "true";
                EXPECT_EQ(!with_class(svg, "bar").empty() || !with_class(svg, "snr").empty(), data);
                EXPECT_EQ(svg.find(">no data<") != std::string::npos, !data);
            }
        }
    }
    unsetenv("LIBBB_SIM_PROFILE");
}

class ChartPicture : public Chart {
protected:
    // Headless chromium with a fresh profile on `args` (its standard output in
    // *out, its errors dropped); its exit status.
    int chromium(const std::string &args, std::string *out)
    {
        std::string profile = dir_ + "/chromium-profile-" + std::to_string(++runs_);
        if (mkdir(profile.c_str(), 0700) != 0) {
            *out = "cannot make " + profile;
            return -1;
        }
        return run_command(
            "timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking"
            " --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=" +
                profile + (geteuid() == 0 ? " --no-sandbox " : " ") + args + " 2>/dev/null",
            out);
    }
    // Its screenshot (960 x 480) of an SVG file; "" or what went wrong.
    std::string chromium_screenshot(const std::string &svg, const std::string &png)
    {
        std::string out;
        return chromium("--window-size=960,480 --screenshot=" + png + " file://" + svg, &out) == 0 ? ""
                                                                                                   : "failed: " + out;
    }
    int runs_ = 0;

    // The default profile's chart as an SVG file.
    std::string default_chart()
    {
        use_builtin_line();
        return save("chart.svg", render("luadsl.getSpectrum(1, 'DS'), {direction = 'DS', other_bands = "
                                        "luadsl.getSpectrum(1, 'US').BIT_BANDCONFIG}"));
    }
};

TEST_F(ChartPicture, ChromiumRendersTheDefaultProfile)
{
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the browser rendering is not tested";
    std::string png = dir_ + "/chromium.png";
    ASSERT_EQ(chromium_screenshot(default_chart(), png), "");
    expect_chart_picture(png, 960, 480);
}

TEST_F(ChartPicture, ChromiumRendersTheDefaultProfilesHistory)
{
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the browser rendering is not tested";
    use_builtin_line();
    std::string png = dir_ + "/chromium-history.png";
    ASSERT_EQ(chromium_screenshot(save("history.svg", line_history("{span = 'week'}")), png), "");
    expect_history_picture(png);
}

TEST_F(ChartPicture, RsvgRendersTheDefaultProfile)
{
    if (!have("rsvg-convert"))
        GTEST_SKIP() << "rsvg-convert is not installed (Debian's librsvg2-bin): its rendering is not tested";
    std::string svg = default_chart(), png = dir_ + "/rsvg.png", out;
    ASSERT_EQ(run_command("rsvg-convert -o " + png + " " + svg + " 2>&1", &out), 0) << out;
    expect_chart_picture(png, 960, 480);
}

TEST_F(Chart, DumpToolWritesTheChartOfTheLineAndDirection)
{
    SKIP_WITHOUT_NAMESPACES();
    put_record("dsl_spectrum_info", known_record(), 0);
    std::string path = dir_ + "/dump.svg", out;
    int status = run_isolated("luadsl-dump --query spectrum --dir US --svg " + path + " >/dev/null", false, &out);
    ASSERT_EQ(status, 0) << out;
    std::string svg = read_file(path);
    ASSERT_EQ(xml_problem(svg), "");
    EXPECT_NE(svg.find("<title>Line 1 US</title>"), std::string::npos);
    // The US call's bands are labelled US, the DS call's are shaded beside them.
    auto bands = with_class(svg, "band");
    ASSERT_EQ(bands.size(), 4u);
    EXPECT_EQ(bands[0]["dsl:direction"], "US");
    EXPECT_EQ(number(bands[0], "dsl:first-tone"), 864);
    EXPECT_EQ(bands[2]["dsl:direction"], "DS");
    EXPECT_EQ(number(bands[2], "dsl:first-tone"), 32);
    EXPECT_EQ(with_class(svg, "pilot").size(), 1u);

    // A line the library has no record for still gives a chart.
    put_rc("dsl_spectrum_info", 0, 1);
    status = run_isolated("luadsl-dump --query spectrum --line 2 --svg " + path + " >/dev/null", false, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(xml_problem(read_file(path)), "");
    EXPECT_NE(read_file(path).find(">no data<"), std::string::npos);
}

TEST_F(Chart, BandsAreNamedAsBandPlansNameThem)
{
    // DS bands at tones 33-859, 1206-1971, 2783-4095; US at 870-1205 and
    // 1972-2782, with and without a first upstream band below DS1.
    Record vdsl = known_record();
    vdsl.u16(kBandCount, 3).u16(kBandsDs + 8, 2783).u16(kBandsDs + 10, 4095);
    vdsl.u16(kBandsUs + 8, 2783).u16(kBandsUs + 10, 2790); // a third US band after DS3's start
    Record vdsl_us0 = known_record();
    vdsl_us0.u16(kBandCount, 3).u16(kBandsDs + 8, 2783).u16(kBandsDs + 10, 4095);
    vdsl_us0.u16(kBandsUs, 0).u16(kBandsUs + 2, 31).u16(kBandsUs + 4, 870).u16(kBandsUs + 6, 1205);
    vdsl_us0.u16(kBandsUs + 8, 1972).u16(kBandsUs + 10, 2782);
    Record adsl = known_record();
    adsl.u8(4, 6).u8(5, 0).u16(kTonesPerBat, 1).u16(kTonesPerSnr, 1).u16(kBatCount, 512).u16(kBandCount, 1);
    adsl.u16(kBandsDs, 64).u16(kBandsDs + 2, 511).u16(kBandsUs, 6).u16(kBandsUs + 2, 31);
    Record gfast = known_record();
    gfast.u8(4, 8).u8(5, 33).u16(kBandCount, 1);
    gfast.u16(kBandsDs, 40).u16(kBandsDs + 2, 4095).u16(kBandsUs, 40).u16(kBandsUs + 2, 4095);
    struct Case {
        const char *name;
        Record record;
        std::vector<std::string> ds, us; // names in tone order
    } cases[] = {
        {"VDSL2", vdsl, {"DS1", "DS2", "DS3"}, {"US1", "US2", "US3"}},
        {"VDSL2 with US0", vdsl_us0, {"DS1", "DS2", "DS3"}, {"US0", "US1", "US2"}},
        {"ADSL2+", adsl, {"DS"}, {"US"}},
        {"G.fast", gfast, {"DS"}, {"US"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put_record("dsl_spectrum_info", c.record, 0);
        for (const char *dir : {"DS", "US"}) {
            std::string svg = spectrum_chart(dir);
            ASSERT_EQ(xml_problem(svg), "");
            std::map<std::string, std::vector<std::string>> names;
            for (const Attrs &band : with_class(svg, "band"))
                names[band.at("dsl:direction")].push_back(band.at("dsl:name"));
            EXPECT_EQ(names["DS"], c.ds) << dir;
            EXPECT_EQ(names["US"], c.us) << dir;
            // Each name stands once in the strip above the plot, where it fits.
            for (const Attrs &band : with_class(svg, "band-strip"))
                EXPECT_LE(number(band, "y") + number(band, "height"), 72);
        }
    }

    // G.fast shares the tones: the other direction's band is not hatched
    // over the whole width again, and one label names both.
    put_record("dsl_spectrum_info", gfast, 0);
    std::string svg = spectrum_chart("DS");
    auto bands = with_class(svg, "band");
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_NE(bands[0]["fill"], "none");
    EXPECT_EQ(bands[1]["fill"], "none");
    EXPECT_NE(svg.find(">DS + US, time-division<"), std::string::npos);
    EXPECT_TRUE(with_class(svg, "us").empty()) << "a G.fast table holds one direction's bits";
}

TEST_F(Chart, BarsTakeTheDirectionOfTheirBand)
{
    // The merged list of a DS call: groups 4-107 in DS1, 108-149 in US1,
    // group 150 where US1 ends and DS2 (the table's own band) starts.
    put_record("dsl_spectrum_info", known_record(), 0);
    std::string svg = spectrum_chart("DS", "width = 1000");
    auto x = [&](double tone) { return kX0 + tone * (1000 - 128) / 4096.0; };
    auto ds = with_class(svg, "ds"), us = with_class(svg, "us");
    auto bars_of = [](const std::vector<Attrs> &v) {
        std::vector<Attrs> out;
        for (const Attrs &a : v)
            if ((" " + a.at("class") + " ").find(" bar ") != std::string::npos)
                out.push_back(a);
        return out;
    };
    ds = bars_of(ds);
    us = bars_of(us);
    ASSERT_EQ(ds.size(), 105u);
    ASSERT_EQ(us.size(), 42u);
    EXPECT_EQ(ds[0]["class"], "bar ds");
    EXPECT_NEAR(number(ds[0], "x"), x(4 * 8), 0.006);
    EXPECT_EQ(us[0]["class"], "bar us");
    EXPECT_NEAR(number(us[0], "x"), x(108 * 8), 0.006);
    EXPECT_NEAR(number(us[41], "x"), x(149 * 8), 0.006);
    EXPECT_NEAR(number(ds[104], "x"), x(150 * 8), 0.006);
    // Downstream bars are filled, upstream ones hatched: the groups say so.
    EXPECT_NE(svg.find("<g class=\"bits-us\" fill=\"url(#"), std::string::npos);
    EXPECT_NE(svg.find(">DS bit loading<"), std::string::npos);
    EXPECT_NE(svg.find(">US bit loading<"), std::string::npos);

    // With detail, a bar carries its group, tones and value.
    std::string detailed = spectrum_chart("DS", "detail = true");
    auto bars = with_class(detailed, "bar");
    ASSERT_EQ(bars.size(), 147u);
    EXPECT_EQ(bars[0]["dsl:group"], "4");
    EXPECT_EQ(bars[0]["dsl:bits"], "10");
    EXPECT_NE(detailed.find("<title>DS group 4, tones 32-39: 10 bits</title>"), std::string::npos);
    EXPECT_NE(detailed.find("<title>US group 108, tones 864-871: 6 bits</title>"), std::string::npos);
}

namespace {

// Offsets of the long-time record: the current slot and the fields of an
// hour's slot.
constexpr size_t kLtSize = 4040, kLtHour = 0, kLtWeekday = 2, kLtRtxUs = 4, kLtRtxDs = 5;
constexpr size_t kLtResync = 0, kLtRetrain = 2, kLtMarginDs = 4, kLtMarginUs = 6, kLtCrcDs = 8, kLtCrcUs = 12,
                 kLtRtxCountDs = 20;
constexpr size_t lt_slot(int day, int hour) { return 8 + 576 * size_t(day) + 24 * size_t(hour); }
enum { SU, MO, TU, WE };

// Wednesday 01:00 is the current hour. A resync on Tuesday 23:00, a
// software retrain on Monday 05:00, the lowest DS margin (-5) on Tuesday
// 20:00 (60 elsewhere, US 70), DS CRC 100 now, US CRC 7 at midnight, DS
// uncorrected retransmissions 3 on Tuesday 22:00 (US has none).
Record history_record()
{
    Record r(kLtSize);
    r.u16(kLtWeekday, WE).u16(kLtHour, 1).u8(kLtRtxDs, 1).u8(kLtRtxUs, 0);
    for (int d = 0; d < 7; ++d)
        for (int h = 0; h < 24; ++h)
            r.s16(lt_slot(d, h) + kLtMarginDs, 60).s16(lt_slot(d, h) + kLtMarginUs, 70);
    r.u16(lt_slot(TU, 23) + kLtResync, 2).u16(lt_slot(MO, 5) + kLtRetrain, 1);
    r.s16(lt_slot(TU, 20) + kLtMarginDs, -5);
    r.i32(lt_slot(WE, 1) + kLtCrcDs, 100).i32(lt_slot(WE, 0) + kLtCrcUs, 7);
    r.i32(lt_slot(TU, 22) + kLtRtxCountDs, 3);
    return r;
}

} // namespace

TEST_F(Chart, HistoryMarksSitOnTheirHours)
{
    put_record("dsl_longtime_stats", history_record(), 0);
    // Entry i (newest first) is slot n - i of x0 .. x1 = W - 64, oldest left.
    // The hours back from Wednesday 01:00: we 00 is entry 2, tu 23 entry 3,
    // tu 22 entry 4, tu 20 entry 6, mo 05 entry 45.
    struct Case {
        const char *options;
        int n;
        size_t retrains;
    } cases[] = {{"{width = 1000}", 24, 0}, {"{width = 1000, span = 'week'}", 168, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        std::string svg = line_history(c.options);
        ASSERT_EQ(xml_problem(svg), "");
        const double slot = (1000 - 128) / double(c.n);
        auto left = [&](int entry) { return kX0 + (c.n - entry) * slot; };
        auto centre = [&](int entry) { return left(entry) + slot / 2; };

        auto resyncs = with_class(svg, "resync");
        ASSERT_EQ(resyncs.size(), 1u);
        EXPECT_EQ(resyncs[0]["dsl:day"], "tu");
        EXPECT_EQ(resyncs[0]["dsl:hour"], "23");
        EXPECT_EQ(resyncs[0]["dsl:count"], "2");
        EXPECT_NEAR(number(resyncs[0], "dsl:x"), centre(3), 0.006);
        auto retrains = with_class(svg, "sw-retrain");
        ASSERT_EQ(retrains.size(), c.retrains);
        if (c.retrains > 0) {
            EXPECT_EQ(retrains[0]["dsl:day"], "mo");
            EXPECT_NEAR(number(retrains[0], "dsl:x"), centre(45), 0.006);
        }

        // CRC: DS in the left half of its hour, US in the right half.
        auto crc = with_class(svg, "crc");
        ASSERT_EQ(crc.size(), 2u);
        EXPECT_EQ(crc[0]["class"], "crc ds");
        EXPECT_NEAR(number(crc[0], "x"), left(1), 0.006);
        EXPECT_EQ(crc[1]["class"], "crc us");
        EXPECT_NEAR(number(crc[1], "x"), centre(2), 0.006);
        EXPECT_GT(number(crc[0], "height"), number(crc[1], "height")) << "100 CRC errors against 7";
        auto rtx = with_class(svg, "rtx");
        ASSERT_EQ(rtx.size(), 1u);
        EXPECT_EQ(rtx[0]["class"], "rtx ds");
        EXPECT_NEAR(number(rtx[0], "x"), left(4), 0.006);

        // The DS margin line's lowest point is Tuesday 20:00.
        auto margins = with_class(svg, "margin");
        ASSERT_EQ(margins.size(), 2u);
        EXPECT_EQ(margins[0]["class"], "margin ds");
        auto pts = points_of(margins[0]["points"]);
        ASSERT_EQ(pts.size(), size_t(c.n));
        auto lowest =
            std::max_element(pts.begin(), pts.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
        EXPECT_NEAR(lowest->first, centre(6), 0.006);
        EXPECT_NEAR(pts.back().first, centre(1), 0.006) << "newest on the right";

        // Midnights: dashed lines at the start of each 00 hour, the first
        // (oldest) the one before Wednesday in the day, six days earlier in
        // the week; the newest hour named from its entry.
        auto midnight = with_class(svg, "midnight");
        ASSERT_FALSE(midnight.empty());
        EXPECT_NEAR(strtod(midnight[0]["d"].c_str() + 1, nullptr),
                    c.n == 24 ? left(2) : kX0 + slot * (c.n - 2 - 24 * 6), 0.006);
        EXPECT_NE(svg.find(">newest: Wed 01:00<"), std::string::npos);
        EXPECT_EQ(svg.find("no retransmission counters"), std::string::npos) << "DS has them";
    }
    EXPECT_EQ(eval("require('luadsl.chart').history(luadsl.getLongTimeStats(1, 'DS'), nil, {span = 'week'}) =="
                   " require('luadsl.history').render(luadsl.getLongTimeStats(1, 'DS'), nil, {span = 'week'})"),
              "true");
}

TEST_F(Chart, HistoryWithoutDataSaysWhy)
{
    struct Case {
        const char *name;
        const char *args;
        std::vector<std::string> says;
        // clang-format off
    } cases[] = {
        {"nothing", "", {">no data<", "no statistics tables"}},
        {"empty tables", "{}, {}", {">no data<", "the status call gave no statistics"}},
        {"no lists for the span", "{DAY_PER_HOUR_STAT_CRC = {{'mo', 1, 2}}}, {}, {span = 'week'}",
         {">no data<", "no hourly lists for the week"}},
        {"one direction", "{DAY_PER_HOUR_STAT_CRC = {{'mo', 1, 2}, {'mo', 0, 1}}}, {}",
         {"no US statistics (empty table)", "no retransmission counters", "class=\"crc ds\""}},
        {"odd entries", "{DAY_PER_HOUR_STAT_CRC = {{'xx', 1, 2}, 5, {'mo', 24, 1}, {'mo', 1.5, 1}, {'mo', 3, 0/0},"
                        " {'mo', 4, 1/0}, {'mo', 5, -1}, {'mo', 6, 'x'}},"
                        " DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN = {{'mo', 1, -32768}, {'mo', 0, 32767}},"
                        " DAY_PER_HOUR_STAT_RESYNC = 'x', DAY_PER_HOUR_STAT_RTX_UNCORRECTED = {{'mo', 1, 2147483647}}},"
                        " 'us', {span = 7, width = -1, height = 1/0, series = 'x', title = '<&>\\255', detail = 1,"
                        " id_prefix = '\"', margin_unit = {}}",
         {"class=\"margin ds\"", "&lt;&amp;&gt;\xEF\xBF\xBD"}},
        // A margin beyond any word the module pushes: left out, not a tick
        // loop whose step is below the value's precision.
        {"margin far out of range", "{DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN = {{'su', 0, 1e17}, {'su', 1, 5}}}, {}",
         {"class=\"margin ds\""}},
        {"nothing drawn", "{DAY_PER_HOUR_STAT_CRC = {{'mo', 1, 2}}}, nil, {series = {crc = false, margin = false,"
                          " rtx = false, events = false}}", {">no data<", "no series chosen"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string svg = history(c.args);
        EXPECT_EQ(xml_problem(svg), "") << svg;
        EXPECT_EQ(svg.find("could not be drawn"), std::string::npos) << "drawn by the fallback:\n" << svg;
        for (const std::string &s : c.says)
            EXPECT_NE(svg.find(s), std::string::npos) << s << " in\n" << svg;
    }

    // Through the query: the status call fails for both directions.
    put_rc("dsl_longtime_stats", 0, 0);
    std::string svg = line_history("{span = 'week'}");
    EXPECT_EQ(xml_problem(svg), "");
    EXPECT_NE(svg.find("the status call gave no statistics"), std::string::npos) << svg;
}

TEST_F(Chart, EveryProfilesHistoryRendersValidSvg)
{
    auto profile_name = sym<const char *(*)(int)>("libbb_sim_profile_name");
    ASSERT_NE(profile_name, nullptr);
    use_builtin_line();
    for (int i = 0; profile_name(i) != nullptr; ++i) {
        setenv("LIBBB_SIM_PROFILE", profile_name(i), 1);
        for (const char *line : {"1", "2"}) {
            for (const char *span : {"day", "week"}) {
                SCOPED_TRACE(std::string(profile_name(i)) + " line " + line + " " + span);
                std::string svg =
                    history(std::string("luadsl.getLongTimeStats(") + line + ", 'DS'), luadsl.getLongTimeStats(" +
                            line + ", 'US'), {span = '" + span + "'}");
                EXPECT_EQ(xml_problem(svg), "");
                bool data = eval(std::string("next(luadsl.getLongTimeStats(") + line + ", 'DS')) ~= nil") == "true";
                EXPECT_EQ(svg.find(">no data<") == std::string::npos, data);
                EXPECT_EQ(!with_class(svg, "margin").empty(), data);
            }
        }
    }
    unsetenv("LIBBB_SIM_PROFILE");
}

// Chromium lays out every profile's charts (both directions' spectra, the
// day and the week) at 960 x 480, 480 x 300 and the smallest size, 320 x 240,
// inline in one page; the boxes
// of their texts (getBBox through each text's transform) must not overlap
// and must lie inside their chart.
TEST_F(ChartPicture, NoLabelOverlapsAnotherOrLeavesTheChart)
{
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the text layout is not tested";
    auto profile_name = sym<const char *(*)(int)>("libbb_sim_profile_name");
    ASSERT_NE(profile_name, nullptr);
    use_builtin_line();
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n";
    int charts = 0;
    for (int i = 0; profile_name(i) != nullptr; ++i) {
        setenv("LIBBB_SIM_PROFILE", profile_name(i), 1);
        for (const char *size :
             {"width = 960, height = 480", "width = 480, height = 300", "width = 320, height = 240"}) {
            std::string common = std::string(size) + ", declaration = false";
            auto add = [&](const std::string &name, const std::string &svg) {
                page += "<div data-name=\"" + std::string(profile_name(i)) + " " + name + " " + size + "\">" + svg +
                        "</div>\n";
                ++charts;
            };
            for (const char *dir : {"DS", "US"})
                add(std::string("spectrum ") + dir,
                    spectrum_chart(dir, "title = 'Line 1 " + std::string(dir) + "', " + common));
            for (const char *span : {"day", "week"})
                add(std::string("history ") + span,
                    line_history("{span = '" + std::string(span) + "', " + common + "}"));
        }
    }
    unsetenv("LIBBB_SIM_PROFILE");
    // and the charts that say why they have nothing to show
    for (const char *size : {"width = 960, height = 480", "width = 320, height = 240"}) {
        page += std::string("<div data-name=\"empty spectrum ") + size + "\">" +
                render(std::string("{}, {declaration = false, ") + size + "}") + "</div>\n";
        page += std::string("<div data-name=\"empty history ") + size + "\">" +
                history(std::string("{}, {}, {declaration = false, ") + size + "}") + "</div>\n";
        charts += 2;
    }
    page += R"(<script>
const problems = [];
for (const div of document.querySelectorAll('div[data-name]')) {
  const svg = div.querySelector('svg');
  const W = svg.width.baseVal.value, H = svg.height.baseVal.value;
  const boxes = [];
  for (const t of svg.querySelectorAll('text')) {
    if (!t.textContent.trim()) continue;
    const b = t.getBBox(), m = t.getCTM();
    const p = [[b.x, b.y], [b.x + b.width, b.y], [b.x, b.y + b.height], [b.x + b.width, b.y + b.height]]
      .map(([x, y]) => new DOMPoint(x, y).matrixTransform(m));
    const box = {x0: Math.min(...p.map(q => q.x)), x1: Math.max(...p.map(q => q.x)),
                 y0: Math.min(...p.map(q => q.y)), y1: Math.max(...p.map(q => q.y)), text: t.textContent};
    if (box.x0 < 0 || box.y0 < 0 || box.x1 > W || box.y1 > H)
      problems.push(div.dataset.name + ': "' + box.text + '" leaves the chart');
    for (const o of boxes)
      if (box.x0 < o.x1 && o.x0 < box.x1 && box.y0 < o.y1 && o.y0 < box.y1)
        problems.push(div.dataset.name + ': "' + box.text + '" overlaps "' + o.text + '"');
    boxes.push(box);
  }
}
const pre = document.createElement('pre');
pre.id = 'result';
pre.textContent = 'charts ' + document.querySelectorAll('div[data-name] svg').length + '\n' + problems.join('\n') + '\n';
document.body.appendChild(pre);
</script></body></html>
)";
    std::string html = save("layout.html", page);
    std::string out;
    ASSERT_EQ(chromium("--dump-dom file://" + html, &out), 0) << out.substr(0, 2000);
    size_t at = out.find("<pre id=\"result\">");
    ASSERT_NE(at, std::string::npos) << "the page's script did not run: " << out.substr(0, 2000);
    std::string result = out.substr(at + 17, out.find("</pre>", at) - at - 17);
    EXPECT_EQ(result, "charts " + std::to_string(charts) + "\n\n");
}

TEST_F(ChartPicture, RsvgRendersTheDefaultProfilesHistory)
{
    if (!have("rsvg-convert"))
        GTEST_SKIP() << "rsvg-convert is not installed (Debian's librsvg2-bin): its rendering is not tested";
    use_builtin_line();
    for (const char *span : {"day", "week"}) {
        SCOPED_TRACE(span);
        std::string svg = save("history.svg", line_history("{span = '" + std::string(span) + "'}"));
        std::string png = dir_ + "/history.png", out;
        ASSERT_EQ(run_command("rsvg-convert -o " + png + " " + svg + " 2>&1", &out), 0) << out;
        expect_history_picture(png);
    }
}

TEST_F(Chart, DumpToolWritesTheHistoryOfTheLine)
{
    SKIP_WITHOUT_NAMESPACES();
    put_record("dsl_longtime_stats", history_record(), 0);
    std::string path = dir_ + "/history.svg", out;
    struct Case {
        const char *args;
        const char *title;
        size_t points;
    } cases[] = {{"", "<title>Line 1, last 24 hours</title>", 24},
                 {" --week", "<title>Line 1, last week</title>", 168}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        int status =
            run_isolated("luadsl-dump --query longtime --svg-history " + path + c.args + " >/dev/null", false, &out);
        ASSERT_EQ(status, 0) << out;
        std::string svg = read_file(path);
        ASSERT_EQ(xml_problem(svg), "");
        EXPECT_NE(svg.find(c.title), std::string::npos);
        auto margins = with_class(svg, "margin");
        ASSERT_EQ(margins.size(), 2u);
        EXPECT_EQ(points_of(margins[1]["points"]).size(), c.points);
    }
    EXPECT_NE(run_isolated("luadsl-dump --svg-history", false, &out), 0);
    EXPECT_NE(out.find("--svg-history needs a value"), std::string::npos) << out;
}
