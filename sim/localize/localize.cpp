/* Stand-in localization service.
 *
 * LOCALIZE_SIM_CATALOG=F  texts come from F, lines "ID=TEXT" (the text runs
 *                         to the line end; lines starting with '#' are
 *                         ignored); an id not in F has no text.
 * otherwise               the built-in English catalog (catalog.cpp).
 * Every text is returned as a malloc'd copy that the caller frees. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "catalog.h"
#include "localize.h"

static char *lookup_file(const char *path, int id)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr)
        return nullptr;
    char *found = nullptr;
    char line[1024];
    while (found == nullptr && fgets(line, sizeof line, file) != nullptr) {
        if (line[0] == '#')
            continue;
        char *end = nullptr;
        long line_id = strtol(line, &end, 10);
        if (end == line || *end != '=' || line_id != id)
            continue;
        char *text = end + 1;
        text[strcspn(text, "\r\n")] = '\0';
        found = strdup(text);
    }
    fclose(file);
    return found;
}

char *Localize_WithTypes(int id, const char *types, ...)
{
    (void)types;
    const char *path = getenv("LOCALIZE_SIM_CATALOG");
    if (path != nullptr && *path != '\0')
        return lookup_file(path, id);
    const char *text = localize_catalog_text(id);
    return text == nullptr ? nullptr : strdup(text);
}
