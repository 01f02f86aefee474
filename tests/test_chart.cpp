// The spectrum chart (require "luadsl.chart"): fed getSpectrum results of
// exact record bytes, its marks must sit where the record puts them, on the
// scale the module documents: plot area x0 = 64 .. x1 = W - 64, tone t at
// x0 + t * (x1 - x0) / T, a group g of size G from x(g*G), its mark at the
// group's centre x(g*G + G/2).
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

std::vector<Attrs> with_class(const std::string &svg, const std::string &cls)
{
    std::vector<Attrs> out;
    for (const Element &e : start_tags(svg)) {
        auto it = e.attrs.find("class");
        if (it != e.attrs.end() && it->second == cls)
            out.push_back(e.attrs);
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

// A picture of the chart, not a blank page: much that is not white, the bit
// bars' blue and the SNR line's red among it.
void expect_chart_picture(const std::string &png_path, unsigned width, unsigned height)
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
    size_t white = count_near(img, 255, 255, 255, 3);
    EXPECT_GT(pixels - white, pixels / 10) << "almost blank";
    EXPECT_GT(count_near(img, 0x7f, 0xb3, 0xe6, 24), pixels / 50) << "no bit-loading bars";
    EXPECT_GT(count_near(img, 0xa5, 0x28, 0x1b, 40), 300u) << "no SNR line";
}

} // namespace

class Chart : public ModuleTest {
protected:
    // chart.render(<args>) in the module's Lua state.
    std::string render(const std::string &args)
    {
        std::string chunk = "return require('luadsl.chart').render(" + args + ")";
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=chart") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            ADD_FAILURE() << "render(" << args << "): " << lua_tostring(L, -1);
            lua_settop(L, 0);
            return "";
        }
        size_t len = 0;
        const char *s = lua_tolstring(L, -1, &len);
        std::string out = s != nullptr && lua_type(L, -1) == LUA_TSTRING ? std::string(s, len) : "";
        if (out.empty())
            ADD_FAILURE() << "render(" << args << ") gave no text";
        lua_settop(L, 0);
        return out;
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
    }
    std::string svg = render(cases[0]);
    EXPECT_NE(svg.find("<title>a&lt;b &amp; &quot;c&quot; ????? \xe2\x82\xac d</title>"), std::string::npos) << svg;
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
    std::string svg = default_chart();
    std::string profile = dir_ + "/chromium-profile", png = dir_ + "/chromium.png";
    ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
    std::string command =
        "timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=" +
        profile + (geteuid() == 0 ? " --no-sandbox" : "") + " --window-size=960,480 --screenshot=" + png + " file://" +
        svg + " 2>&1";
    std::string out;
    ASSERT_EQ(run_command(command, &out), 0) << out;
    expect_chart_picture(png, 960, 480);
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
