// The charts (luadsl.chart, luadsl.history) as real programs draw them:
// headless chromium and rsvg-convert render them to pictures and lay out
// their texts, and luadsl-dump writes them from the line. What the charts
// draw from given record bytes (marks, scales, directions, texts) is checked
// in the package's tests, tests/lua/chart_test.lua and history_test.lua.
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
