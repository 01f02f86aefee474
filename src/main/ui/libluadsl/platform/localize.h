/* Localization service: texts by numeric id. */
#ifndef LOCALIZE_H
#define LOCALIZE_H

#include "platform_api.h"

PLATFORM_EXTERN_C_BEGIN

/* Returns the text of `id` as a new block of the system heap that the caller
 * releases (with free or slab_cbcontext_free), or NULL when there is none.
 * `types` announces the further arguments; this module passes "" and none. */
PLATFORM_API char *Localize_WithTypes(int id, const char *types, ...);

PLATFORM_EXTERN_C_END

#endif
