/* Stand-in tracked allocation: a plain heap copy and a free that accepts
 * NULL. The file and line arguments are not recorded. */
#include <stdlib.h>
#include <string.h>

#include "slab.h"

char *slab_dstrdup(const char *text, const char *file, int line)
{
    (void)file;
    (void)line;
    return text == nullptr ? nullptr : strdup(text);
}

void slab_cbcontext_free(void *block, const char *file, int line)
{
    (void)file;
    (void)line;
    free(block);
}
