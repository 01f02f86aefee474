/* Linkage of the module's exported names: C linkage, default visibility. */
#ifndef LUADSL_API_H
#define LUADSL_API_H

#ifdef __cplusplus
#define LUADSL_EXTERN_C_BEGIN extern "C" {
#define LUADSL_EXTERN_C_END }
#else
#define LUADSL_EXTERN_C_BEGIN
#define LUADSL_EXTERN_C_END
#endif

#if defined(__GNUC__)
#define LUADSL_API __attribute__((visibility("default")))
#else
#define LUADSL_API
#endif

#endif
