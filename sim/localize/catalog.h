#ifndef LOCALIZE_CATALOG_H
#define LOCALIZE_CATALOG_H

/* The built-in English text of `id`, or NULL. */
const char *localize_catalog_text(int id);

#endif
