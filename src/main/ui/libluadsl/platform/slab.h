/* Tracked allocation. Both calls take the caller's source file and line. */
#ifndef SLAB_H
#define SLAB_H

#include "platform_api.h"

PLATFORM_EXTERN_C_BEGIN

PLATFORM_API char *slab_dstrdup(const char *text, const char *file, int line);
/* Accepts NULL, and any block of the system heap. */
PLATFORM_API void slab_cbcontext_free(void *block, const char *file, int line);

PLATFORM_EXTERN_C_END

#endif
