/* The built-in English catalog: the texts a UI shows for the module's ids. */
#include <stddef.h>

#include "catalog.h"

struct catalog_entry {
    int id;
    const char *text;
};

static const catalog_entry k_catalog[] = {
    {0, nullptr}, /* texts to be added with the value-list queries */
};

const char *localize_catalog_text(int id)
{
    for (const catalog_entry &entry : k_catalog)
        if (entry.id == id && entry.text != nullptr)
            return entry.text;
    return nullptr;
}
