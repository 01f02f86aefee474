/* Visibility of the platform libraries' entry points. The stand-ins build with
 * hidden visibility; what they implement of these headers is exported. */
#ifndef PLATFORM_API_H
#define PLATFORM_API_H

#if defined(__GNUC__)
#define PLATFORM_API __attribute__((visibility("default")))
#else
#define PLATFORM_API
#endif

#ifdef __cplusplus
#define PLATFORM_EXTERN_C_BEGIN extern "C" {
#define PLATFORM_EXTERN_C_END }
#else
#define PLATFORM_EXTERN_C_BEGIN
#define PLATFORM_EXTERN_C_END
#endif

#endif
