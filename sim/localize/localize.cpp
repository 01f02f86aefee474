/* Stand-in localization service.
 *
 * LOCALIZE_SIM_CATALOG=F  texts come from F, lines "ID=TEXT" (the text runs
 *                         to the line end; lines starting with '#' are
 *                         ignored; the first line of an id counts); an id
 *                         not in F has no text.
 * otherwise               the built-in English catalog (catalog.cpp).
 * Every text is returned as a malloc'd copy that the caller frees.
 *
 * The variable is read on every call, so a change takes effect at once. F is
 * parsed once and kept while its path, inode, size and modification time
 * stay the same (one stat per call). A file modified within a second of
 * being read is read again on every call until it is older: a rewrite within
 * the same timestamp tick would otherwise go unnoticed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "catalog.h"
#include "localize.h"

struct file_entry {
    long id;
    const char *text;
};

/* The parsed catalog file: its lines, split in place in `data`. */
struct file_catalog {
    char *path;
    struct stat st;
    bool trusted; /* older than a second when read: kept while unchanged */
    char *data;
    file_entry *entries;
    size_t count;
};

static file_catalog g_file = {};

static void drop_file(void)
{
    free(g_file.path);
    free(g_file.data);
    free(g_file.entries);
    g_file = file_catalog{};
}

/* The kept file goes with the library: a process that unloads it (lua_close
 * of the state that required the module) leaves no heap block behind. */
__attribute__((destructor)) static void release_file(void) { drop_file(); }

static bool same_file(const char *path, const struct stat &st)
{
    return g_file.trusted && g_file.path != nullptr && strcmp(g_file.path, path) == 0 &&
           g_file.st.st_dev == st.st_dev && g_file.st.st_ino == st.st_ino && g_file.st.st_size == st.st_size &&
           g_file.st.st_mtim.tv_sec == st.st_mtim.tv_sec && g_file.st.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
}

/* Reads the whole file into `*data` (NUL-terminated); its length, or -1. */
static long read_all(const char *path, char **data)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return -1;
    size_t size = 0;
    size_t capacity = 4096;
    char *buffer = static_cast<char *>(malloc(capacity + 1));
    while (buffer != nullptr) {
        size += fread(buffer + size, 1, capacity - size, file);
        if (size < capacity)
            break;
        capacity *= 2;
        char *grown = static_cast<char *>(realloc(buffer, capacity + 1));
        if (grown == nullptr)
            free(buffer);
        buffer = grown;
    }
    const bool failed = buffer == nullptr || ferror(file) != 0;
    fclose(file);
    if (failed) {
        free(buffer);
        return -1;
    }
    buffer[size] = '\0';
    *data = buffer;
    return static_cast<long>(size);
}

/* Splits `data` into lines and keeps those of the form ID=TEXT. */
static void parse_lines(char *data, size_t size)
{
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n' ? 1 : 0;
    g_file.entries = static_cast<file_entry *>(malloc(lines * sizeof(file_entry)));
    if (g_file.entries == nullptr)
        return;
    char *line = data;
    while (line < data + size) {
        char *next = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(data + size - line)));
        if (next != nullptr)
            *next++ = '\0';
        else
            next = data + size;
        if (line[0] != '#') {
            char *end = nullptr;
            const long id = strtol(line, &end, 10);
            if (end != line && *end == '=') {
                char *text = end + 1;
                text[strcspn(text, "\r")] = '\0';
                g_file.entries[g_file.count++] = file_entry{id, text};
            }
        }
        line = next;
    }
}

/* Makes g_file the catalog at `path`; false when it cannot be read. */
static bool load_file(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        drop_file();
        return false;
    }
    if (same_file(path, st))
        return true;
    drop_file();
    struct timespec now;
    const bool clock_ok = clock_gettime(CLOCK_REALTIME, &now) == 0;
    char *data = nullptr;
    const long size = read_all(path, &data);
    if (size < 0)
        return false;
    g_file.path = strdup(path);
    g_file.st = st;
    g_file.trusted = clock_ok && now.tv_sec > st.st_mtim.tv_sec + 1;
    g_file.data = data;
    parse_lines(data, static_cast<size_t>(size));
    return true;
}

static const char *file_text(const char *path, int id)
{
    if (!load_file(path))
        return nullptr;
    for (size_t i = 0; i < g_file.count; ++i)
        if (g_file.entries[i].id == id)
            return g_file.entries[i].text;
    return nullptr;
}

char *Localize_WithTypes(int id, const char *types, ...)
{
    (void)types;
    const char *path = getenv("LOCALIZE_SIM_CATALOG");
    const char *text = path != nullptr && *path != '\0' ? file_text(path, id) : localize_catalog_text(id);
    return text == nullptr ? nullptr : strdup(text);
}
