// Writes the seed corpora of the fuzz targets into DIR/status, DIR/arguments
// and DIR/texts: for fuzz_status, the records of every built-in line profile
// of the stand-in status library as its ten status calls give them; for
// fuzz_arguments, the valid calls of the twelve functions and a few refused
// ones; for fuzz_texts, the good calls of the text helper and the hostile
// ones that once crashed it. Usage: fuzz_seeds DIR
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "libbb.h"
#include "libbb_sim.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string g_dir;
int g_written;

void write_seed(const std::string &target, const std::string &name, const bytes &content)
{
    const std::string path = g_dir + "/" + target + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0) {
        fprintf(stderr, "fuzz_seeds: cannot write %s: %s\n", path.c_str(), strerror(errno));
        exit(1);
    }
    ++g_written;
}

void put32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---- fuzz_status ----------------------------------------------------------------

// The record of status function `index` (the order of fuzz_common.cpp) for
// line_index, or an empty vector when the line has none.
bytes built_in_record(libbb_handle_t *h, int index, int line_index)
{
    uint8_t record[sizeof(libbb_dpm_status_t) > sizeof(libbb_dsl_spectrum_info_t) ? sizeof(libbb_dpm_status_t)
                                                                                  : sizeof(libbb_dsl_spectrum_info_t)];
    memset(record, 0, sizeof record);
    int rc = 0;
    size_t size = 0;
    const int A = LIBBB_ARG_A;
    const int B = LIBBB_ARG_B;
#define CALL(type, expr)                            \
    do {                                            \
        auto *r = reinterpret_cast<type *>(record); \
        rc = expr;                                  \
        size = sizeof(type);                        \
    } while (0)
    switch (index) {
    case 0: CALL(libbb_dsl_overview_status_t, libbb_get_dsl_overview_status(h, r, A, B, line_index)); break;
    case 1: CALL(libbb_dsl_bonded_info_t, libbb_get_dsl_bonded_info(h, r, A, B)); break;
    case 2: CALL(libbb_dsl_negotiated_info_t, libbb_get_dsl_negotiated_info(h, r, A, B)); break;
    case 3: CALL(libbb_dsl_error_counter_info_t, libbb_get_dsl_error_counter_info(h, r, A, B)); break;
    case 4: CALL(libbb_dsl_spectrum_info_t, libbb_get_dsl_spectrum_info(h, r, A, B, line_index)); break;
    case 5: CALL(libbb_dsl_longtime_stats_t, libbb_get_dsl_longtime_stats(h, r, A, B, line_index)); break;
    case 6: CALL(libbb_dsl_equipment_info_t, libbb_get_dsl_equipment_info(h, r, A, B)); break;
    case 7: CALL(libbb_dsl_dr_info_t, libbb_get_dsl_dr_info(h, r, A, B, line_index)); break;
    case 8: CALL(libbb_dsl_smart_status_t, libbb_get_dsl_smart_status(h, r, A, B, line_index)); break;
    default: CALL(libbb_dpm_status_t, libbb_get_dpm_status(h, r, A, B)); break;
    }
#undef CALL
    if (rc != LIBBB_SUCCESS)
        return bytes();
    return bytes(record, record + size);
}

// Header of a fuzz_status input (see fuzz_status.cpp), then the record.
bytes status_input(int index, int rc, int32_t line, uint8_t word, const bytes &record)
{
    bytes b;
    b.push_back(static_cast<uint8_t>(index));
    b.push_back(rc == 1 ? 0 : 1);
    put32(b, static_cast<uint32_t>(rc));
    put32(b, static_cast<uint32_t>(line));
    put32(b, 0);
    b.push_back(word);
    b.insert(b.end(), record.begin(), record.end());
    return b;
}

void status_seeds(const char *profile)
{
    setenv("LIBBB_SIM_PROFILE", profile, 1);
    libbb_handle_t *h = libbb_open("luadsl");
    const bool per_line[10] = {true, false, false, false, true, true, false, true, true, false};
    for (int index = 0; index < 10; ++index) {
        for (int line_index = 0; line_index < (per_line[index] ? 2 : 1); ++line_index) {
            const bytes record = built_in_record(h, index, line_index);
            if (record.empty())
                continue;
            const std::string name =
                std::string(profile) + "-" + std::to_string(index) + "-" + std::to_string(line_index + 1);
            if (index == 9) { // each selector of the DPM status
                for (uint8_t selector = 0; selector < 4; ++selector)
                    write_seed("status", name + "-" + std::to_string(selector),
                               status_input(index, 1, 1, selector, record));
            } else {
                // US and DS; the value lists take no word.
                for (uint8_t dir = 0; dir < 2; ++dir)
                    write_seed("status", name + "-" + std::to_string(dir),
                               status_input(index, 1, line_index + 1, dir, record));
            }
        }
        write_seed("status", "failed-" + std::to_string(index), status_input(index, 0, 1, 0, bytes()));
        // Lua out of memory at a few allocations of the first line's call.
        const bytes record = built_in_record(h, index, 0);
        for (uint32_t allocation : {0u, 3u, 17u, 60u}) {
            bytes input = status_input(index, 1, 1, 1, record);
            input[1] = 0x10;
            for (int i = 0; i < 4; ++i)
                input[2 + i] = static_cast<uint8_t>(allocation >> (8 * i));
            write_seed("status",
                       std::string(profile) + "-" + std::to_string(index) + "-oom-" + std::to_string(allocation),
                       input);
        }
    }
    libbb_close(h);
}

// ---- fuzz_arguments ---------------------------------------------------------------

struct arg {
    enum { INT, STR, TABLE, NIL } kind;
    int32_t i;
    const char *s;
};
arg I(int32_t v) { return {arg::INT, v, nullptr}; }
arg S(const char *v) { return {arg::STR, 0, v}; }
const arg T = {arg::TABLE, 0, nullptr};
const arg N = {arg::NIL, 0, nullptr};

void argument_seed(int index, std::vector<arg> args, int profile = 0)
{
    bytes b;
    b.push_back(static_cast<uint8_t>(index));
    b.push_back(static_cast<uint8_t>(args.size() + 7 * profile));
    for (const arg &a : args) {
        switch (a.kind) {
        case arg::INT:
            b.push_back(3);
            put32(b, static_cast<uint32_t>(a.i));
            break;
        case arg::STR:
            b.push_back(6);
            b.push_back(static_cast<uint8_t>(strlen(a.s)));
            b.insert(b.end(), a.s, a.s + strlen(a.s));
            break;
        case arg::TABLE:
            b.push_back(9);
            b.push_back(0);
            break;
        case arg::NIL: b.push_back(0); break;
        }
    }
    static int n;
    write_seed("arguments", "call-" + std::to_string(index) + "-" + std::to_string(++n), b);
}

void argument_seeds(int profiles)
{
    const int keyed[] = {0, 1, 4, 5, 6, 7, 8};
    // The valid calls on every profile.
    for (int p = 1; p < profiles; ++p) {
        for (int index : keyed) {
            argument_seed(index, {I(1), S("DS")}, p);
            argument_seed(index, {I(2), S("US")}, p);
        }
        argument_seed(2, {}, p);
        argument_seed(3, {}, p);
        argument_seed(9, {S("CRNT")}, p);
        argument_seed(9, {S("UI_ERROR")}, p);
    }
    for (int index : keyed) {
        argument_seed(index, {I(1), S("US")});
        argument_seed(index, {I(1), S("DS")});
        argument_seed(index, {I(2), S("ds")});
        argument_seed(index, {I(0), S("No")});
        argument_seed(index, {S("1"), S("US")});
        argument_seed(index, {I(1), I(12)});
        argument_seed(index, {I(1), S("USB")});
        argument_seed(index, {});
        argument_seed(index, {I(1)});
        argument_seed(index, {I(1), S("US"), I(3)});
        argument_seed(index, {T, S("US")});
        argument_seed(index, {I(1), N});
    }
    for (int index : {2, 3}) {
        argument_seed(index, {});
        argument_seed(index, {I(1)});
        argument_seed(index, {I(1), S("DS")});
    }
    for (const char *selector : {"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR", "crnt", "CRNT ", ""})
        argument_seed(9, {S(selector)});
    argument_seed(9, {});
    argument_seed(9, {I(1)});
    argument_seed(9, {S("CRNT"), S("LAST")});
    argument_seed(10, {S("UI_CTRL_CMD"), S("start")});
    argument_seed(10, {S("ui_ctrl_cmd"), S("Default")});
    argument_seed(10, {S("UI_CTRL_CMD"), S("STOP")});
    argument_seed(10, {S("UI_CTRL_CMD"), S("restart")});
    argument_seed(10, {S("UI_CTRL_STATE"), S("start")});
    argument_seed(10, {S("UI_CTRL_CMD")});
    argument_seed(10, {S("UI_CTRL_CMD"), I(1)});
    for (const char *mode : {"normal", "freeze showtime", "force quiet", "Normal", "normal "})
        argument_seed(11, {S(mode)});
    argument_seed(11, {I(1)});
    argument_seed(11, {T});
    argument_seed(11, {});
    argument_seed(11, {S("normal"), S("normal")});
}

// ---- fuzz_texts ----------------------------------------------------------------

// An input of fuzz_texts (see fuzz_texts.cpp): the entry, the flags, the
// arguments' bytes.
void texts_seed(const std::string &name, int entry, int nargs, uint8_t more_flags, const bytes &args)
{
    bytes b;
    b.push_back(static_cast<uint8_t>(entry));
    b.push_back(static_cast<uint8_t>(nargs | more_flags));
    b.insert(b.end(), args.begin(), args.end());
    write_seed("texts", name, b);
}

void texts_seeds()
{
    const uint8_t typical = 15, nil = 0, integer = 3, list = 8, markup = 10;
    // every entry with its good arguments: titles, words, percent_encoded,
    // hundredths_cache, K[k], __index, extent, spectrum_bars, spectrum_line, same
    const int counts[10] = {1, 1, 1, 1, 1, 2, 1, 4, 4, 3};
    for (int entry = 0; entry < 10; ++entry) {
        const bytes args(static_cast<size_t>(counts[entry]), typical);
        texts_seed("good-" + std::to_string(entry), entry, counts[entry], 0, args);
        texts_seed("good-coroutine-" + std::to_string(entry), entry, counts[entry], 8, args);
        bytes oom = {7};
        oom.insert(oom.end(), args.begin(), args.end());
        texts_seed("good-oom-" + std::to_string(entry), entry, counts[entry], 16, oom);
    }
    // the bars with bits in a list with holes whose __index raises (kind 1),
    // yields inside a coroutine (2), collects (3), clears the markup (4) or
    // rewrites it (5) and collects; or a userdata whose __gc clears it (7)
    for (uint8_t meta : {1, 2, 3, 4, 5, 7}) {
        bytes args = {list, 5, integer, 5, 0, 0, 0, nil, integer, 7, 0, 0, 0, nil, integer, 9, 0, 0, 0, 0, meta};
        if (meta >= 1 && meta <= 6)
            args.push_back(nil);
        args.insert(args.end(), {typical, typical, markup, 0, 0});
        texts_seed("bars-meta-" + std::to_string(meta), 7, 4, meta == 2 ? 8 : 0, args);
    }
    // the cache's __index called on a number
    texts_seed("index-number", 5, 2, 0, {integer, 1, 0, 0, 0, integer, 5, 0, 0, 0});
    // titles of ids around the text limit
    texts_seed("titles-limit", 0, 1, 0, {list, 5, integer, 3, 0, 0, 0, integer, 4,    0,    0,    0,    integer, 5, 0,
                                         0,    0, integer, 1, 0, 0, 0, integer, 0xff, 0xff, 0xff, 0x7f, 0,       0});
}

void make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "fuzz_seeds: cannot make %s: %s\n", path.c_str(), strerror(errno));
        exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    g_dir = argv[1];
    make_dir(g_dir);
    make_dir(g_dir + "/status");
    make_dir(g_dir + "/arguments");
    make_dir(g_dir + "/texts");
    unsetenv("LIBBB_SIM_DIR");
    unsetenv("LIBBB_SIM_TRACE");
    unsetenv("LIBBB_SIM_OPEN");

    int profiles = 0;
    for (const char *name; (name = libbb_sim_profile_name(profiles)) != nullptr; ++profiles)
        status_seeds(name);
    argument_seeds(profiles);
    texts_seeds();
    printf("fuzz_seeds: %d seeds from %d profiles in %s\n", g_written, profiles, g_dir.c_str());
    return 0;
}
