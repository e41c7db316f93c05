/* Between the two halves of the header test. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Drives a new filter through the C form of the interfaces; returns the count of failed checks. */
int CheckHeaderFromC(void);
/* The same from a C99 translation unit (record sizes, rotation range, empty page list). */
int CheckHeaderFromC99(void);
/* The same from a C++98 translation unit. */
int CheckHeaderFromCpp98(void);

#ifdef __cplusplus
}
#endif
